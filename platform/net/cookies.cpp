#include "platform/net/cookies.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "platform/foundation/value.h"
#include "platform/net/request.h"

namespace net {

namespace {

constexpr std::string_view kBlanks = " \t";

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
  if (host == domain) return true;
  if (isIPAddress(host) || domain.empty() || host.size() <= domain.size()) return false;
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

std::string defaultPath(std::string_view uriPath) {
  if (uriPath.empty() || uriPath[0] != '/') return "/";
  auto last = uriPath.rfind('/');
  if (last == 0) return "/";
  return std::string(uriPath.substr(0, last));
}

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

bool isExpired(const Cookie& c, double now) { return c.expiresDate && *c.expiresDate <= now; }

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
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
  auto isDelimiter = [](unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // Reads 1*maxDigits DIGIT followed by nothing or a non-digit.
  auto leadingNumber = [&](std::string_view tok, size_t minDigits, size_t maxDigits, size_t& used) -> std::optional<int> {
    size_t n = 0;
    while (n < tok.size() && isDigit(tok[n])) ++n;
    if (n < minDigits || n > maxDigits) return std::nullopt;
    used = n;
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (tok[i] - '0');
    return v;
  };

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
    if (!foundDay) {
      if (auto d = leadingNumber(tok, 1, 2, used)) {
        foundDay = true;
        day = *d;
        continue;
      }
    }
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
  if (foundYear && year >= 70 && year <= 99) year += 1900;
  if (foundYear && year >= 0 && year <= 69) year += 2000;
  if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  double unix = static_cast<double>(days) * 86400.0 + hour * 3600 + minute * 60 + second;
  return unix - ns::Date::kUnixToReference;
}

Ref<HTTPCookieStorage> HTTPCookieStorage::sharedHTTPCookieStorage() {
  static auto* shared = new Ref<HTTPCookieStorage>(std::make_shared<HTTPCookieStorage>());  // lives for the process
  return *shared;
}

bool HTTPCookieStorage::setCookieFromHeaderLine(std::string_view line, const URL& url) { return store(line, url, true); }

bool HTTPCookieStorage::setCookieFromDocument(std::string_view text, const URL& url) { return store(text, url, false); }

// RFC 6265 sections 5.2 (parsing) and 5.3 (storage model).
bool HTTPCookieStorage::store(std::string_view line, const URL& url, bool fromHttp) {
  auto target = targetOf(url);
  if (!target) return false;

  auto semi = line.find(';');
  std::string_view pair = line.substr(0, semi);
  std::string_view attributes = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = trim(pair.substr(0, eq));
  std::string_view value = trim(pair.substr(eq + 1));
  if (name.empty() || name.size() + value.size() > kMaxCookieBytes) return false;
  // Control characters would break the Cookie header they are sent in.
  auto hasControl = [](std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && u != '\t') || u == 0x7F;
    });
  };
  if (hasControl(name) || hasControl(value)) return false;

  double now = ns::Date::currentReferenceTime();
  std::optional<double> expires, maxAge;
  std::optional<std::string> domainAttr, pathAttr;
  bool secure = false, httpOnly = false;
  while (!attributes.empty()) {
    auto next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next + 1);
    auto aeq = av.find('=');
    std::string_view an = trim(av.substr(0, aeq));
    std::string_view aval = aeq == std::string_view::npos ? std::string_view{} : trim(av.substr(aeq + 1));
    if (equalsIgnoringCase(an, "expires")) {
      if (auto t = parseCookieDate(aval)) expires = t;
    } else if (equalsIgnoringCase(an, "max-age")) {
      if (aval.empty()) continue;
      bool negative = aval[0] == '-';
      std::string_view digits = negative ? aval.substr(1) : aval;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      double delta = 0;
      for (char c : digits) delta = std::min(delta * 10 + (c - '0'), 1e15);  // far beyond any real date
      maxAge = (negative || delta <= 0) ? -std::numeric_limits<double>::infinity() : now + delta;
    } else if (equalsIgnoringCase(an, "domain")) {
      if (aval.empty()) continue;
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
  if (httpOnly && !fromHttp) return false;

  std::lock_guard lock(mutex_);
  auto old = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (old != cookies_.end()) {
    if (!fromHttp && old->httpOnly) return false;
    cookie.creationTime = old->creationTime;
    cookies_.erase(old);
  } else {
    lastCreation_ = std::max(now, std::nextafter(lastCreation_, std::numeric_limits<double>::infinity()));
    cookie.creationTime = lastCreation_;
  }
  if (isExpired(cookie, now)) return true;  // an expiry in the past deletes
  cookie.lastAccessTime = now;
  cookies_.push_back(std::move(cookie));
  evictLocked(now);
  return true;
}

void HTTPCookieStorage::purgeExpiredLocked(double now) {
  std::erase_if(cookies_, [now](const Cookie& c) { return isExpired(c, now); });
}

void HTTPCookieStorage::evictLocked(double now) {
  const std::string domain = cookies_.back().domain;
  auto ofDomain = [&domain](const Cookie& c) { return c.domain == domain; };
  auto domainCount = [&] { return static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(), ofDomain)); };
  if (cookies_.size() <= kMaxCookies && domainCount() <= kMaxCookiesPerDomain) return;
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
  size_t count = domainCount();
  while (count > kMaxCookiesPerDomain) {
    cookies_.erase(leastRecentlyUsed(ofDomain));
    --count;
  }
  while (cookies_.size() > kMaxCookies) {
    auto victim = leastRecentlyUsed(ofDomain);
    if (victim == cookies_.end()) victim = leastRecentlyUsed([](const Cookie&) { return true; });
    cookies_.erase(victim);
  }
}

std::vector<Cookie> HTTPCookieStorage::cookiesForURL(const URL& url, bool forHttp) {
  auto target = targetOf(url);
  if (!target) return {};
  std::vector<Cookie> out;
  {
    std::lock_guard lock(mutex_);
    double now = ns::Date::currentReferenceTime();
    purgeExpiredLocked(now);
    for (auto& c : cookies_) {
      if (c.hostOnly ? c.domain != target->host : !domainMatches(target->host, c.domain)) continue;
      if (!pathMatches(target->path, c.path)) continue;
      if (c.secure && !target->secure) continue;
      if (c.httpOnly && !forHttp) continue;
      c.lastAccessTime = now;  // RFC 6265 section 5.4, step 3
      out.push_back(c);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return a.creationTime < b.creationTime;
  });
  return out;
}

namespace {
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

std::string HTTPCookieStorage::cookieHeaderForURL(const URL& url) { return joinCookies(cookiesForURL(url, true)); }

std::string HTTPCookieStorage::documentCookieForURL(const URL& url) { return joinCookies(cookiesForURL(url, false)); }

std::vector<Cookie> HTTPCookieStorage::cookies() {
  std::lock_guard lock(mutex_);
  purgeExpiredLocked(ns::Date::currentReferenceTime());
  return cookies_;
}

void HTTPCookieStorage::deleteCookie(std::string_view name, std::string_view domain, std::string_view path) {
  std::lock_guard lock(mutex_);
  std::erase_if(cookies_, [&](const Cookie& c) { return c.name == name && c.domain == domain && c.path == path; });
}

void HTTPCookieStorage::removeAllCookies() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::HTTPCookieStorage)
