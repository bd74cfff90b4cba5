/*
 * Keeps HTTP cookies by the RFC 6265 rules. It parses Set-Cookie lines and script text into Cookie
 * records in cookies_, matches and orders them for a URL, and evicts by a per-domain and a total
 * limit. Cookies with an expiry are also kept in a binary property list: every change to them goes
 * through changedLocked(), which sets dirty_ and schedules one delayed write on a serial queue.
 * writeWithWriteLock() copies the cookies under mutex_ and writes the file outside it; writeMutex_
 * keeps writes one at a time and is always taken before mutex_.
 */
#include "platform/net/cookies.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/value.h"
#include "platform/net/request.h"

namespace net {

namespace {

constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs are trimmed; a string of nothing but blanks gives an empty view.
std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isIPAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos || host.find('[') != std::string_view::npos) return true;
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// RFC 6265 section 5.1.3.
bool domainMatches(std::string_view host, std::string_view domain) {
  // Example: host "a.example.com" and domain "example.com" match, because the character before the
  // suffix is '.'; "badexample.com" does not. An IP address only matches itself exactly.
  if (host == domain) return true;
  if (isIPAddress(host) || domain.empty() || host.size() <= domain.size()) return false;
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  // Example: cookie path "/docs" matches "/docs/a" but not "/docsx"; "/docs/" matches "/docs/a"
  // through its trailing slash. The index is in range because the request path starts with the
  // cookie path and differs from it, so it is longer.
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// The directory of the request path: "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or
// relative path gives "/".
std::string defaultPath(std::string_view uriPath) {
  if (uriPath.empty() || uriPath[0] != '/') return "/";
  auto last = uriPath.rfind('/');
  if (last == 0) return "/";
  return std::string(uriPath.substr(0, last));
}

// host is lower-cased, path is never empty, and secure is true only for the https scheme.
struct Target {
  std::string host;
  std::string path;
  bool secure = false;
};

// Host and path of a URL, resolved against its base; nullopt without a host.
std::optional<Target> targetOf(const URL& url) {
  auto abs = url.absoluteURL();
  if (!abs) return std::nullopt;
  auto host = abs->host();
  if (!host || host->empty()) return std::nullopt;
  Target t;
  t.host = lower(*host);
  auto path = abs->path();
  t.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
  t.secure = equalsIgnoringCase(abs->scheme().value_or(""), "https");
  return t;
}

// A session cookie (no expiresDate) never expires here; an expiry equal to now counts as expired.
bool isExpired(const Cookie& c, double now) { return c.expiresDate && *c.expiresDate <= now; }

// Days from 1970-01-01 in the proleptic Gregorian calendar. Years start in March, so a leap day
// falls at the end of the year. Example: 1970-03-01 gives era 4, yoe 370, doy 0, doe 135139, and
// 584388 + 135139 - 719468 = 59, which is 31 + 28 days.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the year before.
  y -= m <= 2;
  // Rounds down for negative years, so every era starts on a multiple of 400.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// The cookie-date grammar is RFC 6265's own (it accepts far more than the
// HTTP date forms), so it is read here rather than with a date library.
std::optional<double> HTTPCookieStorage::parseCookieDate(std::string_view text) {
  // Per RFC 6265 5.1.1: tab, space to '/', ';' to '@', '[' to '`' and '{' to '~'. Digits, letters
  // and ':' are never delimiters, so "08:49:37" stays one token.
  auto isDelimiter = [](unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // Reads 1*maxDigits DIGIT followed by nothing or a non-digit.
  auto leadingNumber = [&](std::string_view tok, size_t minDigits, size_t maxDigits, size_t& used) -> std::optional<int> {
    size_t n = 0;
    while (n < tok.size() && isDigit(tok[n])) ++n;
    // A digit run that is too long rejects the token for this field (e.g. "12345" as a year).
    // Trailing non-digits are allowed, so "1994abc" reads as 1994.
    if (n < minDigits || n > maxDigits) return std::nullopt;
    used = n;
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (tok[i] - '0');
    return v;
  };

  // Each field takes the first token that fits it, tried in the order time, day, month, year.
  // Tokens that only fit fields already found are ignored.
  bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view tok = text.substr(start, i - start);
    // An empty token only comes from delimiters at the end of the text.
    if (tok.empty()) continue;

    if (!foundTime) {
      // 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT ( non-digit *OCTET )
      size_t u1 = 0, u2 = 0, u3 = 0;
      auto h = leadingNumber(tok, 1, 2, u1);
      if (h && u1 < tok.size() && tok[u1] == ':') {
        auto rest = tok.substr(u1 + 1);
        auto m = leadingNumber(rest, 1, 2, u2);
        if (m && u2 < rest.size() && rest[u2] == ':') {
          auto s = leadingNumber(rest.substr(u2 + 1), 1, 2, u3);
          if (s) {
            foundTime = true;
            hour = *h, minute = *m, second = *s;
            continue;
          }
        }
      }
    }
    size_t used = 0;
    // Trace of "Sun, 06 Nov 1994 08:49:37 GMT": "Sun" fits nothing, "06" is the day, "Nov" is
    // month 11, and "1994" is the year, because the day is already found and "199" is no month.
    // "08:49:37" is the time and "GMT" is ignored.
    if (!foundDay) {
      if (auto d = leadingNumber(tok, 1, 2, used)) {
        foundDay = true;
        day = *d;
        continue;
      }
    }
    // Only the first three letters are compared, without case, so "November" and "NOV" both give
    // 11.
    if (!foundMonth && tok.size() >= 3) {
      auto head = lower(tok.substr(0, 3));
      auto it = std::find_if(std::begin(kMonths), std::end(kMonths), [&](const char* m) { return head == m; });
      if (it != std::end(kMonths)) {
        foundMonth = true;
        month = static_cast<int>(it - std::begin(kMonths)) + 1;
        continue;
      }
    }
    if (!foundYear) {
      if (auto y = leadingNumber(tok, 2, 4, used)) {
        foundYear = true;
        year = *y;
        continue;
      }
    }
  }
  // Two-digit years: 70–99 become 19xx and 0–69 become 20xx, so "94" gives 1994. A three-digit
  // year stays as it is and then fails the 1601 check.
  if (foundYear && year >= 70 && year <= 99) year += 1900;
  if (foundYear && year >= 0 && year <= 69) year += 2000;
  if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // February allows 29 here; the leap-year test below rejects it in common years.
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Seconds since the Unix epoch; 1970-03-01 00:00:00 gives 59 × 86400 = 5097600. It is then moved
  // to the reference date of ns::Date.
  double unix = static_cast<double>(days) * 86400.0 + hour * 3600 + minute * 60 + second;
  return unix - ns::Date::kUnixToReference;
}

Ref<HTTPCookieStorage> HTTPCookieStorage::sharedHTTPCookieStorage() {
  // The store is never destroyed, so the atexit callback registered in keepSharedCookiesInHome()
  // still finds it.
  static auto* shared = new Ref<HTTPCookieStorage>(std::make_shared<HTTPCookieStorage>());  // lives for the process
  return *shared;
}

// ---------------------------------------------------------------------------
// The file: a binary property list, {"Version": 1, "Cookies": [{...}, ...]},
// one dictionary per cookie with an expiry, times in seconds since the
// reference date.

namespace {

constexpr int64_t kFileVersion = 1;
// Owner-only permissions for the file and its directory.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

void logLine(const std::string& line) { dispatch::generalLog("NSHTTPCookieStorage: " + line); }

std::shared_ptr<dispatch::Queue> writeQueue() {
  // One serial queue for every store, so writes scheduled by different stores never run at the
  // same time; like the shared store, it is never destroyed.
  static auto* queue = new std::shared_ptr<dispatch::Queue>(dispatch::Queue::createSerial("net.cookies"));
  return *queue;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Tab is allowed; the other C0 characters and DEL are not.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// Dereferences expiresDate, so it may only be given a cookie with an expiry, as
// writeWithWriteLock() ensures. Its keys are the ones cookieOf() reads back.
Ref<ns::Dictionary> entryOf(const Cookie& c) {
  return ns::dict({{"Name", ns::str(c.name)},
                   {"Value", ns::str(c.value)},
                   {"Domain", ns::str(c.domain)},
                   {"Path", ns::str(c.path)},
                   {"Expires", ns::num(*c.expiresDate)},
                   {"Created", ns::num(c.creationTime)},
                   {"LastUsed", ns::num(c.lastAccessTime)},
                   {"Secure", ns::boolean(c.secure)},
                   {"HttpOnly", ns::boolean(c.httpOnly)},
                   {"HostOnly", ns::boolean(c.hostOnly)}});
}

// A cookie of the file as a Set-Cookie line could have made it; nullopt for
// an entry that no line could have made.
std::optional<Cookie> cookieOf(const rt::Id& item) {
  // Every key is required with its exact type: numbers must be finite and not booleans, and flags
  // must be booleans.
  auto entry = ns::as<ns::Dictionary>(item);
  if (!entry) return std::nullopt;
  auto text = [&](const char* key) { return ns::textOf(entry->objectForKey(key)); };
  auto real = [&](const char* key) -> std::optional<double> {
    auto n = ns::as<ns::Number>(entry->objectForKey(key));
    if (!n || n->isBool() || !std::isfinite(n->doubleValue())) return std::nullopt;
    return n->doubleValue();
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto n = ns::as<ns::Number>(entry->objectForKey(key));
    if (!n || !n->isBool()) return std::nullopt;
    return n->boolValue();
  };
  auto name = text("Name"), value = text("Value"), domain = text("Domain"), path = text("Path");
  auto expires = real("Expires"), created = real("Created"), lastUsed = real("LastUsed");
  auto secure = flag("Secure"), httpOnly = flag("HttpOnly"), hostOnly = flag("HostOnly");
  if (!name || !value || !domain || !path || !expires || !created || !lastUsed || !secure || !httpOnly || !hostOnly)
    return std::nullopt;
  if (name->empty() || name->size() + value->size() > HTTPCookieStorage::kMaxCookieBytes) return std::nullopt;
  // What the Cookie header would carry must read back as this one cookie.
  if (hasControl(*name) || hasControl(*value) || name->find_first_of("=;") != std::string::npos ||
      value->find(';') != std::string::npos)
    return std::nullopt;
  // The domain must look as store() leaves it: lower case, with no leading dot and no separators.
  if (domain->empty() || hasControl(*domain) || domain->find_first_of(" ;/,") != std::string::npos ||
      *domain != lower(*domain) || (*domain)[0] == '.')
    return std::nullopt;
  if (path->empty() || (*path)[0] != '/' || hasControl(*path) || path->find(';') != std::string::npos)
    return std::nullopt;
  Cookie c;
  c.name = std::move(*name);
  c.value = std::move(*value);
  c.domain = std::move(*domain);
  c.path = std::move(*path);
  c.expiresDate = expires;
  c.creationTime = *created;
  c.lastAccessTime = *lastUsed;
  c.secure = *secure;
  c.httpOnly = *httpOnly;
  c.hostOnly = *hostOnly;
  return c;
}

struct FileContent {
  std::vector<Cookie> cookies;
  size_t dropped = 0;  // entries that were no cookie
};

// The cookies of the file, within the store's limits (the most recently
// used kept); nullopt, with one log line, when the file is there but cannot
// be read or is damaged.
std::optional<FileContent> readCookieFile(const std::string& path, double now) {
  // A missing file (ENOENT) is a normal first start and is not logged.
  std::string reason;
  int errorNumber = 0;
  auto bytes = ns::readWholeFile(path, &reason, &errorNumber);
  if (!bytes) {
    if (errorNumber != ENOENT) logLine("cannot read " + path + " (" + reason + "); starting with no kept cookies");
    return std::nullopt;
  }
  Ref<ns::Error> error;
  auto root = ns::as<ns::Dictionary>(
      ns::PropertyListSerialization::propertyListWithData(std::span<const uint8_t>(*bytes), nullptr, &error));
  auto version = root ? ns::as<ns::Number>(root->objectForKey("Version")) : nullptr;
  auto list = root ? ns::as<ns::Array>(root->objectForKey("Cookies")) : nullptr;
  // The version must be a number, not a boolean, equal to kFileVersion, and "Cookies" must be an
  // array.
  if (!root || !version || version->isBool() || version->longLongValue() != kFileVersion || !list) {
    std::string why = !root ? (error ? error->localizedDescription() : "not a property-list dictionary")
                             : "not a cookie file of this version";
    logLine(path + " is damaged (" + why + "); starting with no kept cookies");
    return std::nullopt;
  }
  FileContent content;
  std::map<std::tuple<std::string, std::string, std::string>, size_t> seen;
  std::vector<Cookie> cookies;
  for (const rt::Id& item : list->items()) {
    auto cookie = cookieOf(item);
    // For a name/domain/path seen before, the first entry in the file wins; later ones are counted
    // as dropped.
    if (!cookie || !seen.try_emplace({cookie->name, cookie->domain, cookie->path}, 0).second) {
      ++content.dropped;
      continue;
    }
    // Expired cookies are left out without being counted as dropped.
    if (*cookie->expiresDate > now) cookies.push_back(std::move(*cookie));  // expired since: gone
  }
  // A file written by a store is within the limits; one that is not keeps
  // its most recently used cookies, in the file's order.
  std::vector<size_t> byUse(cookies.size());
  for (size_t i = 0; i < byUse.size(); ++i) byUse[i] = i;
  // Indices are sorted by most recent use; the sort is stable, so ties keep the file's order.
  std::stable_sort(byUse.begin(), byUse.end(),
                   [&](size_t a, size_t b) { return cookies[a].lastAccessTime > cookies[b].lastAccessTime; });
  std::vector<bool> keep(cookies.size(), false);
  std::map<std::string, size_t> perDomain;
  size_t kept = 0;
  // Greedy pass: a cookie whose domain is already full is skipped, and later cookies of other
  // domains can still fill free places until kMaxCookies.
  for (size_t i : byUse) {
    if (kept == HTTPCookieStorage::kMaxCookies) break;
    if (perDomain[cookies[i].domain] >= HTTPCookieStorage::kMaxCookiesPerDomain) continue;
    ++perDomain[cookies[i].domain];
    ++kept;
    keep[i] = true;
  }
  // Kept cookies go out in the file's order, not in order of use.
  for (size_t i = 0; i < cookies.size(); ++i)
    if (keep[i]) content.cookies.push_back(std::move(cookies[i]));
  content.dropped += cookies.size() - kept;
  return content;
}

}  // namespace

std::string HTTPCookieStorage::fileInHome() { return ns::Sandbox::library() + "/Cookies/Cookies.plist"; }

// The static bool makes sure the atexit handler is registered only once, however often this is
// called.
void HTTPCookieStorage::keepSharedCookiesInHome() {
  sharedHTTPCookieStorage()->keepInFile(fileInHome());
  // Changes of the last moments are written as the process ends.
  static const bool writesAtExit = [] {
    return std::atexit([] { sharedHTTPCookieStorage()->synchronize(); }) == 0;
  }();
  (void)writesAtExit;
}

// Called during construction, weak_from_this() is still empty, so changedLocked() schedules
// nothing; dirty_ is then written by synchronize() or the destructor.
HTTPCookieStorage::HTTPCookieStorage(std::string path, uint64_t writeDelayMs) {
  keepInFile(std::move(path), writeDelayMs);
}

// A write scheduled later finds its weak pointer expired and does nothing, so pending changes are
// written here.
HTTPCookieStorage::~HTTPCookieStorage() {
  std::lock_guard writing(writeMutex_);
  writeWithWriteLock();
}

// Lock order is writeMutex_ then mutex_, as in every write path. The file is read before mutex_ is
// taken, so readers and setters are not held up by the disk.
void HTTPCookieStorage::keepInFile(std::string path, uint64_t writeDelayMs) {
  std::lock_guard writing(writeMutex_);
  writeWithWriteLock();  // what is pending belongs to the earlier file
  std::optional<FileContent> content;
  // An empty path means a store kept only in memory; changedLocked() then does nothing.
  if (!path.empty()) {
    // Writes cut off by an earlier process left their temporaries beside it.
    ns::removeStaleTemporariesOnce(directoryOf(path));
    content = readCookieFile(path, ns::Date::currentReferenceTime());
  }
  if (content && content->dropped)
    logLine(std::to_string(content->dropped) + " entries of " + path + " were no cookie to keep and were left out");

  std::lock_guard lock(mutex_);
  path_ = std::move(path);
  writeDelayMs_ = writeDelayMs;
  writeFailureLogged_ = false;
  // Taken before the merge, so it only sees cookies that were in memory already.
  bool memoryHasKept = std::any_of(cookies_.begin(), cookies_.end(), [](const Cookie& c) { return c.expiresDate.has_value(); });
  if (content) {
    for (auto& c : content->cookies) {
      // A cookie already in memory wins over the file's copy with the same name, domain and path.
      bool inMemory = std::any_of(cookies_.begin(), cookies_.end(), [&](const Cookie& m) {
        return m.name == c.name && m.domain == c.domain && m.path == c.path;
      });
      if (inMemory) continue;
      // Raising lastCreation_ gives every cookie created later a later creation time than those
      // read.
      lastCreation_ = std::max(lastCreation_, c.creationTime);
      cookies_.push_back(std::move(c));
    }
  }
  // The file holds what was read; what memory adds, or what was left out,
  // is written.
  dirty_ = false;
  // The file is rewritten only if memory adds cookies with an expiry or entries were dropped, so
  // the dropped entries leave the file.
  if (memoryHasKept || (content && content->dropped)) changedLocked();
}

std::string HTTPCookieStorage::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

uint64_t HTTPCookieStorage::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool HTTPCookieStorage::synchronize() {
  std::lock_guard writing(writeMutex_);
  return writeWithWriteLock();
}

// Called with mutex_ held. While a write is pending it only sets dirty_, so every change within
// writeDelayMs_ goes into one write.
void HTTPCookieStorage::changedLocked() {
  if (path_.empty()) return;
  dirty_ = true;
  if (writeScheduled_) return;
  // A store not owned by a shared pointer writes at synchronize() and when
  // it goes.
  std::weak_ptr<HTTPCookieStorage> weak = std::static_pointer_cast<HTTPCookieStorage>(weak_from_this().lock());
  if (weak.expired()) return;
  writeScheduled_ = true;
  writeQueue()->asyncAfter(writeDelayMs_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // writeScheduled_ is cleared before the write, so a change made during the write schedules
    // another one.
    std::lock_guard writing(self->writeMutex_);
    {
      std::lock_guard lock(self->mutex_);
      self->writeScheduled_ = false;
    }
    self->writeWithWriteLock();
  });
}

// The caller holds writeMutex_ but not mutex_. Returns true when nothing was pending or the write
// succeeded.
bool HTTPCookieStorage::writeWithWriteLock() {
  std::string path;
  std::vector<Cookie> kept;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_ || path_.empty()) return !dirty_;
    // Cleared before writing, so a change made during the write sets it again; a failure sets it
    // back below.
    dirty_ = false;
    path = path_;
    double now = ns::Date::currentReferenceTime();
    // Only unexpired cookies with an expiry are written; session cookies never reach the file.
    for (const auto& c : cookies_)
      if (c.expiresDate && *c.expiresDate > now) kept.push_back(c);
  }
  // Encoded outside the lock: loaders keep reading and setting cookies.
  auto list = ns::Array::make();
  list->reserve(kept.size());
  for (const auto& c : kept) list->addObject(entryOf(c));
  auto root = ns::dict({{"Version", ns::num(static_cast<long long>(kFileVersion))}, {"Cookies", list}});
  std::string error;
  bool written = false;
  if (auto data = ns::PropertyListSerialization::dataWithPropertyList(root, ns::PropertyListFormat::Binary)) {
    std::string directory = directoryOf(path);
    struct stat st {};
    if (!ns::createDirectories(directory, kDirectoryMode)) {
      error = "cannot create " + directory + ": " + std::strerror(errno);
    } else if (::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != kDirectoryMode &&
               ::chmod(directory.c_str(), kDirectoryMode) != 0) {
      error = "cannot make " + directory + " private: " + std::strerror(errno);
    } else {
      written = ns::writeFileAtomically(path, data->bytes(), kFileMode, &error);
    }
  } else {
    error = "the cookies have no property-list form";
  }

