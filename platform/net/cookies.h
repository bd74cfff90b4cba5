// The process's shared cookie store ("NSHTTPCookieStorage"), by the rules of
// RFC 6265: cookies are set from Set-Cookie header lines of HTTP answers and
// from document.cookie assignments, and read back as the Cookie header of a
// request or the document.cookie text of a page.
//
// Kept on disk: a store given a file keeps there the cookies that have an
// expiry (Max-Age or Expires), as the platform keeps the app's cookies in
// its Library/Cookies, so that a store over the same file in a later run
// holds them again; session cookies are never written, and expired ones are
// not read back. The shared store is kept in the app home once the app asks
// for it at start-up (keepSharedCookiesInHome); until then, and in programs
// that never ask, it lives in memory only.
//
// Writes are atomic (mode 0600, in a directory of mode 0700) and coalesced:
// the first change not yet on disk schedules one write of the whole file on
// the stores' queue writeDelayMs later, which takes every change made until
// it runs. synchronize() writes at once; a store also writes what is pending
// when it goes, and the shared store at the process's exit. Reading cookies
// writes nothing (their times of last use go to disk with the next change).
// A file that cannot be read or is damaged gives no cookies and one log
// line, and the next write replaces it; a write that fails is logged once
// and tried again with the next change or synchronize().
//
// Thread-safe: the web view reads and writes it on the main thread, loaders
// on their worker threads; one lock guards the list, another orders the
// writes of the file.
#pragma once

#include <cstdint>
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
  // How long after the first unsaved change the file is written.
  static constexpr uint64_t kWriteDelayMs = 1000;

  // A store in memory only.
  HTTPCookieStorage() = default;
  // A store kept in the file at `path` (read now; see keepInFile). Its
  // writes are scheduled only while a shared pointer holds it (Ref); a store
  // held otherwise writes at synchronize() and when it goes.
  explicit HTTPCookieStorage(std::string path, uint64_t writeDelayMs = kWriteDelayMs);
  // Writes what is pending.
  ~HTTPCookieStorage() override;
  HTTPCookieStorage(const HTTPCookieStorage&) = delete;
  HTTPCookieStorage& operator=(const HTTPCookieStorage&) = delete;

  static Ref<HTTPCookieStorage> sharedHTTPCookieStorage();
  // The file of the app's cookies: Library/Cookies/Cookies.plist in the
  // app home (ns::Sandbox).
  static std::string fileInHome();
  // Keeps the shared store in fileInHome() from now on, and writes what is
  // pending when the process exits. The app calls it at start-up, once its
  // home is known and before anything loads.
  static void keepSharedCookiesInHome();

  // Keeps the store in the file at `path` from now on: the cookies it holds
  // are added to those in memory (a cookie in memory wins over the file's of
  // the same name, domain and path), and every later change is written
  // there. Pending changes go to the store's earlier file first, if any. An
  // empty path keeps the store in memory only from now on.
  void keepInFile(std::string path, uint64_t writeDelayMs = kWriteDelayMs);
  // The file the store is kept in; empty when in memory only.
  std::string path() const;
  // Writes pending changes now (after a write in progress); answers false
  // when the write failed (true with nothing pending, or in memory only).
  bool synchronize();
  // How many times the file has been written by this store.
  uint64_t writeCount() const;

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
  // Keeps the limits after `added` (the last cookie of the list) came in;
  // answers whether a cookie with an expiry gave way.
  bool evictLocked(double now);
  // Marks the file out of date and schedules its write.
  void changedLocked();
  // Writes the file when it is out of date; writeMutex_ held.
  bool writeWithWriteLock();

  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
  double lastCreation_ = 0;
  // The file and its state, under mutex_.
  std::string path_;
  uint64_t writeDelayMs_ = kWriteDelayMs;
  bool dirty_ = false;
  bool writeScheduled_ = false;
  bool writeFailureLogged_ = false;
  uint64_t writes_ = 0;
  // Held across a whole write (snapshot to rename), so writes land in the
  // order their snapshots were taken; taken before mutex_, never after.
  std::mutex writeMutex_;
};

}  // namespace net
