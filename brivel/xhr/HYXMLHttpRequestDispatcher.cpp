#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "brivel/bridge/HYJSExecutor.h"
#include "brivel/cache/HYDataValidCache.h"
#include "brivel/log/HYLogger.h"
#include "brivel/uri/HYURI.h"
#include "brivel/webview/HYWebView.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/net/request.h"
#include "platform/net/url.h"

namespace {

constexpr const char* kNullText = "(null)";

// The text form of an argument, or nullopt when it is missing or the null
// object.
std::optional<std::string> textArg(const rt::Ref<HYArgList>& args, std::string_view key) {
  rt::Id value = HYXMLHttpRequestDispatcher::objectInArgList(args, key, nullptr);
  if (!value) return std::nullopt;
  return HYArgList::textForm(value);
}

bool isDecimalInteger(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A relative URL of the page is taken from the root of the page's host, not
// from the page's directory; a protocol-relative one ("//cdn/x") takes the
// page's scheme only; one without a path means the page itself. Absolute
// URLs and texts that are no URL stay as they are.
std::optional<std::string> rebuiltURL(const std::optional<std::string>& url, const std::string& scheme,
                                      const std::string& host, const std::string& port,
                                      const std::optional<std::string>& href) {
  if (!url) return url;
  rt::Ref<HYURI> uri = HYURI::parse(*url);
  if (!uri || !uri->isRelative()) return url;
  if (url->starts_with("//")) return scheme + *url;
  if (uri->getPathSegments().empty()) return href;
  std::string path = url->starts_with("/") ? *url : "/" + *url;
  std::string portPart = port.empty() ? "" : ":" + port;
  std::string rebuilt = ns::format("%@//%@%@%@", scheme, host, portPart, path);
  HYLogF("relative URL rebuilt: %@", HYURLTextForLog(rebuilt));
  return rebuilt;
}

// The default port of a scheme the page's location may name; nullopt for
// others.
std::optional<int64_t> defaultPortOf(std::string_view scheme) {
  if (net::equalsIgnoringCase(scheme, "http")) return 80;
  if (net::equalsIgnoringCase(scheme, "https")) return 443;
  return std::nullopt;
}

std::string_view withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Whether the request's URL (after it was rebuilt) has the page's origin,
// which the page's location gives as "scheme" (with its colon), "host" and
// "port" (empty: the scheme's default): the same scheme and host, any case,
// and the same port.
bool isPageOrigin(const std::optional<std::string>& url, std::string_view scheme, std::string_view host,
                  std::string_view port) {
  if (!url) return false;
  rt::Ref<net::URL> parsed = net::URL::URLWithString(*url);
  rt::Ref<net::URL> target = parsed ? parsed->absoluteURL() : nullptr;
  if (!target || !target->scheme() || !target->host()) return false;
  if (scheme.ends_with(':')) scheme.remove_suffix(1);
  std::optional<int64_t> pagePort = defaultPortOf(scheme);
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    pagePort = std::stoll(std::string(port));
  }
  std::optional<int64_t> targetPort = target->port();
  if (!targetPort) targetPort = defaultPortOf(*target->scheme());
  return net::equalsIgnoringCase(scheme, *target->scheme()) &&
         net::equalsIgnoringCase(withoutBrackets(host), withoutBrackets(*target->host())) && pagePort == targetPort;
}

// Kept by a web view (as an associated object) and released with it: tells
// the dispatcher that the view's requests have no page any more.
class WebViewEndWatch final : public rt::Object {
 public:
  WebViewEndWatch(std::weak_ptr<HYXMLHttpRequestDispatcher> dispatcher, int32_t webViewId)
      : dispatcher_(std::move(dispatcher)), webViewId_(webViewId) {}
  ~WebViewEndWatch() override {
    if (auto dispatcher = dispatcher_.lock()) dispatcher->dropRequestsOfWebView(webViewId_);
  }

