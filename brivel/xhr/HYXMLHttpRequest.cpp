#include "brivel/xhr/HYXMLHttpRequest.h"

#include <deque>
#include <map>
#include <span>
#include <string_view>

#include "brivel/bridge/HYJSExecutor.h"
#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYWebView.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/text_encoding.h"
#include "platform/foundation/utf8.h"
#include "platform/net/curl_loader.h"
#include "platform/net/url.h"

namespace {

constexpr const char* kMethodNotAllowed = "Method Not Allowed";
constexpr int64_t kMethodNotAllowedStatus = 405;

// Response headers that the page is not given: cookies being set are the
// cookie store's, and a page script never reads them (nor are they kept with
// a cached answer).
bool isHiddenResponseHeader(std::string_view name) {
  return net::equalsIgnoringCase(name, "Set-Cookie") || net::equalsIgnoringCase(name, "Set-Cookie2");
}

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A charset value as a content type may give it: blanks around it and one
// pair of double quotes removed.
std::string charsetName(std::string_view value) {
  value = trimmed(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = trimmed(value.substr(1, value.size() - 2));
  return std::string(value);
}

// The parts of a text split at every ";" and every "=".
std::vector<std::string_view> splitParameters(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';' || text[i] == '=') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The charset that a content type names, or nullopt.
std::optional<std::string> charsetOf(const std::optional<std::string>& contentType) {
  if (!contentType) return std::nullopt;
  std::vector<std::string_view> parts = splitParameters(*contentType);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!net::equalsIgnoringCase(trimmed(parts[i]), "charset")) continue;
    if (i + 1 < parts.size()) return charsetName(parts[i + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

// A response header value as text: header bytes outside UTF-8 are read as
// ISO-8859-1, one character per byte, so one such value does not keep the
// page from hearing the others.
std::string headerText(const std::string& value) {
  if (ns::utf8::isValid(value)) return value;
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
  return ns::decodeText(std::span(bytes, value.size()), "ISO-8859-1").value_or("");
}

class ConnectionDelegate final : public net::URLConnectionDelegate {
 public:
  explicit ConnectionDelegate(std::weak_ptr<HYXMLHttpRequest> request) : request_(std::move(request)) {}
  // Each call holds the request for its whole length: the delegate may free
  // it from inside.
  void connectionDidReceiveResponse(net::URLConnection& c, const rt::Ref<net::URLResponse>& response) override {
    if (auto request = request_.lock()) request->connectionDidReceiveResponse(c, response);
  }
  void connectionDidReceiveData(net::URLConnection& c, const rt::Ref<ns::Data>& data) override {
    if (auto request = request_.lock()) request->connectionDidReceiveData(c, data);
  }
  void connectionDidFinishLoading(net::URLConnection& c) override {
    if (auto request = request_.lock()) request->connectionDidFinishLoading(c);
  }
  void connectionDidFailWithError(net::URLConnection& c, const rt::Ref<ns::Error>& error) override {
    if (auto request = request_.lock()) request->connectionDidFailWithError(c, error);
  }

 private:
  // Weak: a released request is aborted, not kept alive by its connection.
  std::weak_ptr<HYXMLHttpRequest> request_;
};

}  // namespace

std::string HYURLTextForLog(const std::optional<std::string>& url) {
  if (!url) return "(null)";
  rt::Ref<net::URL> parsed = net::URL::URLWithString(*url);
  if (!parsed || !parsed->scheme()) return "(not a URL)";
  std::string text = *parsed->scheme() + ":";
  if (auto host = parsed->host()) {
    text += "//" + *host;
    if (auto port = parsed->portString(); port && !port->empty()) text += ":" + *port;
  }
  text += parsed->path().value_or("");
  return text;
}

HYXMLHttpRequest::HYXMLHttpRequest(int64_t objectId, const rt::Ref<HYWebView>& webView)
    : mObjectId(objectId), mWebViewId(webView ? webView->getWebViewID() : -1), m_webview(webView) {}

HYXMLHttpRequest::~HYXMLHttpRequest() { abort(); }

rt::Ref<HYXMLHttpRequest> HYXMLHttpRequest::me() { return std::static_pointer_cast<HYXMLHttpRequest>(self()); }

void HYXMLHttpRequest::refuse(std::string reason) {
  if (!mRefusal) mRefusal = std::move(reason);
}

void HYXMLHttpRequest::cancelConnection() {
  if (mConnection) mConnection->cancel();
  mConnection = nullptr;
  mWaitingForRoom = false;  // its place in the waiting sends is skipped
  leaveHost();
}

namespace {

// Sends waiting for their turn, in send order, and the connections running
// per host (main thread).
std::deque<std::weak_ptr<HYXMLHttpRequest>>& waitingSends() {
  static auto* sends = new std::deque<std::weak_ptr<HYXMLHttpRequest>>;  // lives for the process
  return *sends;
}
std::map<std::string, int>& runningPerHost() {
  static auto* running = new std::map<std::string, int>;  // lives for the process
  return *running;
}
bool gRoomCheckScheduled = false;
constexpr uint64_t kRoomCheckMs = 20;

// The origin a request's connection counts against.
std::string hostKeyOf(const rt::Ref<net::URLRequest>& request) {
  rt::Ref<net::URL> url = request && request->URL() ? request->URL()->absoluteURL() : nullptr;
  if (!url) return "";
  return url->scheme().value_or("") + "://" + url->host().value_or("") + ":" + url->portString().value_or("");
}

}  // namespace

bool HYXMLHttpRequest::mayStart() const {
  if (net::InFlightBody::isFull()) return false;
  auto it = runningPerHost().find(hostKeyOf(mRequest));
  return it == runningPerHost().end() || it->second < net::CurlLoader::kMaxConnectionsPerHost;
}

void HYXMLHttpRequest::leaveHost() {
  if (!mRunningOnHost) return;
  mRunningOnHost = false;
  auto it = runningPerHost().find(mHostKey);
  if (it != runningPerHost().end() && --it->second <= 0) runningPerHost().erase(it);
  if (!waitingSends().empty()) scheduleRoomCheck();
}

void HYXMLHttpRequest::scheduleRoomCheck() {
  if (gRoomCheckScheduled) return;
  gRoomCheckScheduled = true;
  dispatch::RunLoop::main().postAfter(kRoomCheckMs, [] {
    gRoomCheckScheduled = false;
    startWaitingSends();
  });
}

void HYXMLHttpRequest::startWaitingSends() {
  auto& sends = waitingSends();
  std::deque<std::weak_ptr<HYXMLHttpRequest>> later;
  while (!sends.empty()) {
    rt::Ref<HYXMLHttpRequest> request = sends.front().lock();
    sends.pop_front();
    if (!request || !request->mWaitingForRoom) continue;
    if (!request->mayStart()) {
      later.push_back(request);
      continue;
    }
    request->mWaitingForRoom = false;
    request->connect();
  }
  // A connection started above may have changed nothing for the others: in
  // order, they wait for the next check.
  for (auto& request : later) sends.push_back(std::move(request));
  if (!sends.empty()) scheduleRoomCheck();
}

void HYXMLHttpRequest::connect() {
  rt::Ref<HYXMLHttpRequest> keep = me();  // a failure frees it
  mHostKey = hostKeyOf(mRequest);
  mRunningOnHost = true;
  ++runningPerHost()[mHostKey];
  mConnection = net::URLConnection::connectionWithRequest(mRequest, std::make_shared<ConnectionDelegate>(keep));
  if (!mConnection) {
    leaveHost();
    notifyFetchFailed(nullptr);
  }
}

void HYXMLHttpRequest::dropBody() {
  std::vector<rt::Ref<ns::Data>>().swap(mReceivedData);
  mReceivedBytes = 0;
  std::vector<std::shared_ptr<net::InFlightBody>>().swap(mBodyShares);
}

// ---------------------------------------------------------------------------
// Opening

void HYXMLHttpRequest::createHttpRequestWithMethod(const std::optional<std::string>& method,
                                                   const std::optional<std::string>& url) {
  if (!method) {
    returnError(kMethodNotAllowedStatus, kMethodNotAllowed);
    return;
  }
  // A request in flight ends here: what its connection would answer belongs
  // to the old URL.
  cancelConnection();
  dropBody();
  mHeaderProperties = nullptr;
  // The override charset stays: it may be given before open, and it holds
  // for every response of the request.
  mResponseCharset.reset();
  mRefusal.reset();

  rt::Ref<net::URL> parsed = url ? net::URL::URLWithString(*url) : nullptr;
  mRequest = net::URLRequest::requestWithURL(parsed, net::URLRequestCachePolicy::UseProtocolCachePolicy, kTimeoutSeconds);
  if (!parsed) {
    refuse("not a valid URL");
  } else {
    rt::Ref<net::URL> absolute = parsed->absoluteURL();
    std::string scheme = absolute && absolute->scheme() ? *absolute->scheme() : "";
    if (!net::equalsIgnoringCase(scheme, "http") && !net::equalsIgnoringCase(scheme, "https"))
      refuse("only http and https URLs are requested");
  }

  for (const char* known : {"GET", "POST", "HEAD"}) {
    if (net::equalsIgnoringCase(*method, known)) {
      mRequest->setHTTPMethod(known);
      return;
    }
  }
  returnError(kMethodNotAllowedStatus, kMethodNotAllowed);
}

void HYXMLHttpRequest::open(const std::optional<std::string>& method, const std::optional<std::string>& url,
                            const std::string& userAgent, const std::optional<std::string>& referer,
                            const std::optional<std::string>& cookie) {
  rt::Ref<HYXMLHttpRequest> keep = me();  // a refusal frees it
  createHttpRequestWithMethod(method, url);
  if (!mRequest) return;
  if (!mRequest->setValue(userAgent, "User-Agent")) refuse("the user agent cannot be sent");
  if (referer && !mRequest->setValue(*referer, "Referer")) refuse("the referrer cannot be sent");
  if (cookie && !mRequest->setValue(*cookie, "Cookie")) refuse("the cookie cannot be sent");
}

void HYXMLHttpRequest::setRequestHeader(const std::string& name, const std::string& value) {
  if (!mRequest) return;
  if (!mRequest->setValue(value, name)) refuse("a request header cannot be sent");
}

// ---------------------------------------------------------------------------
// Charset

void HYXMLHttpRequest::readCharset(const std::optional<std::string>& contentType) {
  if (std::optional<std::string> charset = charsetOf(contentType)) mResponseCharset = std::move(charset);
}

void HYXMLHttpRequest::overrideMimeType(const std::optional<std::string>& mimeType) {
  // A MIME type without a charset changes nothing.
  if (std::optional<std::string> charset = charsetOf(mimeType)) mOverrideCharset = mResponseCharset = std::move(charset);
}

// ---------------------------------------------------------------------------
// Sending

void HYXMLHttpRequest::send(const std::string& body) {
  if (!mRequest) return;
  mRequest->setHTTPBody(ns::Data::fromString(body));
  send();
}

void HYXMLHttpRequest::send() {
  rt::Ref<HYXMLHttpRequest> keep = me();  // a failure frees it
  mState = kSent;
  if (!mRequest) return;
  mAborted = false;
  // A second send starts over: the running connection ends first.
  cancelConnection();
  dropBody();
  mHeaderProperties = nullptr;
  mResponseCharset = mOverrideCharset;
  if (mRefusal) {
    HYLogF("request not sent: %@, URL:%@", *mRefusal, HYURLTextForLog(absoluteURL()));
    notifyFetchFailed(nullptr);
    return;
  }
  // It waits its turn while its host has as many connections running as
  // the loader lets a host have, or the body budget is in use in full
  // (or others wait before it): its time-out starts with its connection.
  if (!waitingSends().empty() || !mayStart()) {
    mWaitingForRoom = true;
    waitingSends().push_back(keep);
    scheduleRoomCheck();
    return;
  }
  connect();
}

void HYXMLHttpRequest::abort() {
  if (mAborted || mState == kDone) return;
  mAborted = true;
  cancelConnection();
  // Kept until replaced: the body received so far goes with the connection.
  dropBody();
}

// ---------------------------------------------------------------------------
// The connection's calls

void HYXMLHttpRequest::connectionDidReceiveResponse(net::URLConnection& connection,
                                                    const rt::Ref<net::URLResponse>& response) {
  if (&connection != mConnection.get()) return;
  auto http = ns::as<net::HTTPURLResponse>(response);
  if (!http) return;  // no status to report; the end answers 200
  readCharset(http->valueForHTTPHeaderField("Content-Type"));
  mHeaderProperties = handleHeaders(http);
  callJSSetProperties(mHeaderProperties);
}

void HYXMLHttpRequest::connectionDidReceiveData(net::URLConnection& connection, const rt::Ref<ns::Data>& data) {
  if (&connection != mConnection.get() || !data) return;
  // The piece is kept as it came, with its share of the bytes in flight; a
  // piece that came without one is counted here.
  std::shared_ptr<net::InFlightBody> share = net::takeShareOf(data);
  if (!share) {
    share = std::make_shared<net::InFlightBody>();
    share->addHeld(data->length());
  }
  mBodyShares.push_back(std::move(share));
  mReceivedData.push_back(data);
  mReceivedBytes += data->length();
  notifyFetchReceiveData(data);
}

void HYXMLHttpRequest::connectionDidFinishLoading(net::URLConnection& connection) {
  if (&connection != mConnection.get()) return;
  rt::Ref<HYXMLHttpRequest> keep = me();
  mConnection = nullptr;
  leaveHost();
  // The copies the answer makes until the page has it: its text, the text's
  // JSON form and the page's own copy. They exist whatever the bound: loads
  // wait while they are counted.
  net::InFlightBody copies;
  copies.addHeld(3 * mReceivedBytes);
  std::optional<std::string> text;
  const std::string charset = mResponseCharset.value_or("utf-8");
  if (mReceivedData.size() == 1) {
    text = ns::decodeText(mReceivedData.front()->bytes(), charset);
  } else {
    std::vector<uint8_t> whole;
    whole.reserve(mReceivedBytes);
    for (const auto& piece : mReceivedData) whole.insert(whole.end(), piece->bytes().begin(), piece->bytes().end());
    std::vector<rt::Ref<ns::Data>>().swap(mReceivedData);
    text = ns::decodeText(whole, charset);
  }
  dropBody();  // the text holds the body now
  int64_t status = 200;
  std::string statusText = "OK";
  if (mHeaderProperties) {
    if (auto code = ns::as<ns::Number>(mHeaderProperties->objectForKey("status"))) status = code->longLongValue();
    if (auto reason = ns::textOf(mHeaderProperties->objectForKey("statusText"))) statusText = *reason;
  }
  notifyFetchComplete(returnResult(status, statusText, std::move(text)));
}

void HYXMLHttpRequest::connectionDidFailWithError(net::URLConnection& connection, const rt::Ref<ns::Error>& error) {
  if (&connection != mConnection.get()) return;
  rt::Ref<HYXMLHttpRequest> keep = me();
  mConnection = nullptr;
  leaveHost();
  HYLogF(">>>>> %@, URL:%@", error ? error->localizedDescription() : std::string("(null)"),
         HYURLTextForLog(absoluteURL()));
  notifyFetchFailed(error);
}

void HYXMLHttpRequest::notifyFetchReceiveData(const rt::Ref<ns::Data>& data) {
  if (auto delegate = m_delegate.lock()) delegate->fetchReceiveData(me(), data);
}

void HYXMLHttpRequest::notifyFetchComplete(const rt::Ref<ns::Dictionary>& properties) {
  if (auto delegate = m_delegate.lock()) delegate->fetchComplete(me(), properties);
}

void HYXMLHttpRequest::notifyFetchFailed(const rt::Ref<ns::Error>& error) {
  if (auto delegate = m_delegate.lock()) delegate->fetchFailed(me(), error);
}

// ---------------------------------------------------------------------------
// Answers to the page

void HYXMLHttpRequest::callJSSetProperties(const rt::Ref<ns::Dictionary>& properties) {
  rt::Ref<HYWebView> view = m_webview.lock();
  if (!view || !properties) return;
  HYJSExecutor::callJSFunction(std::string(kSetPropertiesFunction), rt::Id(properties), view);
}

rt::Ref<ns::Dictionary> HYXMLHttpRequest::handleHeaders(const rt::Ref<net::HTTPURLResponse>& response) {
  auto headers = ns::Dictionary::make();
  for (const auto& [name, value] : response->allHeaderFields().fields()) {
    if (!isHiddenResponseHeader(name)) headers->setObject(ns::str(headerText(value)), name);
  }
  return ns::dict({{"id", ns::str(std::to_string(mObjectId))},
                   {"readyState", ns::num(static_cast<int>(2))},
                   {"status", ns::num(static_cast<long long>(response->statusCode()))},
                   {"statusText", ns::str(net::HTTPURLResponse::localizedStringForStatusCode(response->statusCode()))},
                   {"headers", headers}});
}

void HYXMLHttpRequest::returnError(int64_t statusCode, const std::string& statusText) {
  rt::Ref<HYXMLHttpRequest> keep = me();
  callJSSetProperties(ns::dict({{"id", ns::num(static_cast<long long>(mObjectId))},
                                {"readyState", ns::num(static_cast<int>(kDone))},
                                {"status", ns::num(static_cast<long long>(statusCode))},
                                {"statusText", ns::str(statusText)}}));
  notifyFetchFailed(nullptr);
  mState = kDone;
}

rt::Ref<ns::Dictionary> HYXMLHttpRequest::returnResult(int64_t statusCode, const std::string& statusText,
                                                       std::optional<std::string> responseText) {
  if (mAborted) return nullptr;
  auto properties = ns::dict({{"id", ns::str(std::to_string(mObjectId))},
                              {"readyState", ns::num(static_cast<int>(kDone))},
                              {"status", ns::num(static_cast<long long>(statusCode))},
                              {"statusText", ns::str(statusText)}});
  if (responseText) properties->setObject(ns::str(std::move(*responseText)), "responseText");
  callJSSetProperties(properties);
  mState = kDone;
  return properties;
}

// ---------------------------------------------------------------------------

bool HYXMLHttpRequest::isGetMethod() const { return mRequest && net::equalsIgnoringCase(mRequest->HTTPMethod(), "GET"); }

double HYXMLHttpRequest::cacheTime() const {
  std::optional<std::string> value = mRequest ? mRequest->valueForHTTPHeaderField(kCacheTimeHeader) : std::nullopt;
  if (!value) return 0;
  // A value beyond a double's range reads as infinity: kept for good.
  return ns::String(*value).doubleValue();
}

std::optional<std::string> HYXMLHttpRequest::absoluteURL() const {
  if (!mRequest || !mRequest->URL()) return std::nullopt;
  return mRequest->URL()->absoluteString();
}

RT_DEFINE_CLASS_PLAIN(HYXMLHttpRequest)
