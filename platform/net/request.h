// URL requests and responses of the URL-loading layer.
//
// URLRequest ("NSURLRequest") carries what a load needs: the URL, the HTTP
// method, header fields, body, cache policy, timeout and the main document
// URL, and how the default loader treats it (a body limit, cookies,
// redirects, the default user agent). The platform's mutable variant is the same class here: its setters are
// simply available. A request is not locked: one thread uses it at a time, and
// handing it to another thread goes through mutableCopy().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/url.h"
#include "platform/runtime/runtime.h"

namespace net {

// The platform's cache policies, with its numbering.
enum class URLRequestCachePolicy : uint64_t {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
};

// Header fields in the order they were first set; names compare without
// regard to case and keep the spelling they were first set with.
class HeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;

  std::optional<std::string> value(std::string_view name) const;
  // Replaces the value of a field (keeping its place) or appends a new one.
  // Names and values that would break the header block (CR, LF or NUL, or a
  // name that is empty or holds ":" or white space) are refused: answers false.
  bool set(std::string_view name, std::string_view value);
  // Appends ",value" to an existing field (the platform's comma-separated
  // form) or adds the field. The same refusals as set().
  bool add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  // The fields as a text-to-text dictionary, in order.
  Ref<ns::Dictionary> dictionary() const;
  bool operator==(const HeaderFields&) const = default;

  static bool isValidName(std::string_view name);
  static bool isValidValue(std::string_view value);

 private:
  std::vector<Field>::iterator find(std::string_view name);
  std::vector<Field>::const_iterator find(std::string_view name) const;
  std::vector<Field> fields_;
};

class URLRequest final : public rt::Object {
  RT_CLASS_NAMED(URLRequest, "NSURLRequest", rt::Object)
 public:
  static constexpr double kDefaultTimeoutInterval = 60;

  URLRequest() = default;
  static Ref<URLRequest> requestWithURL(Ref<net::URL> url);
  static Ref<URLRequest> requestWithURL(Ref<net::URL> url, URLRequestCachePolicy cachePolicy, double timeoutInterval);

  const Ref<net::URL>& URL() const { return url_; }
  void setURL(Ref<net::URL> url) { url_ = std::move(url); }

  // "GET" unless set. An empty method restores "GET"; a method that is not an
  // HTTP token (letters, digits and !#$%&'*+-.^_`|~) is refused: answers false.
  const std::string& HTTPMethod() const { return method_; }
  bool setHTTPMethod(std::string_view method);

  // Header fields, names without regard to case.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
  // A nullopt value removes the field. Answers false when refused.
  bool setValue(std::optional<std::string_view> value, std::string_view field);
  bool addValue(std::string_view value, std::string_view field) { return headers_.add(field, value); }
  const HeaderFields& allHTTPHeaderFields() const { return headers_; }
  // Replaces every field (the refused ones are left out).
  void setAllHTTPHeaderFields(const HeaderFields& fields);

  const Ref<ns::Data>& HTTPBody() const { return body_; }
  void setHTTPBody(Ref<ns::Data> body) { body_ = std::move(body); }

  URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }
  double timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(double seconds) { timeout_ = seconds; }
  const Ref<net::URL>& mainDocumentURL() const { return mainDocumentURL_; }
  void setMainDocumentURL(Ref<net::URL> url) { mainDocumentURL_ = std::move(url); }
  // The most bytes of response body a load of this request takes: the
  // default loader fails a larger body with kURLErrorDataLengthExceedsMaximum
  // while it arrives, not once it is all in. 0 (the default) leaves the
  // loader's own cap, which also bounds a larger value.
  size_t maximumResponseBodyLength() const { return maxResponseBody_; }
  void setMaximumResponseBodyLength(size_t bytes) { maxResponseBody_ = bytes; }
  // Whether the default loader sends the cookie store's cookies for the URL
  // (when the request has no "Cookie" of its own) and stores the cookies
  // that the answers set. True unless set.
  bool HTTPShouldHandleCookies() const { return handleCookies_; }
  void setHTTPShouldHandleCookies(bool handle) { handleCookies_ = handle; }
  // Whether the default loader follows HTTP redirects. When not, a 3xx
  // answer is the load's response, body and all. True unless set.
  bool followsRedirects() const { return followRedirects_; }
  void setFollowsRedirects(bool follow) { followRedirects_ = follow; }
  // Whether the default loader sends kDefaultUserAgent (curl_loader.h) when
  // the request has no "User-Agent"; when not, such a request goes without
  // one. True unless set.
  bool sendsDefaultUserAgent() const { return defaultUserAgent_; }
  void setSendsDefaultUserAgent(bool send) { defaultUserAgent_ = send; }

  // A complete, independent copy: URL, cache policy, timeout, every header
  // field, a copy of the body, the method, the main document URL, the
  // response body limit and the three loader options above.
  Ref<URLRequest> mutableCopy() const;
  rt::Id copy() const override { return mutableCopy(); }

  // "<NSURLRequest: 0x...> { URL: ... }"
  std::string description() const override;
  bool isEqual(const rt::Object* other) const override;
  size_t hash() const override;

 private:
  Ref<net::URL> url_;
  std::string method_ = "GET";
  HeaderFields headers_;
  Ref<ns::Data> body_;
  URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
  double timeout_ = kDefaultTimeoutInterval;
  Ref<net::URL> mainDocumentURL_;
  size_t maxResponseBody_ = 0;
  bool handleCookies_ = true;
  bool followRedirects_ = true;
  bool defaultUserAgent_ = true;
};

using MutableURLRequest = URLRequest;

// The answer to a load ("NSURLResponse"): URL, MIME type, expected length and
// text encoding name. Immutable once made.
class URLResponse : public rt::Object {
  RT_CLASS_NAMED(URLResponse, "NSURLResponse", rt::Object)
 public:
  URLResponse() = default;
  static Ref<URLResponse> make(Ref<net::URL> url, std::optional<std::string> mimeType, int64_t expectedContentLength,
                               std::optional<std::string> textEncodingName);

  const Ref<net::URL>& URL() const { return url_; }
  const std::optional<std::string>& MIMEType() const { return mimeType_; }
  // -1 when unknown.
  int64_t expectedContentLength() const { return expectedLength_; }
  const std::optional<std::string>& textEncodingName() const { return encodingName_; }

 protected:
  Ref<net::URL> url_;
  std::optional<std::string> mimeType_;
  int64_t expectedLength_ = -1;
  std::optional<std::string> encodingName_;
};

// An HTTP answer ("NSHTTPURLResponse"): status, HTTP version and header
// fields. The MIME type and text encoding name come from "Content-Type", the
// expected length from "Content-Length".
class HTTPURLResponse final : public URLResponse {
  RT_CLASS_NAMED(HTTPURLResponse, "NSHTTPURLResponse", URLResponse)
 public:
  HTTPURLResponse() = default;
  static Ref<HTTPURLResponse> make(Ref<net::URL> url, int64_t statusCode, std::string httpVersion,
                                   HeaderFields headerFields);

  int64_t statusCode() const { return statusCode_; }
  const std::string& HTTPVersion() const { return version_; }
  const HeaderFields& allHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }

  // The standard reason phrase of a status code ("Not Found"); "unknown"
  // for a code without one.
  static std::string localizedStringForStatusCode(int64_t statusCode);

 private:
  int64_t statusCode_ = 0;
  std::string version_;
  HeaderFields headers_;
};

}  // namespace net
