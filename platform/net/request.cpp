/*
 * Provides the header-field list, the request object and the response objects of the URL-loading
 * layer. HeaderFields keeps an ordered vector of name-value pairs, finds names by a
 * case-insensitive linear search, and checks each name and value before storing it. As a result
 * the vector holds at most one field per name (ignoring case) and no byte that could split a
 * header block. URLRequest stores its headers in a HeaderFields and routes its own header setters
 * through it; its equality compares every property, while its hash uses only the URL.
 * HTTPURLResponse::make derives the MIME type, text encoding name and expected length from the
 * header fields it is given.
 */
#include "platform/net/request.h"

#include <charconv>
#include <functional>

#include "platform/foundation/format.h"

namespace net {

namespace {


// The HTTP token set is letters, digits and the listed punctuation; space, ":", CR, LF, NUL and
// bytes above 127 all fall outside it.
bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strips only spaces and tabs from both ends; other white space stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Two null URLs count as equal; one null and one set do not.
bool equalURLs(const Ref<URL>& a, const Ref<URL>& b) {
  if (!a || !b) return !a && !b;
  return a->isEqual(b.get());
}

}  // namespace

// ---------------------------------------------------------------------------
// HeaderFields

bool HeaderFields::isValidName(std::string_view name) {
  // An empty name is refused, and so is any byte outside the token set, e.g. "X Tag" or "Host:".
  if (name.empty()) return false;
  for (char c : name)
    if (!isTokenChar(c)) return false;
  return true;
}

// Only CR, LF and NUL are refused; an empty value passes, as do tabs and bytes above 127.
bool HeaderFields::isValidValue(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Linear scan by case-insensitive name that returns the first match; set() and add() never let a
// second match in.
std::vector<HeaderFields::Field>::iterator HeaderFields::find(std::string_view name) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it)
    if (equalsIgnoringCase(it->first, name)) return it;
  return fields_.end();
}

std::vector<HeaderFields::Field>::const_iterator HeaderFields::find(std::string_view name) const {
  for (auto it = fields_.begin(); it != fields_.end(); ++it)
    if (equalsIgnoringCase(it->first, name)) return it;
  return fields_.end();
}