  std::lock_guard lock(mutex_);
  // writes_ counts successful writes, as reported by writeCount().
  if (written) {
    ++writes_;
    writeFailureLogged_ = false;
    return true;
  }
  // Tried again with the next change or synchronize(); said once until a
  // write succeeds.
  dirty_ = true;
  if (!writeFailureLogged_) logLine("cannot write " + path + " (" + error + "); cookies stay in memory until a write succeeds");
  writeFailureLogged_ = true;
  return false;
}

// Header lines may set and replace HttpOnly cookies; script text may do neither.
bool HTTPCookieStorage::setCookieFromHeaderLine(std::string_view line, const URL& url) { return store(line, url, true); }

bool HTTPCookieStorage::setCookieFromDocument(std::string_view text, const URL& url) { return store(text, url, false); }

// RFC 6265 sections 5.2 (parsing) and 5.3 (storage model).
bool HTTPCookieStorage::store(std::string_view line, const URL& url, bool fromHttp) {
  auto target = targetOf(url);
  if (!target) return false;

  // The name=value pair is the text before the first ';'; the rest is attributes.
  auto semi = line.find(';');
  std::string_view pair = line.substr(0, semi);
  std::string_view attributes = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
  auto eq = pair.find('=');
  // A pair without '=' is rejected, so a line like "foo" stores nothing.
  if (eq == std::string_view::npos) return false;
  std::string_view name = trim(pair.substr(0, eq));
  std::string_view value = trim(pair.substr(eq + 1));
  if (name.empty() || name.size() + value.size() > kMaxCookieBytes) return false;
  // Control characters would break the Cookie header they are sent in.
  if (hasControl(name) || hasControl(value)) return false;

  double now = ns::Date::currentReferenceTime();
  std::optional<double> expires, maxAge;
  std::optional<std::string> domainAttr, pathAttr;
  bool secure = false, httpOnly = false;
  // Unknown attributes are ignored; a repeated attribute replaces the earlier one, e.g. the last
  // Path wins.
  while (!attributes.empty()) {
    auto next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next + 1);
    auto aeq = av.find('=');
    std::string_view an = trim(av.substr(0, aeq));
    std::string_view aval = aeq == std::string_view::npos ? std::string_view{} : trim(av.substr(aeq + 1));
    if (equalsIgnoringCase(an, "expires")) {
      // An Expires date that cannot be read is ignored and leaves any earlier one in place.
      if (auto t = parseCookieDate(aval)) expires = t;
    } else if (equalsIgnoringCase(an, "max-age")) {
      if (aval.empty()) continue;
      bool negative = aval[0] == '-';
      std::string_view digits = negative ? aval.substr(1) : aval;
      // Any non-digit after an optional '-' makes the attribute ignored, e.g. "+5" or "10s".
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      double delta = 0;
      // Capping the value keeps a very long digit string from growing to infinity.
      for (char c : digits) delta = std::min(delta * 10 + (c - '0'), 1e15);  // far beyond any real date
      // "0" or "-5" gives minus infinity, so the cookie is expired at once and deletes any old
      // one; "3600" gives now + 3600.
      maxAge = (negative || delta <= 0) ? -std::numeric_limits<double>::infinity() : now + delta;
    } else if (equalsIgnoringCase(an, "domain")) {
      if (aval.empty()) continue;
      // ".example.com" becomes "example.com"; "." becomes empty and counts as no Domain, giving a
      // host-only cookie.
      if (aval[0] == '.') aval.remove_prefix(1);
      domainAttr = lower(aval);
    } else if (equalsIgnoringCase(an, "path")) {
      pathAttr = (aval.empty() || aval[0] != '/') ? defaultPath(target->path) : std::string(aval);
    } else if (equalsIgnoringCase(an, "secure")) {
      secure = true;
    } else if (equalsIgnoringCase(an, "httponly")) {
      httpOnly = true;
    }
  }

  Cookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value);
  // Max-Age wins over Expires whatever their order in the line.
  cookie.expiresDate = maxAge ? maxAge : expires;
  if (domainAttr && !domainAttr->empty()) {
    if (!domainMatches(target->host, *domainAttr)) return false;
    // Without a list of public suffixes, at least a bare top-level label
    // ("com") never becomes a domain for other hosts.
    if (domainAttr->find('.') == std::string::npos && *domainAttr != target->host) return false;
    cookie.hostOnly = false;
    cookie.domain = *domainAttr;
  } else {
    cookie.hostOnly = true;
    cookie.domain = target->host;
  }
  cookie.path = pathAttr ? *pathAttr : defaultPath(target->path);
  cookie.secure = secure;
  cookie.httpOnly = httpOnly;
  // Script text cannot create an HttpOnly cookie.
  if (httpOnly && !fromHttp) return false;

  std::lock_guard lock(mutex_);
  auto old = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  // Only cookies with an expiry are kept on disk: a change to session
  // cookies alone leaves the file as it is.
  bool replacedKept = false;
  if (old != cookies_.end()) {
    // Script text cannot replace an existing HttpOnly cookie either.
    if (!fromHttp && old->httpOnly) return false;
    // A replacement keeps the old creation time, so its place in the Cookie header stays the same.
    cookie.creationTime = old->creationTime;
    replacedKept = old->expiresDate.has_value();
    cookies_.erase(old);
  } else {
    // New cookies get strictly rising creation times, at least now, so two set in the same clock
    // tick still sort in the order they were set.
    lastCreation_ = std::max(now, std::nextafter(lastCreation_, std::numeric_limits<double>::infinity()));
    cookie.creationTime = lastCreation_;
  }
  // A cookie that is already expired only removes the one it replaced; the file changes only if
  // that one had an expiry.
  if (isExpired(cookie, now)) {  // an expiry in the past deletes
    if (replacedKept) changedLocked();
    return true;
  }
  cookie.lastAccessTime = now;
  bool kept = cookie.expiresDate.has_value();
  cookies_.push_back(std::move(cookie));
  // Eviction always runs first. The file is marked changed when eviction removed a cookie with an
  // expiry, or when the new or replaced cookie has one.
  if (evictLocked(now) || kept || replacedKept) changedLocked();
  return true;
}

