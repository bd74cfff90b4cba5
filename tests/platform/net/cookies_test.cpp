#include "platform/net/cookies.h"

#include <gtest/gtest.h>

#include "platform/foundation/value.h"

namespace {

using net::HTTPCookieStorage;

constexpr double kUnixToReference = ns::Date::kUnixToReference;

ns::Ref<net::URL> url(const char* text) {
  auto u = net::URL::URLWithString(text);
  EXPECT_TRUE(u) << text;
  return u;
}

// A store of its own and a clock the test moves.
class CookieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ns::Date::setClockForTesting([this] { return now_; });
  }
  void TearDown() override { ns::Date::setClockForTesting(nullptr); }
  void setUnixTime(double t) { now_ = t - kUnixToReference; }
  void advance(double seconds) { now_ += seconds; }

  std::shared_ptr<HTTPCookieStorage> store_ = std::make_shared<HTTPCookieStorage>();
  double now_ = 1577836800.0 - kUnixToReference;  // 2020-01-01 UTC
};

// The exchange of RFC 6265 section 3.1, replayed in order.
TEST_F(CookieTest, RfcSection31Examples) {
  struct Step {
    std::vector<const char*> setCookie;
    const char* cookieHeader;
  };
  const Step steps[] = {
      {{"SID=31d4d96e407aad42"}, "SID=31d4d96e407aad42"},
      {{"SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", "lang=en-US; Path=/; Domain=example.com"},
       "SID=31d4d96e407aad42; lang=en-US"},
      {{"lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT"}, "SID=31d4d96e407aad42; lang=en-US"},
      {{"lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT"}, "SID=31d4d96e407aad42"},
  };
  auto site = url("https://example.com/");
  for (const auto& step : steps) {
    for (const char* line : step.setCookie) store_->setCookieFromHeaderLine(line, *site);
    EXPECT_EQ(store_->cookieHeaderForURL(*site), step.cookieHeader) << step.setCookie[0];
  }
  // The secure cookie is not sent over plain HTTP; the domain cookie reaches other hosts of the domain.
  EXPECT_EQ(store_->cookieHeaderForURL(*url("http://example.com/")), "");
  store_->setCookieFromHeaderLine("lang=en-US; Path=/; Domain=example.com", *site);
  EXPECT_EQ(store_->cookieHeaderForURL(*url("http://docs.example.com/x")), "lang=en-US");
}