 private:
  std::weak_ptr<HYXMLHttpRequestDispatcher> dispatcher_;
  int32_t webViewId_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Internal operations

std::optional<HYXMLHttpRequestDispatcher::Key> HYXMLHttpRequestDispatcher::keyFromWebViewAndId(
    const rt::Ref<HYWebView>& webView, int64_t objectId) {
  if (!webView) return std::nullopt;
  return Key{webView->getWebViewID(), objectId};
}

rt::Id HYXMLHttpRequestDispatcher::objectInArgList(const rt::Ref<HYArgList>& args, std::string_view key,
                                                   const rt::Id& defaultValue) {
  rt::Id value = args ? args->getObject(key) : nullptr;
  return value && !ns::isNull(value) ? value : defaultValue;
}

std::optional<int64_t> HYXMLHttpRequestDispatcher::requestIdOf(const rt::Ref<HYArgList>& args) {
  rt::Id value = args ? args->getObject("id") : nullptr;
  if (auto number = ns::as<ns::Number>(value)) {
    switch (number->kind()) {
      case ns::Number::Kind::Int:
        return number->longLongValue();
      case ns::Number::Kind::UInt:
        if (number->unsignedLongLongValue() <= static_cast<uint64_t>(INT64_MAX)) return number->longLongValue();
        break;
      case ns::Number::Kind::Double: {
        // Integers beyond 2^53 are no longer exact as doubles.
        double d = number->doubleValue();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) return static_cast<int64_t>(d);
        break;
      }
      case ns::Number::Kind::Bool:
        break;
    }
  } else if (auto text = ns::textOf(value); text && isDecimalInteger(*text)) {
    return std::stoll(*text);
  }
  HYLogF("call ignored: the request id %s is no integer", HYLogger::pageText(value));
  return std::nullopt;
}

rt::Ref<HYXMLHttpRequest> HYXMLHttpRequestDispatcher::getXHR(const rt::Ref<HYWebView>& webView,
                                                             const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  std::optional<int64_t> id = requestIdOf(args);
  std::optional<Key> key = id ? keyFromWebViewAndId(webView, *id) : std::nullopt;
  if (!key) return nullptr;
  std::lock_guard lock(m_lock);
  auto it = m_xhrMap.find(*key);
  return it == m_xhrMap.end() ? nullptr : it->second;
}

bool HYXMLHttpRequestDispatcher::removeRequest(const rt::Ref<HYXMLHttpRequest>& request) {
  if (!request) return false;
  std::lock_guard lock(m_lock);
  auto it = m_xhrMap.find(Key{request->webViewId(), request->objectId()});
  if (it == m_xhrMap.end() || it->second != request) return false;
  m_xhrMap.erase(it);  // the caller still holds the request
  return true;
}

void HYXMLHttpRequestDispatcher::freeXMLHttpRequestObject(const rt::Ref<HYXMLHttpRequest>& request) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (!removeRequest(request)) return;
  if (rt::Ref<HYWebView> view = request->webview()) {
    HYJSExecutor::callJS(ns::format(kDeleteObjectFormat, std::to_string(request->objectId())), view);
  }
}

size_t HYXMLHttpRequestDispatcher::requestCount() const {
  std::lock_guard lock(m_lock);
  return m_xhrMap.size();
}

void HYXMLHttpRequestDispatcher::dropRequestsOfWebView(int32_t webViewId) {
  DISPATCH_ASSERT_MAIN_THREAD();
  std::vector<rt::Ref<HYXMLHttpRequest>> dropped;
  {
    std::lock_guard lock(m_lock);
    auto it = m_xhrMap.lower_bound(Key{webViewId, INT64_MIN});
    while (it != m_xhrMap.end() && it->first.first == webViewId) {
      // A GET in flight whose answer is to be cached runs to its end: the
      // answer is stored for the next page that asks, and the page that is
      // gone hears nothing (its request holds the view weakly). It leaves the
      // table when it ends, as any request does.
      const rt::Ref<HYXMLHttpRequest>& request = it->second;
      if (request->hasConnection() && request->isGetMethod() && request->cacheTime() > 0) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second));
      it = m_xhrMap.erase(it);
    }
  }
  // Outside the lock: their connections end as they are released.
  for (auto& request : dropped) request->abort();
}

void HYXMLHttpRequestDispatcher::watchWebView(const rt::Ref<HYWebView>& webView) {
  // Keyed by this dispatcher: each dispatcher watches a view once.
  if (!webView || webView->getAssociatedObject(this)) return;
  webView->setAssociatedObject(
      this,
      std::make_shared<WebViewEndWatch>(std::static_pointer_cast<HYXMLHttpRequestDispatcher>(self()),
                                        webView->getWebViewID()),
      rt::Object::AssociationPolicy::Retain);
}

// ---------------------------------------------------------------------------
// Handlers

rt::Ref<HYXMLHttpRequest> HYXMLHttpRequestDispatcher::create(const rt::Ref<HYWebView>& webView,
                                                             const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  std::optional<int64_t> id = requestIdOf(args);
  std::optional<Key> key = id ? keyFromWebViewAndId(webView, *id) : std::nullopt;
  if (!key) return nullptr;
  auto request = std::make_shared<HYXMLHttpRequest>(*id, webView);
  request->setDelegate(std::static_pointer_cast<HYXMLHttpRequestDispatcher>(self()));
  rt::Ref<HYXMLHttpRequest> replaced;
  {
    std::lock_guard lock(m_lock);
    rt::Ref<HYXMLHttpRequest>& slot = m_xhrMap[*key];
    replaced = std::exchange(slot, request);
  }
  // The request it replaces is gone for the page: its connection ends.
  if (replaced) replaced->abort();
  watchWebView(webView);
  return request;
}