void HTTPCookieStorage::purgeExpiredLocked(double now) {
  std::erase_if(cookies_, [now](const Cookie& c) { return isExpired(c, now); });
}

// Expects the cookie just added at the back of cookies_. Returns whether a cookie with an expiry
// was evicted, so the file needs rewriting.
bool HTTPCookieStorage::evictLocked(double now) {
  const std::string domain = cookies_.back().domain;
  auto ofDomain = [&domain](const Cookie& c) { return c.domain == domain; };
  auto domainCount = [&] { return static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(), ofDomain)); };
  // Nothing is done, not even purging, while both limits hold.
  if (cookies_.size() <= kMaxCookies && domainCount() <= kMaxCookiesPerDomain) return false;
  bool keptGone = false;
  auto erase = [&](std::vector<Cookie>::iterator victim) {
    keptGone = keptGone || victim->expiresDate.has_value();
    cookies_.erase(victim);
  };
  purgeExpiredLocked(now);  // expired cookies go first (the added one has not expired)
  // The least recently used cookie among those `pick` accepts, never the
  // one just added (the last of the list); end() when there is none.
  auto leastRecentlyUsed = [this](auto pick) {
    auto best = cookies_.end();
    for (auto it = cookies_.begin(); it + 1 < cookies_.end(); ++it) {
      if (!pick(*it)) continue;
      if (best == cookies_.end() || it->lastAccessTime < best->lastAccessTime ||
          (it->lastAccessTime == best->lastAccessTime && it->creationTime < best->creationTime))
        best = it;
    }
    return best;
  };
  // First trims the added cookie's domain to its limit, never choosing the added cookie itself.
  size_t count = domainCount();
  while (count > kMaxCookiesPerDomain) {
    erase(leastRecentlyUsed(ofDomain));
    --count;
  }
  // Then, over the total limit, a victim comes from the same domain if it has another cookie,
  // otherwise the least recently used cookie of any domain.
  while (cookies_.size() > kMaxCookies) {
    auto victim = leastRecentlyUsed(ofDomain);
    if (victim == cookies_.end()) victim = leastRecentlyUsed([](const Cookie&) { return true; });
    erase(victim);
  }
  return keptGone;
}