// Answers a copy of the value; a missing field is nullopt, which is distinct from an empty value.
std::optional<std::string> HeaderFields::value(std::string_view name) const {
  auto it = find(name);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

// Validation comes first, so a refused call leaves the fields untouched. An existing field keeps
// its position and the spelling of its name: set("content-type", "x") after "Content-Type" updates
// that entry in place.
bool HeaderFields::set(std::string_view name, std::string_view value) {
  if (!isValidName(name) || !isValidValue(value)) return false;
  auto it = find(name);
  if (it == fields_.end())
    fields_.emplace_back(std::string(name), std::string(value));
  else
    it->second = std::string(value);
  return true;
}

// Example: add("Accept", "a") then add("accept", "b") leaves one field named "Accept" with the
// value "a,b". A refused call changes nothing.
bool HeaderFields::add(std::string_view name, std::string_view value) {
  if (!isValidName(name) || !isValidValue(value)) return false;
  auto it = find(name);
  if (it == fields_.end())
    fields_.emplace_back(std::string(name), std::string(value));
  else
    it->second += "," + std::string(value);
  return true;
}

// Removing a name that is not present does nothing.
void HeaderFields::remove(std::string_view name) {
  auto it = find(name);
  if (it != fields_.end()) fields_.erase(it);
}

// Each value is wrapped as a runtime string keyed by the stored spelling of its name.
Ref<ns::Dictionary> HeaderFields::dictionary() const {
  auto d = ns::Dictionary::make();
  for (const auto& [name, value] : fields_) d->setObject(ns::str(value), name);
  return d;
}

// ---------------------------------------------------------------------------
// URLRequest

Ref<URLRequest> URLRequest::requestWithURL(Ref<net::URL> url) {
  // Everything but the URL keeps its default: GET, no headers or body, UseProtocolCachePolicy, a
  // 60 s timeout and all loader options on.
  auto r = std::make_shared<URLRequest>();
  r->url_ = std::move(url);
  return r;
}

// The timeout is stored as given; no range is enforced here.
Ref<URLRequest> URLRequest::requestWithURL(Ref<net::URL> url, URLRequestCachePolicy cachePolicy,
                                           double timeoutInterval) {
  auto r = requestWithURL(std::move(url));
  r->cachePolicy_ = cachePolicy;
  r->timeout_ = timeoutInterval;
  return r;
}

// The method keeps its case: "get" is stored as "get", not "GET". A refused method leaves the
// previous one in place.
bool URLRequest::setHTTPMethod(std::string_view method) {
  if (method.empty()) {
    method_ = "GET";
    return true;
  }
  for (char c : method)
    if (!isTokenChar(c)) return false;
  method_ = std::string(method);
  return true;
}

// Removing always succeeds, even for a name that could never be set; setting may be refused by
// HeaderFields::set().
bool URLRequest::setValue(std::optional<std::string_view> value, std::string_view field) {
  if (!value) {
    headers_.remove(field);
    return true;
  }
  return headers_.set(field, *value);
}

// The old fields are cleared first, so the result holds only those fields of the argument that
// pass validation, in their order.
void URLRequest::setAllHTTPHeaderFields(const HeaderFields& fields) {
  headers_ = HeaderFields();
  for (const auto& [name, value] : fields.fields()) headers_.set(name, value);
}

// The URL references are shared, the header list is copied by value, and the body gets a fresh
// Data built from its bytes, so changes made to one request's body object later do not reach the
// other.
Ref<URLRequest> URLRequest::mutableCopy() const {
  auto r = requestWithURL(url_, cachePolicy_, timeout_);
  r->headers_ = headers_;
  if (body_) r->body_ = ns::Data::make(body_->bytes());
  r->method_ = method_;
  r->mainDocumentURL_ = mainDocumentURL_;
  r->maxResponseBody_ = maxResponseBody_;
  r->handleCookies_ = handleCookies_;
  r->followRedirects_ = followRedirects_;
  r->defaultUserAgent_ = defaultUserAgent_;
  return r;
}

// Shows only the class name, address and URL; the method, headers and body are left out.
std::string URLRequest::description() const {
  return ns::format("<%s: %p> { URL: %@ }", getClass().name(), static_cast<const void*>(this), url_);
}

// Compares every stored property. The bodies match when both are absent or both compare equal, and
// the header lists must match in order, with names spelled the same.
bool URLRequest::isEqual(const rt::Object* other) const {
  auto* o = dynamic_cast<const URLRequest*>(other);
  if (!o) return false;
  if (o == this) return true;
  bool sameBody = (!body_ && !o->body_) || (body_ && o->body_ && body_->isEqual(o->body_.get()));
  return equalURLs(url_, o->url_) && method_ == o->method_ && headers_ == o->headers_ && sameBody &&
         cachePolicy_ == o->cachePolicy_ && timeout_ == o->timeout_ &&
         equalURLs(mainDocumentURL_, o->mainDocumentURL_) && maxResponseBody_ == o->maxResponseBody_ &&
         handleCookies_ == o->handleCookies_ && followRedirects_ == o->followRedirects_ &&
         defaultUserAgent_ == o->defaultUserAgent_;
}

// Uses the URL alone, which stays consistent with isEqual() because equal requests have equal
// URLs; a request without a URL hashes to 0.
size_t URLRequest::hash() const { return url_ ? url_->hash() : 0; }

// Registers URL, HTTPMethod and allHTTPHeaderFields as runtime methods by name, each answering an
// object; the headers go out in their dictionary form.
RT_DEFINE_CLASS(URLRequest, [](rt::ClassBuilder<URLRequest>& b) {
  b.rawMethod("URL", "@@:", [](const rt::Id& self, std::span<const rt::Value>) {
    return rt::Value(rt::Id(static_cast<const URLRequest&>(*self).URL()));
  });
  b.rawMethod("HTTPMethod", "@@:", [](const rt::Id& self, std::span<const rt::Value>) {
    return rt::Value(rt::Id(ns::str(static_cast<const URLRequest&>(*self).HTTPMethod())));
  });
  b.rawMethod("allHTTPHeaderFields", "@@:", [](const rt::Id& self, std::span<const rt::Value>) {
    return rt::Value(rt::Id(static_cast<const URLRequest&>(*self).allHTTPHeaderFields().dictionary()));
  });
});

// ---------------------------------------------------------------------------
// Responses

Ref<URLResponse> URLResponse::make(Ref<net::URL> url, std::optional<std::string> mimeType,
                                   int64_t expectedContentLength, std::optional<std::string> textEncodingName) {
  // Stores the values as given; -1 is the unknown-length convention that HTTPURLResponse also
  // uses.
  auto r = std::make_shared<URLResponse>();
  r->url_ = std::move(url);
  r->mimeType_ = std::move(mimeType);
  r->expectedLength_ = expectedContentLength;
  r->encodingName_ = std::move(textEncodingName);
  return r;
}

RT_DEFINE_CLASS_PLAIN(URLResponse)

Ref<HTTPURLResponse> HTTPURLResponse::make(Ref<net::URL> url, int64_t statusCode, std::string httpVersion,
                                           HeaderFields headerFields) {
  // The base response fields start empty and are filled from the headers below. A response without
  // Content-Type therefore has no MIME type, and one without a usable Content-Length keeps the
  // length -1.
  auto r = std::make_shared<HTTPURLResponse>();
  r->url_ = std::move(url);
  r->statusCode_ = statusCode;
  r->version_ = std::move(httpVersion);
  r->headers_ = std::move(headerFields);

  // "text/html; charset=GBK": the type before the first ";", the charset
  // parameter (quotes removed) as the text encoding name.
  if (auto contentType = r->headers_.value("Content-Type")) {
    // Only the first parameter named charset (case ignored) is taken, and parameters without "="
    // are skipped. Example: text/html ; foo; Charset = "utf-8" gives the MIME type "text/html" and
    // the encoding "utf-8".
    std::string_view rest(*contentType);
    size_t semicolon = rest.find(';');
    std::string_view type = trim(rest.substr(0, semicolon));
    // A value that starts with ";" has an empty type and sets no MIME type.
    if (!type.empty()) r->mimeType_ = std::string(type);
    // semicolon is advanced before each continue, so the loop always moves forward and ends when
    // no ";" is left.
    while (semicolon != std::string_view::npos) {
      rest.remove_prefix(semicolon + 1);
      semicolon = rest.find(';');
      std::string_view param = trim(rest.substr(0, semicolon));
      size_t eq = param.find('=');
      if (eq == std::string_view::npos || !equalsIgnoringCase(trim(param.substr(0, eq)), "charset")) continue;
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // An empty charset (charset= or charset="") still ends the search but sets nothing.
      if (!value.empty()) r->encodingName_ = std::string(value);
      break;
    }
  }
  if (auto length = r->headers_.value("Content-Length")) {
    // Only the whole trimmed value counts: " 42 " gives 42, while "42abc", "-5", "+5" or a number
    // beyond the int64 range leave -1.
    std::string_view digits = trim(*length);
    int64_t n = -1;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && ptr == digits.data() + digits.size() && n >= 0) r->expectedLength_ = n;
  }
  return r;
}

// A plain table: 418, 599 and any negative code answer "unknown".
std::string HTTPURLResponse::localizedStringForStatusCode(int64_t statusCode) {
  switch (statusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return "unknown";
  }
}

RT_DEFINE_CLASS_PLAIN(HTTPURLResponse)

}  // namespace net