TEST_F(CookieTest, DomainAndPathMatching) {
  auto origin = url("http://www.example.com/a/b/page.html");
  const char* lines[] = {
      "host=1",                           // host-only, default path /a/b
      "dom=2; Domain=.Example.COM; Path=/",  // leading dot and case ignored
      "deep=3; Path=/a/b/c",
      "root=4; Path=/",
  };
  for (const char* line : lines) EXPECT_TRUE(store_->setCookieFromHeaderLine(line, *origin)) << line;

  struct Case {
    const char* url;
    const char* header;
  };
  const Case cases[] = {
      {"http://www.example.com/a/b", "host=1; dom=2; root=4"},
      {"http://www.example.com/a/b/c/d", "deep=3; host=1; dom=2; root=4"},  // longest path first
      {"http://www.example.com/a/bc", "dom=2; root=4"},                     // /a/b is not a prefix of /a/bc
      {"http://WWW.EXAMPLE.COM/a/b/", "host=1; dom=2; root=4"},
      {"http://sub.www.example.com/a/b", "dom=2"},  // host-only cookies stay with their host
      {"http://example.com/", "dom=2"},
      {"http://notexample.com/", ""},
      {"http://www.example.org/a/b", ""},
      {"about:blank", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(store_->cookieHeaderForURL(*url(c.url)), c.header) << c.url;
}

TEST_F(CookieTest, RefusedCookiesChangeNothing) {
  auto origin = url("http://www.example.com/");
  store_->setCookieFromHeaderLine("keep=1", *origin);
  const char* refused[] = {
      "no-equals-sign",
      "=no-name",
      " ; Path=/",
      "evil=1; Domain=example.org",   // another site
      "evil=2; Domain=com",           // a bare top-level domain
      "evil=3; Domain=sub.www.example.com",
      "bad=a\r\nX-Injected: 1",       // would break the Cookie header
      "bad=\x01",
  };
  for (const char* line : refused) EXPECT_FALSE(store_->setCookieFromHeaderLine(line, *origin)) << line;
  EXPECT_FALSE(store_->setCookieFromHeaderLine("big=" + std::string(HTTPCookieStorage::kMaxCookieBytes, 'x'), *origin));
  EXPECT_FALSE(store_->setCookieFromHeaderLine("a=1", *url("about:blank")));
  EXPECT_EQ(store_->cookieHeaderForURL(*origin), "keep=1");

  // An IP address host never matches a wider domain.
  auto ip = url("http://127.0.0.1/");
  EXPECT_FALSE(store_->setCookieFromHeaderLine("x=1; Domain=0.0.1", *ip));
  EXPECT_TRUE(store_->setCookieFromHeaderLine("x=1; Domain=127.0.0.1", *ip));
}

TEST_F(CookieTest, ExpiryRules) {
  auto origin = url("http://example.com/");
  store_->setCookieFromHeaderLine("session=1", *origin);
  store_->setCookieFromHeaderLine("short=1; Max-Age=60", *origin);
  // Max-Age wins over Expires, whatever the order.
  store_->setCookieFromHeaderLine("both=1; Max-Age=60; Expires=Wed, 09 Jun 2100 10:18:14 GMT", *origin);
  store_->setCookieFromHeaderLine("dated=1; Expires=Thu, 02 Jan 2020 00:00:00 GMT", *origin);
  store_->setCookieFromHeaderLine("badage=1; Max-Age=12abc", *origin);  // attribute ignored: session
  EXPECT_EQ(store_->cookieHeaderForURL(*origin), "session=1; short=1; both=1; dated=1; badage=1");

  advance(61);
  EXPECT_EQ(store_->cookieHeaderForURL(*origin), "session=1; dated=1; badage=1");
  advance(86400);
  EXPECT_EQ(store_->cookieHeaderForURL(*origin), "session=1; badage=1");
  EXPECT_EQ(store_->cookies().size(), 2u);  // expired ones are gone from the store too

  store_->setCookieFromHeaderLine("session=1; Max-Age=0", *origin);  // deletes
  store_->setCookieFromHeaderLine("badage=1; Max-Age=-5", *origin);
  EXPECT_EQ(store_->cookieHeaderForURL(*origin), "");
}

TEST_F(CookieTest, ReplacingKeepsTheOriginalPlace) {
  auto origin = url("http://example.com/");
  store_->setCookieFromHeaderLine("a=1", *origin);
  store_->setCookieFromHeaderLine("b=1", *origin);
  store_->setCookieFromHeaderLine("a=2", *origin);
  EXPECT_EQ(store_->cookieHeaderForURL(*origin), "a=2; b=1");
  store_->setCookieFromHeaderLine("a=3; Path=/x", *origin);  // another path: another cookie
  EXPECT_EQ(store_->cookieHeaderForURL(*url("http://example.com/x")), "a=3; a=2; b=1");
  store_->deleteCookie("a", "example.com", "/");
  EXPECT_EQ(store_->cookieHeaderForURL(*origin), "b=1");
}

TEST_F(CookieTest, DocumentCookieCannotSeeOrTouchHttpOnlyCookies) {
  auto page = url("https://example.com/app/index.html");
  store_->setCookieFromHeaderLine("token=secret; Path=/; HttpOnly", *page);
  EXPECT_TRUE(store_->setCookieFromDocument("theme=dark; path=/", *page));
  EXPECT_FALSE(store_->setCookieFromDocument("token=forged; path=/", *page));
  EXPECT_FALSE(store_->setCookieFromDocument("fresh=1; HttpOnly", *page));
  EXPECT_EQ(store_->documentCookieForURL(*page), "theme=dark");
  EXPECT_EQ(store_->cookieHeaderForURL(*page), "token=secret; theme=dark");

  EXPECT_TRUE(store_->setCookieFromDocument("s=1; secure", *page));
  EXPECT_EQ(store_->documentCookieForURL(*url("http://example.com/app/")), "theme=dark");
}

std::vector<std::string> namesOf(const std::vector<net::Cookie>& cookies, std::string_view domain) {
  std::vector<std::string> out;
  for (const auto& c : cookies)
    if (c.domain == domain) out.push_back(c.name);
  return out;
}

// Within one domain the least recently used cookie gives way: set or sent
// counts as a use.
TEST_F(CookieTest, ADomainBeyondItsLimitLosesItsLeastRecentlyUsedCookie) {
  auto origin = url("http://example.com/");
  store_->setCookieFromHeaderLine("kept=1; Path=/kept", *origin);
  for (size_t i = 1; i < HTTPCookieStorage::kMaxCookiesPerDomain; ++i) {
    advance(1);
    store_->setCookieFromHeaderLine("c" + std::to_string(i) + "=1; Path=/c", *origin);
  }
  advance(1);
  EXPECT_EQ(store_->cookieHeaderForURL(*url("http://example.com/kept")), "kept=1");
  advance(1);
  store_->setCookieFromHeaderLine("c1=2; Path=/c", *origin);  // replacing is a use too
  advance(1);
  store_->setCookieFromHeaderLine("new=1; Path=/c", *origin);
  auto names = namesOf(store_->cookies(), "example.com");
  EXPECT_EQ(names.size(), HTTPCookieStorage::kMaxCookiesPerDomain);
  for (const char* name : {"kept", "c1", "new"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), "c2"), 0);  // the least recently used
}

// A foreign page that sets thousands of cookies cannot push out the web-app
// host's session cookie: it only ever evicts its own.
TEST_F(CookieTest, AForeignSiteCannotEmptyAnotherSitesCookies) {
  auto app = url("http://127.0.0.1:18204/");
  store_->setCookieFromHeaderLine("session=secret; Path=/; HttpOnly", *app);
  store_->setCookieFromHeaderLine("theme=dark", *app);
  auto foreign = url("http://127.0.0.2:18203/");
  for (int i = 0; i < 3000; ++i) {
    advance(0.001);
    store_->setCookieFromHeaderLine("f" + std::to_string(i) + "=1", *foreign);
  }
  EXPECT_EQ(store_->cookieHeaderForURL(*app), "session=secret; theme=dark");
  auto kept = namesOf(store_->cookies(), "127.0.0.2");
  ASSERT_EQ(kept.size(), HTTPCookieStorage::kMaxCookiesPerDomain);
  EXPECT_EQ(kept.back(), "f2999");
}

// With the whole store full, the adding domain gives way first; a domain's
// first cookie pushes out the least recently used cookie of all.
TEST_F(CookieTest, AFullStoreEvictsFromTheAddingDomainFirst) {
  const size_t domains = HTTPCookieStorage::kMaxCookies / HTTPCookieStorage::kMaxCookiesPerDomain;
  auto hostURL = [](size_t d) { return url(("http://d" + std::to_string(d) + ".test/").c_str()); };
  for (size_t d = 0; d < domains; ++d) {
    auto origin = hostURL(d);
    for (size_t i = 0; i < HTTPCookieStorage::kMaxCookiesPerDomain; ++i) {
      advance(0.001);
      store_->setCookieFromHeaderLine("c" + std::to_string(i) + "=1", *origin);
    }
  }
  ASSERT_EQ(store_->cookies().size(), HTTPCookieStorage::kMaxCookies);
  advance(1);
  store_->cookieHeaderForURL(*hostURL(0));  // d0's cookies are in use

  auto adder = url("http://adder.test/");
  for (int i = 0; i < 200; ++i) {
    advance(0.001);
    store_->setCookieFromHeaderLine("a" + std::to_string(i) + "=1", *adder);
  }
  auto all = store_->cookies();
  EXPECT_EQ(all.size(), HTTPCookieStorage::kMaxCookies);
  EXPECT_EQ(namesOf(all, "adder.test"), std::vector<std::string>{"a199"});
  EXPECT_EQ(namesOf(all, "d0.test").size(), HTTPCookieStorage::kMaxCookiesPerDomain);
  // The first cookie of the new domain pushed out the least recently used.
  auto d1 = namesOf(all, "d1.test");
  EXPECT_EQ(d1.size(), HTTPCookieStorage::kMaxCookiesPerDomain - 1);
  EXPECT_EQ(std::count(d1.begin(), d1.end(), "c0"), 0);
}

TEST(CookieDate, ReadsTheRfcGrammar) {
  struct Case {
    const char* text;
    std::optional<double> unix;
  };
  const Case cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},     // RFC 1123
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},    // RFC 850
      {"Sun Nov  6 08:49:37 1994", 784111777},          // asctime
      {"6 november 1994 8:49:37", 784111777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"31 Dec 69 23:59:59", 3155759999},               // two-digit years below 70 are 20xx
      {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600.0},
      {"Sat, 01 Jan 1600 00:00:00 GMT", std::nullopt},  // before 1601
      {"Wed, 30 Feb 2000 00:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 2001 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994", std::nullopt},               // no time
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = HTTPCookieStorage::parseCookieDate(c.text);
    if (!c.unix) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(*t + kUnixToReference, *c.unix) << c.text;
    }
  }
}

}  // namespace