std::vector<Cookie> HTTPCookieStorage::cookiesForURL(const URL& url, bool forHttp) {
  auto target = targetOf(url);
  if (!target) return {};
  std::vector<Cookie> out;
  {
    std::lock_guard lock(mutex_);
    double now = ns::Date::currentReferenceTime();
    // Reading purges expired cookies and stamps the returned ones as used (RFC 6265 5.4). That
    // does not mark the store changed, so the file's LastUsed values change only with a later
    // write.
    purgeExpiredLocked(now);
    for (auto& c : cookies_) {
      // A host-only cookie needs the exact host; the others need a domain match.
      if (c.hostOnly ? c.domain != target->host : !domainMatches(target->host, c.domain)) continue;
      if (!pathMatches(target->path, c.path)) continue;
      if (c.secure && !target->secure) continue;
      if (c.httpOnly && !forHttp) continue;
      c.lastAccessTime = now;  // RFC 6265 section 5.4, step 3
      out.push_back(c);
    }
  }
  // Longer paths come first, then earlier creation, as RFC 6265 5.4 step 2 orders them.
  std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return a.creationTime < b.creationTime;
  });
  return out;
}

namespace {
// Produces "a=1; b=2" in the given order.
std::string joinCookies(const std::vector<Cookie>& list) {
  std::string out;
  for (const auto& c : list) {
    if (!out.empty()) out += "; ";
    out += c.name;
    out += '=';
    out += c.value;
  }
  return out;
}
}  // namespace

