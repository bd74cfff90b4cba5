// The process's shared cookie store ("NSHTTPCookieStorage"), by the rules of
// RFC 6265: cookies are set from Set-Cookie header lines of HTTP answers and
// from document.cookie assignments, and read back as the Cookie header of a
// request or the document.cookie text of a page.
//
// Thread-safe: the web view reads and writes it on the main thread, loaders
// on their worker threads; one lock guards the list.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/url.h"
#include "platform/runtime/runtime.h"

namespace net {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, without a leading "."
  std::string path;
  // Seconds since the reference date; none for a session cookie, which
  // lasts as long as the process.
  std::optional<double> expiresDate;
  bool secure = false;
  bool httpOnly = false;
  // Sent to the exact host only (no Domain attribute was given).
  bool hostOnly = true;
  double creationTime = 0;
  // When the cookie was last set or sent; the least recently used give way
  // first when a limit is reached.
  double lastAccessTime = 0;
  bool operator==(const Cookie&) const = default;
};

class HTTPCookieStorage final : public rt::Object {
  RT_CLASS_NAMED(HTTPCookieStorage, "NSHTTPCookieStorage", rt::Object)
 public:
  // Cookies whose name and value together are longer are refused.
  static constexpr size_t kMaxCookieBytes = 4096;
  // The limits of RFC 6265 section 6.1. Beyond kMaxCookiesPerDomain cookies
  // of one domain, the least recently used cookie of that domain gives way.
  // Beyond kMaxCookies in all, the adding domain gives way first; only a
  // domain's first cookie pushes out the least recently used cookie of
  // another domain. So no site can empty another site's cookies.
  static constexpr size_t kMaxCookies = 3000;
  static constexpr size_t kMaxCookiesPerDomain = 50;

  static Ref<HTTPCookieStorage> sharedHTTPCookieStorage();

  // One Set-Cookie header line received from `url` (an answer with several
  // lines calls this once per line). Answers whether a cookie was stored or
  // removed; malformed lines and cookies for another domain are ignored.
  bool setCookieFromHeaderLine(std::string_view line, const URL& url);
  // A document.cookie assignment by a page of `url`: the same syntax, but an
  // HttpOnly cookie can neither be set nor replaced this way.
  bool setCookieFromDocument(std::string_view text, const URL& url);

  // "name=value; name2=value2" for a request to `url` ("" when none).
  std::string cookieHeaderForURL(const URL& url);
  // The same without HttpOnly cookies: what document.cookie reads.
  std::string documentCookieForURL(const URL& url);
  // The cookies sent to `url`, in the order of the Cookie header.
  std::vector<Cookie> cookiesForURL(const URL& url, bool forHttp = true);

  // Every cookie that has not expired.
  std::vector<Cookie> cookies();
  void deleteCookie(std::string_view name, std::string_view domain, std::string_view path);
  void removeAllCookies();

  // The cookie-date reading of RFC 6265 section 5.1.1: seconds since the
  // reference date, or nullopt when the text is no date.
  static std::optional<double> parseCookieDate(std::string_view text);

 private:
  bool store(std::string_view line, const URL& url, bool fromHttp);
  void purgeExpiredLocked(double now);
  // Keeps the limits after `added` (the last cookie of the list) came in.
  void evictLocked(double now);

  std::mutex mutex_;
  std::vector<Cookie> cookies_;
  double lastCreation_ = 0;
};

}  // namespace net