void HYXMLHttpRequestDispatcher::open(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  rt::Ref<HYXMLHttpRequest> request = getXHR(webView, args);
  if (!request) request = create(webView, args);
  if (!request) return;
  std::optional<std::string> method = textArg(args, "method");
  std::optional<std::string> url = textArg(args, "url");
  std::string userAgent = textArg(args, "useragent").value_or(HYXMLHttpRequest::kDefaultUserAgent);
  std::optional<std::string> referer = textArg(args, "referer");
  std::optional<std::string> cookie = textArg(args, "cookie");
  std::string scheme = textArg(args, "scheme").value_or(kNullText);
  std::string host = textArg(args, "host").value_or(kNullText);
  std::string port = textArg(args, "port").value_or("");
  std::optional<std::string> href = textArg(args, "href");
  std::optional<std::string> target = rebuiltURL(url, scheme, host, port, href);
  // The page's cookie text is its own origin's: another origin gets none (the
  // loader still sends it the cookie store's cookies for its own URL).
  if (cookie && !isPageOrigin(target, scheme, host, port)) cookie.reset();
  request->open(method, target, userAgent, referer, cookie);
}

void HYXMLHttpRequestDispatcher::send(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  rt::Ref<HYXMLHttpRequest> request = getXHR(webView, args);
  if (!request) return;
  if (readCached(request)) {
    removeRequest(request);
    return;
  }
  if (std::optional<std::string> data = textArg(args, "data")) {
    request->send(*data);
  } else {
    request->send();
  }
}

void HYXMLHttpRequestDispatcher::setRequestHeader(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  rt::Ref<HYXMLHttpRequest> request = getXHR(webView, args);
  if (!request) return;
  std::optional<std::string> name = textArg(args, "headerName");
  if (!name) return;
  rt::Id value = args->getObject("headerValue");
  std::string text;
  if (auto s = ns::as<ns::String>(value)) {
    text = s->utf8();
  } else if (auto n = ns::as<ns::Number>(value)) {
    text = n->description();
  }
  request->setRequestHeader(*name, text);
}

void HYXMLHttpRequestDispatcher::overrideMimeType(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (rt::Ref<HYXMLHttpRequest> request = getXHR(webView, args)) request->overrideMimeType(textArg(args, "mimetype"));
}

void HYXMLHttpRequestDispatcher::abort(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  rt::Ref<HYXMLHttpRequest> request = getXHR(webView, args);
  if (!request) return;
  // It stays in the table, holding no connection, until a later create
  // under its key replaces it or its web view goes.
  request->abort();
}

// ---------------------------------------------------------------------------
// The cache

bool HYXMLHttpRequestDispatcher::writeCached(const rt::Ref<HYXMLHttpRequest>& request,
                                             const rt::Ref<ns::Dictionary>& properties) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (!request || !properties || properties->count() == 0 || !request->isGetMethod()) return false;
  double seconds = request->cacheTime();
  std::optional<std::string> url = request->absoluteURL();
  if (!(seconds > 0) || !url) return false;
  // A body text that an archive cannot hold (one with NUL in it) is not kept.
  if (!ns::KeyedArchiver::isArchivable(properties)) {
    HYLogF("answer not cached: it cannot be archived; URL:%@", HYURLTextForLog(url));
    return false;
  }
  return HYDataValidCache::defaultCache()->setCacheAuto(*url, properties, seconds);
}

bool HYXMLHttpRequestDispatcher::readCached(const rt::Ref<HYXMLHttpRequest>& request) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (!request || request->refusal() || !request->isGetMethod() || !(request->cacheTime() > 0)) return false;
  std::optional<std::string> url = request->absoluteURL();
  if (!url) return false;
  auto stored = ns::as<ns::Dictionary>(HYDataValidCache::defaultCache()->getCache(*url));
  if (!stored || stored->count() == 0) return false;
  auto answer = ns::as<ns::Dictionary>(stored->copy());
  answer->setObject(ns::num(static_cast<long long>(request->objectId())), "id");
  request->callJSSetProperties(answer);
  return true;
}

// ---------------------------------------------------------------------------
// The requests' delegate calls

void HYXMLHttpRequestDispatcher::fetchComplete(const rt::Ref<HYXMLHttpRequest>& request,
                                               const rt::Ref<ns::Dictionary>& properties) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (properties) writeCached(request, properties);
  freeXMLHttpRequestObject(request);
}

void HYXMLHttpRequestDispatcher::fetchFailed(const rt::Ref<HYXMLHttpRequest>& request, const rt::Ref<ns::Error>&) {
  DISPATCH_ASSERT_MAIN_THREAD();
  freeXMLHttpRequestObject(request);
}

RT_DEFINE_CLASS(HYXMLHttpRequestDispatcher, [](rt::ClassBuilder<HYXMLHttpRequestDispatcher>& b) {
  b.method("create:argList:", &HYXMLHttpRequestDispatcher::create);
  b.method("open:argList:", &HYXMLHttpRequestDispatcher::open);
  b.method("send:argList:", &HYXMLHttpRequestDispatcher::send);
  b.method("setRequestHeader:argList:", &HYXMLHttpRequestDispatcher::setRequestHeader);
  b.method("overrideMimeType:argList:", &HYXMLHttpRequestDispatcher::overrideMimeType);
  b.method("abort:argList:", &HYXMLHttpRequestDispatcher::abort);
})
