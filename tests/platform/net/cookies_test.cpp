#include "platform/net/cookies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/log_output.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/value.h"
#include "tests/support/temp_home.h"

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

// ---------------------------------------------------------------------------
// Cookies kept on disk: stores over a file in a temporary home, a clock the
// test moves, the platform's log lines captured.

// A home of its own inside a scratch directory, so that a test can see that
// nothing was written beside it.
class CookieFileTest : public CookieTest {
 protected:
  void SetUp() override {
    CookieTest::SetUp();
    ns::Sandbox::setHomeForTesting(home);
    dispatch::setLogOutputForTesting([this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    dispatch::setLogOutputForTesting(nullptr);
    ns::Sandbox::setHomeForTesting(std::nullopt);
    CookieTest::TearDown();
  }

  std::vector<std::string> log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  void clearLog() {
    std::lock_guard lock(logMutex_);
    log_.clear();
  }
  // A store over the home's cookie file, as a new run of the app makes it;
  // its own writes wait for synchronize() unless a delay is given.
  std::shared_ptr<HTTPCookieStorage> open(uint64_t writeDelayMs = 3'600'000) {
    return std::make_shared<HTTPCookieStorage>(file, writeDelayMs);
  }
  static std::vector<std::string> names(const std::vector<net::Cookie>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static void writeBytes(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // One file entry, every field right; tests change or remove some.
  ns::Ref<ns::Dictionary> entry(const char* name, double expiresIn = 3600) {
    return ns::dict({{"Name", ns::str(name)},
                     {"Value", ns::str("v")},
                     {"Domain", ns::str("example.com")},
                     {"Path", ns::str("/")},
                     {"Expires", ns::num(now_ + expiresIn)},
                     {"Created", ns::num(now_ - 10)},
                     {"LastUsed", ns::num(now_ - 5)},
                     {"Secure", ns::boolean(false)},
                     {"HttpOnly", ns::boolean(false)},
                     {"HostOnly", ns::boolean(true)}});
  }
  void writeFile(std::vector<rt::Id> entries, rt::Id version = ns::num(1)) {
    auto root = ns::dict({{"Version", version}, {"Cookies", ns::Array::make(std::move(entries))}});
    auto data = ns::PropertyListSerialization::dataWithPropertyList(root, ns::PropertyListFormat::Binary);
    ASSERT_TRUE(data);
    writeBytes(file, std::string_view(reinterpret_cast<const char*>(data->bytes().data()), data->bytes().size()));
  }

  TempDir scratch_{"zolvan-cookies"};
  const std::string home = scratch_ / "home";
  const std::string file = home + "/Library/Cookies/Cookies.plist";
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(CookieFileTest, TheFileIsInTheHomesLibrary) { EXPECT_EQ(HTTPCookieStorage::fileInHome(), file); }

// Cookies set in one run, read by the next one over the same file a minute
// later: those with an expiry still ahead come back as they were, and no
// other.
TEST_F(CookieFileTest, CookiesWithAnExpiryOutliveTheRun) {
  auto site = url("https://www.example.com/shop/cart");
  struct Case {
    std::vector<const char*> lines;  // set in this order in the first run
    bool kept;
  };
  const Case cases[] = {
      {{"long=1; Max-Age=86400"}, true},
      {{"dated=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT"}, true},
      {{"flags=1; Max-Age=86400; Secure; HttpOnly; Domain=example.com; Path=/shop"}, true},
      {{"session=1"}, false},
      {{"soon=1; Max-Age=60"}, false},  // expires before the next run
      {{"past=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT"}, false},
      {{"deleted=1; Max-Age=3600", "deleted=1; Max-Age=0"}, false},
      {{"downgraded=1; Max-Age=3600", "downgraded=2"}, false},  // now a session cookie
      {{"upgraded=1", "upgraded=2; Max-Age=3600"}, true},
  };
  std::vector<net::Cookie> expected;
  {
    auto first = open();
    for (const auto& c : cases)
      for (const char* line : c.lines) first->setCookieFromHeaderLine(line, *site);
    for (const auto& c : first->cookies()) {
      bool kept = std::any_of(std::begin(cases), std::end(cases),
                              [&](const Case& k) { return k.kept && std::string(k.lines[0]).starts_with(c.name + "="); });
      if (kept) expected.push_back(c);
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(*expected[1].expiresDate + kUnixToReference, 4116219494.0);  // 2100-06-09 10:18:14
  }  // the first run ends: its store writes what is pending as it goes

  advance(61);
  auto next = open();
  EXPECT_EQ(next->cookies(), expected);  // values, expiries, flags, creation and last use
  EXPECT_EQ(next->cookieHeaderForURL(*site), "long=1; dated=1; flags=1; upgraded=2");
  EXPECT_EQ(next->documentCookieForURL(*site), "long=1; dated=1; upgraded=2");
  EXPECT_EQ(next->cookieHeaderForURL(*url("http://www.example.com/shop/")), "long=1; dated=1; upgraded=2");
  EXPECT_EQ(next->cookieHeaderForURL(*url("https://example.com/shop")), "flags=1");
  // A cookie set now comes after the ones read back.
  next->setCookieFromHeaderLine("later=1; Max-Age=60", *site);
  EXPECT_EQ(next->cookieHeaderForURL(*site), "long=1; dated=1; flags=1; upgraded=2; later=1");
  EXPECT_EQ(log(), std::vector<std::string>{});
}

// Requests read and set cookies all the time: nothing of that writes the
// file by itself; one write later takes every change.
TEST_F(CookieFileTest, ChangesAreWrittenTogetherAndOnlyWhenKeptCookiesChange) {
  auto site = url("http://example.com/");
  auto store = open();
  for (int i = 0; i < 500; ++i) {
    store->setCookieFromHeaderLine("n" + std::to_string(i % 40) + "=" + std::to_string(i) + "; Max-Age=3600", *site);
    store->cookieHeaderForURL(*site);
  }
  EXPECT_EQ(store->writeCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(store->writeCount(), 1u);
  EXPECT_EQ(open()->cookies().size(), 40u);

  // Reads, session cookies and refused lines leave the file as it is.
  store->cookieHeaderForURL(*site);
  store->setCookieFromHeaderLine("session=1", *site);
  store->setCookieFromHeaderLine("session=2", *site);
  store->setCookieFromHeaderLine("session=2; Max-Age=0", *site);
  store->setCookieFromHeaderLine("n0=x; Domain=example.org; Max-Age=60", *site);
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(store->writeCount(), 1u);

  // Deleting a kept cookie, or all of them, is written.
  store->deleteCookie("n0", "example.com", "/");
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(store->writeCount(), 2u);
  EXPECT_EQ(open()->cookies().size(), 39u);
  store->removeAllCookies();
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(open()->cookies().size(), 0u);
}

// Without synchronize(), the write comes by itself soon after a change.
TEST_F(CookieFileTest, APendingWriteComesByItself) {
  auto store = open(10);
  store->setCookieFromHeaderLine("a=1; Max-Age=3600", *url("http://example.com/"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store->writeCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(store->writeCount(), 1u);
  EXPECT_EQ(names(open()->cookies()), std::vector<std::string>{"a"});
}

// Loaders set cookies on several threads while the file is written behind
// them: every change ends up in the file.
TEST_F(CookieFileTest, ChangesFromSeveralThreadsAllReachTheFile) {
  auto store = open(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      auto site = url(("http://host" + std::to_string(t) + ".example.com/").c_str());
      for (int i = 0; i < 200; ++i) {
        store->setCookieFromHeaderLine("c" + std::to_string(i % 25) + "=" + std::to_string(i) + "; Max-Age=3600", *site);
        store->cookieHeaderForURL(*site);
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(store->synchronize());
  auto next = open();
  EXPECT_EQ(next->cookies().size(), 100u);
  EXPECT_NE(next->cookieHeaderForURL(*url("http://host2.example.com/")).find("c24=199"), std::string::npos);
}

// The file is private and is all that is written: nothing beside the home,
// no temporary left.
TEST_F(CookieFileTest, TheFileAndItsDirectoryArePrivate) {
  std::filesystem::create_directories(home + "/Library/Cookies");
  ::chmod((home + "/Library/Cookies").c_str(), 0755);  // made by someone else
  mode_t old = ::umask(0);
  auto store = open();
  store->setCookieFromHeaderLine("a=1; Max-Age=3600", *url("http://example.com/"));
  bool written = store->synchronize();
  ::umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(home + "/Library/Cookies"), 0700u);

  std::vector<std::string> beside, inside;
  for (const auto& e : std::filesystem::directory_iterator(scratch_.path())) beside.push_back(e.path().filename());
  for (const auto& e : std::filesystem::recursive_directory_iterator(home))
    if (!e.is_directory()) inside.push_back(e.path().string());
  EXPECT_EQ(beside, std::vector<std::string>{"home"});
  EXPECT_EQ(inside, std::vector<std::string>{file});
}

TEST_F(CookieFileTest, TheDirectoryIsMadePrivateWhenMissing) {
  auto store = open();
  store->setCookieFromHeaderLine("a=1; Max-Age=3600", *url("http://example.com/"));
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(modeOf(home + "/Library/Cookies"), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
}

// A file that cannot be read as the store's own gives no cookies and one log
// line, and is replaced by the next write.
TEST_F(CookieFileTest, ADamagedFileGivesNoCookiesAndOneLogLine) {
  std::string valid;
  {
    auto store = open();
    store->setCookieFromHeaderLine("a=1; Max-Age=3600", *url("http://example.com/"));
    ASSERT_TRUE(store->synchronize());
    std::ifstream in(file, std::ios::binary);
    valid.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto plist = [](const rt::Id& root) {
    auto data = ns::PropertyListSerialization::dataWithPropertyList(root, ns::PropertyListFormat::Binary);
    return std::string(reinterpret_cast<const char*>(data->bytes().data()), data->bytes().size());
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "not a property list at all\n"},
      {"cut short", valid.substr(0, valid.size() / 2)},
      {"bytes flipped", [&] {
         std::string b = valid;
         for (size_t i = 8; i < b.size(); i += 7) b[i] = static_cast<char>(~b[i]);
         return b;
       }()},
      {"array root", plist(ns::array({ns::str("x")}))},
      {"another version", plist(ns::dict({{"Version", ns::num(2)}, {"Cookies", ns::array({})}}))},
      {"no list", plist(ns::dict({{"Version", ns::num(1)}, {"Cookies", ns::str("x")}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(file, c.bytes);
    clearLog();
    auto store = open();
    EXPECT_EQ(store->cookies().size(), 0u);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_NE(log()[0].find("NSHTTPCookieStorage: "), std::string::npos) << log()[0];
    EXPECT_NE(log()[0].find(file), std::string::npos) << log()[0];
    // The next write replaces it.
    store->setCookieFromHeaderLine("b=1; Max-Age=3600", *url("http://example.com/"));
    ASSERT_TRUE(store->synchronize());
    EXPECT_EQ(names(open()->cookies()), std::vector<std::string>{"b"});
    EXPECT_EQ(log().size(), 1u);
  }
}

TEST_F(CookieFileTest, AFileThatCannotBeReadOrWrittenIsLoggedNotFatal) {
  std::filesystem::create_directories(file);  // a directory where the file goes
  auto store = open();
  EXPECT_EQ(store->cookies().size(), 0u);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_NE(log()[0].find("cannot read " + file), std::string::npos) << log()[0];

  // Failed writes are said once, and the cookies stay in memory.
  auto site = url("http://example.com/");
  store->setCookieFromHeaderLine("a=1; Max-Age=3600", *site);
  EXPECT_FALSE(store->synchronize());
  store->setCookieFromHeaderLine("b=1; Max-Age=3600", *site);
  EXPECT_FALSE(store->synchronize());
  EXPECT_EQ(store->cookieHeaderForURL(*site), "a=1; b=1");
  ASSERT_EQ(log().size(), 2u);
  EXPECT_NE(log()[1].find("cannot write " + file), std::string::npos) << log()[1];
  // Once the way is free, the pending changes are written.
  std::filesystem::remove(file);
  EXPECT_TRUE(store->synchronize());
  EXPECT_EQ(names(open()->cookies()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store->writeCount(), 1u);
}

// Entries no Set-Cookie line could have made are left out, with one line;
// the others are kept, within the store's limits.
TEST_F(CookieFileTest, EntriesThatAreNoCookieAreLeftOut) {
  auto without = [&](const char* name, const char* key) {
    auto e = entry(name);
    e->removeObjectForKey(key);
    return e;
  };
  auto with = [&](const char* name, const char* key, rt::Id value) {
    auto e = entry(name);
    e->setObject(value, key);
    return e;
  };
  writeFile({
      entry("good"),
      entry("expired", -1),  // expired since it was written: gone without a word
      without("noexpiry", "Expires"),  // a session cookie is never written
      without("noflags", "HttpOnly"),
      with("", "Name", ns::str("")),
      with("inject", "Value", ns::str("v; admin=1")),
      with("newline", "Value", ns::str("v\r\nX: 1")),
      with("eq=x", "Name", ns::str("eq=x")),
      with("dot", "Domain", ns::str(".example.com")),
      with("upper", "Domain", ns::str("Example.com")),
      with("relpath", "Path", ns::str("shop")),
      with("textdate", "Expires", ns::str("tomorrow")),
      with("boolflag", "Secure", ns::num(1)),
      with("nan", "Expires", ns::num(std::numeric_limits<double>::quiet_NaN())),
      with("big", "Value", ns::str(std::string(HTTPCookieStorage::kMaxCookieBytes, 'x'))),
      entry("good"),  // twice
      ns::str("not an entry"),
  });
  auto store = open();
  EXPECT_EQ(names(store->cookies()), std::vector<std::string>{"good"});
  ASSERT_EQ(log().size(), 1u);
  EXPECT_NE(log()[0].find("15 entries of " + file), std::string::npos) << log()[0];
  // The store writes the file again without them.
  EXPECT_EQ(store->writeCount(), 0u);
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(store->writeCount(), 1u);
  clearLog();
  EXPECT_EQ(names(open()->cookies()), std::vector<std::string>{"good"});
  EXPECT_EQ(log(), std::vector<std::string>{});
}

TEST_F(CookieFileTest, AFileBeyondTheLimitsKeepsTheMostRecentlyUsed) {
  std::vector<rt::Id> entries;
  for (size_t i = 0; i < HTTPCookieStorage::kMaxCookiesPerDomain + 5; ++i) {
    auto e = entry(("c" + std::to_string(i)).c_str());
    e->setObject(ns::num(now_ - 1000 + static_cast<double>(i)), "LastUsed");
    entries.push_back(e);
  }
  writeFile(std::move(entries));
  auto kept = names(open()->cookies());
  ASSERT_EQ(kept.size(), HTTPCookieStorage::kMaxCookiesPerDomain);
  EXPECT_EQ(kept.front(), "c5");
  EXPECT_EQ(kept.back(), "c54");
}

// A store given a file keeps what it holds in memory (which wins) and adds
// the file's cookies; an empty path takes it back to memory only.
TEST_F(CookieFileTest, KeepingAStoreInAFileAddsTheFilesCookies) {
  writeFile({entry("both"), entry("fileonly")});
  auto site = url("http://example.com/");
  auto store = std::make_shared<HTTPCookieStorage>();
  store->setCookieFromHeaderLine("both=memory; Max-Age=60", *site);
  store->setCookieFromHeaderLine("session=1", *site);
  store->keepInFile(file, 3'600'000);
  EXPECT_EQ(store->path(), file);
  // The file's cookie was made before those in memory: it comes first.
  EXPECT_EQ(store->cookieHeaderForURL(*site), "fileonly=v; both=memory; session=1");
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(open()->cookieHeaderForURL(*site), "fileonly=v; both=memory");

  store->keepInFile("");
  EXPECT_EQ(store->path(), "");
  store->setCookieFromHeaderLine("after=1; Max-Age=60", *site);
  EXPECT_TRUE(store->synchronize());
  EXPECT_EQ(open()->cookieHeaderForURL(*site), "fileonly=v; both=memory");
}

// The app's start-up call: the shared store reads and writes the home's
// file; the shared store goes back to memory only after the test.
TEST_F(CookieFileTest, TheSharedStoreIsKeptInTheHome) {
  writeFile({entry("earlier")});
  auto shared = HTTPCookieStorage::sharedHTTPCookieStorage();
  shared->removeAllCookies();
  HTTPCookieStorage::keepSharedCookiesInHome();
  EXPECT_EQ(shared->path(), file);
  auto site = url("http://example.com/");
  shared->setCookieFromHeaderLine("now=1; Max-Age=60", *site);
  EXPECT_TRUE(shared->synchronize());
  EXPECT_EQ(open()->cookieHeaderForURL(*site), "earlier=v; now=1");
  shared->keepInFile("");
  shared->removeAllCookies();
}

}  // namespace
