// One native XMLHttpRequest of a page.
//
// The page keeps a script object per request and forwards its calls with the
// request's id; the dispatcher (HYXMLHttpRequestDispatcher) turns them into
// calls on one of these. A request makes its HTTP request at open, sends it
// through the URL-loading system at send, and reports to the page through
// "XMLHttpRequest.setProperties(<JSON>)": readyState 2 with the status and
// the response headers, then readyState 4 with the body decoded as text. Its
// delegate (the dispatcher) hears of the end, a failure or a refusal and
// frees it.
//
// The body, from the loader until the page has its text, counts in the bytes
// all loads hold (platform/net/in_flight.h) together with the copies the
// answer makes on its way (the text, its JSON form, the page's copy), so that
// many large answers at once wait in the loader instead of piling up. A
// send waits (in send order) before its connection starts while its host has
// six connections running (the loader's own limit, where its time-out would
// run) or the bound is in use in full.
//
// Only http and https URLs are requested. A request whose URL, user agent,
// referrer, cookie or a header name or value cannot be sent as it stands (CR,
// LF or NUL in it, an invalid name) is refused: at send it fails as a failed
// connection does, without any request on the wire.
//
// A second open or send on a request in flight cancels its connection first;
// an aborted or released request hears nothing more from its connection.
// Main thread only: the connection is made there and reports there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/in_flight.h"
#include "platform/net/request.h"
#include "platform/net/url_connection.h"
#include "platform/runtime/runtime.h"

class HYWebView;
class HYXMLHttpRequest;

// What a request tells its dispatcher; every call optional.
class HYXMLHttpRequestDelegate {
 public:
  virtual ~HYXMLHttpRequestDelegate() = default;
  // fetchReceiveData:didReceiveData:
  virtual void fetchReceiveData(const rt::Ref<HYXMLHttpRequest>&, const rt::Ref<ns::Data>&) {}
  // fetchComplete:responseData: -- the final properties, or nil for an
  // aborted request.
  virtual void fetchComplete(const rt::Ref<HYXMLHttpRequest>&, const rt::Ref<ns::Dictionary>&) {}
  // fetchFailed:didFailWithError: -- the connection's error, or nil for a
  // request that could not be sent or was refused.
  virtual void fetchFailed(const rt::Ref<HYXMLHttpRequest>&, const rt::Ref<ns::Error>&) {}
};

class HYXMLHttpRequest : public rt::Object {
  RT_CLASS(HYXMLHttpRequest, rt::Object)
 public:
  static constexpr double kTimeoutSeconds = 30;
  static constexpr const char* kSetPropertiesFunction = "XMLHttpRequest.setProperties";
  static constexpr const char* kCacheTimeHeader = "cache-time";
  static constexpr const char* kDefaultUserAgent = "iOS";

  enum State : int32_t { kCreated = 0, kSent = 1, kDone = 4 };

  HYXMLHttpRequest() = default;
  // initWithObjectId:WebView:
  HYXMLHttpRequest(int64_t objectId, const rt::Ref<HYWebView>& webView);
  // Releasing a request aborts it.
  ~HYXMLHttpRequest() override;

  // createHttpRequestWithMethod:url: -- a nil method, or one that is not
  // GET, POST or HEAD in any case, is refused with 405 "Method Not Allowed"
  // (returnError); the HTTP request is made all the same.
  void createHttpRequestWithMethod(const std::optional<std::string>& method, const std::optional<std::string>& url);
  // open:url:userAgent:referer:cookie: -- the HTTP request with its
  // "User-Agent", and "Referer" and "Cookie" unless nil.
  void open(const std::optional<std::string>& method, const std::optional<std::string>& url,
            const std::string& userAgent, const std::optional<std::string>& referer,
            const std::optional<std::string>& cookie);
  // send -- state 1, then the connection (nothing without an HTTP request).
  void send();
  // send: -- the text's UTF-8 bytes become the body, then send; nothing
  // before open.
  void send(const std::string& body);
  // setRequestHeader:headerValue: -- nothing before open.
  void setRequestHeader(const std::string& name, const std::string& value);
  // readCharset: -- reads "charset=<name>" from a content type; the name is
  // trimmed and unquoted.
  void readCharset(const std::optional<std::string>& contentType);
  // overrideMimeType: -- the charset of a MIME type, used unless the
  // response's own content type names one; it holds across a later open,
  // and a MIME type without a charset changes nothing.
  void overrideMimeType(const std::optional<std::string>& mimeType);
  bool isOpened() const { return mState == kSent; }
  // abort -- nothing when already aborted or done; otherwise cancels the
  // connection and drops the body received, after which the request tells
  // nobody anything.
  void abort();
  bool isAborted() const { return mAborted; }
  // A connection is running (from send until its end or an abort).
  bool hasConnection() const { return mConnection != nullptr; }
  // The send waits for room in the body budget before its connection.
  bool isWaitingForRoom() const { return mWaitingForRoom; }