// Includes HttpOnly cookies; documentCookieForURL below leaves them out.
std::string HTTPCookieStorage::cookieHeaderForURL(const URL& url) { return joinCookies(cookiesForURL(url, true)); }

std::string HTTPCookieStorage::documentCookieForURL(const URL& url) { return joinCookies(cookiesForURL(url, false)); }

// A copy that includes session cookies, after expired ones are removed.
std::vector<Cookie> HTTPCookieStorage::cookies() {
  std::lock_guard lock(mutex_);
  purgeExpiredLocked(ns::Date::currentReferenceTime());
  return cookies_;
}

// Strings are compared exactly, so the domain must be given as stored: lower case, without a
// leading dot. Only removing a cookie with an expiry schedules a write.
void HTTPCookieStorage::deleteCookie(std::string_view name, std::string_view domain, std::string_view path) {
  std::lock_guard lock(mutex_);
  bool keptGone = false;
  std::erase_if(cookies_, [&](const Cookie& c) {
    bool match = c.name == name && c.domain == domain && c.path == path;
    keptGone = keptGone || (match && c.expiresDate);
    return match;
  });
  if (keptGone) changedLocked();
}

void HTTPCookieStorage::removeAllCookies() {
  std::lock_guard lock(mutex_);
  // Clearing only session cookies leaves the file as it is.
  bool anyKept = std::any_of(cookies_.begin(), cookies_.end(), [](const Cookie& c) { return c.expiresDate.has_value(); });
  cookies_.clear();
  if (anyKept) changedLocked();
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::HTTPCookieStorage)