  // The connection's calls (a connection other than the current one is
  // ignored).
  void connectionDidReceiveResponse(net::URLConnection& connection, const rt::Ref<net::URLResponse>& response);
  void connectionDidReceiveData(net::URLConnection& connection, const rt::Ref<ns::Data>& data);
  void connectionDidFailWithError(net::URLConnection& connection, const rt::Ref<ns::Error>& error);
  void connectionDidFinishLoading(net::URLConnection& connection);

  void notifyFetchReceiveData(const rt::Ref<ns::Data>& data);
  void notifyFetchComplete(const rt::Ref<ns::Dictionary>& properties);
  void notifyFetchFailed(const rt::Ref<ns::Error>& error);

  // callJSSetProperties: -- "XMLHttpRequest.setProperties(<JSON>)" in the
  // page, while its web view exists.
  void callJSSetProperties(const rt::Ref<ns::Dictionary>& properties);
  // handleHeaders: -- the readyState-2 properties of a response.
  rt::Ref<ns::Dictionary> handleHeaders(const rt::Ref<net::HTTPURLResponse>& response);
  // returnError:statusCode:statusText: -- the refusal properties, then the
  // delegate hears of a failure without error; state 4.
  void returnError(int64_t statusCode, const std::string& statusText);
  // returnResult:statusCode:statusText:responseText: -- unless aborted: the
  // readyState-4 properties, sent; state 4. Nil for an aborted request.
  rt::Ref<ns::Dictionary> returnResult(int64_t statusCode, const std::string& statusText,
                                       std::optional<std::string> responseText);
  // isGetMethod -- an HTTP request exists and its method is GET.
  bool isGetMethod() const;
  // The "cache-time" header read as seconds: its leading decimal number
  // (infinity beyond a double's range); 0 without the header.
  double cacheTime() const;
  // The absolute text of the HTTP request's URL, or nullopt.
  std::optional<std::string> absoluteURL() const;

  // Accessors.
  int64_t objectId() const { return mObjectId; }
  int32_t webViewId() const { return mWebViewId; }
  rt::Ref<HYWebView> webview() const { return m_webview.lock(); }
  int32_t state() const { return mState; }
  const rt::Ref<net::URLRequest>& request() const { return mRequest; }
  const std::optional<std::string>& responseCharset() const { return mResponseCharset; }
  // Why the HTTP request cannot be sent as it stands; nullopt when it can.
  const std::optional<std::string>& refusal() const { return mRefusal; }
  std::shared_ptr<HYXMLHttpRequestDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(std::weak_ptr<HYXMLHttpRequestDelegate> delegate) { m_delegate = std::move(delegate); }

 private:
  rt::Ref<HYXMLHttpRequest> me();
  void refuse(std::string reason);
  void cancelConnection();
  // Drops the body received so far and gives back its share.
  void dropBody();
  // Starts the connection of the HTTP request.
  void connect();
  // Whether its connection may start now (see send).
  bool mayStart() const;
  // Its connection no longer counts against its host.
  void leaveHost();
  // Starts the connections of waiting sends while there is room.
  static void startWaitingSends();
  static void scheduleRoomCheck();

  int64_t mObjectId = 0;
  int32_t mWebViewId = 0;
  std::weak_ptr<HYWebView> m_webview;
  int32_t mState = kCreated;
  std::weak_ptr<HYXMLHttpRequestDelegate> m_delegate;
  rt::Ref<net::URLRequest> mRequest;
  bool mAborted = false;
  rt::Ref<net::URLConnection> mConnection;
  // The body received so far, as the connection handed it (not copied), and
  // its share of the bytes in flight, held until the page has the answer.
  std::vector<rt::Ref<ns::Data>> mReceivedData;
  size_t mReceivedBytes = 0;
  std::vector<std::shared_ptr<net::InFlightBody>> mBodyShares;
  bool mWaitingForRoom = false;
  bool mRunningOnHost = false;
  std::string mHostKey;
  std::optional<std::string> mResponseCharset;
  // The charset of overrideMimeType, where each send starts from.
  std::optional<std::string> mOverrideCharset;
  rt::Ref<ns::Dictionary> mHeaderProperties;
  std::optional<std::string> mRefusal;
};

// The text of a URL for a log line: scheme, host, port and path; never the
// user information, the query or the fragment, which may carry secrets.
std::string HYURLTextForLog(const std::optional<std::string>& url);
