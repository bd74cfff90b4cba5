// The native XMLHttpRequest against a loopback site: the page's calls go to
// the dispatcher through the runtime, as the bridge sends them, from a web
// view on the fake engine, which records what the page is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brivel/cache/HYDataValidCache.h"
#include "brivel/webview/HYWebView.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/curl_loader.h"
#include "platform/net/in_flight.h"
#include "tests/support/fake_engine.h"
#include "tests/support/log_capture.h"
#include "tests/brivel/xhr/xhr_site.h"

using xhrtest::XhrSite;

namespace {

constexpr double kStart = 800000000;  // seconds since 2001, a fixed "now"
constexpr const char* kSetProperties = "XMLHttpRequest.setProperties(";
constexpr const char* kDeleteObject = "XMLHttpRequest.deleteObject(";

// What the page heard: "props" with the properties, or "delete" with the id.
struct Heard {
  std::string kind;
  rt::Ref<ns::Dictionary> props;
  std::string id;

  std::string text(const char* key) const {
    rt::Id v = props ? props->objectForKey(key) : nullptr;
    return v ? ns::describe(v) : "<none>";
  }
  int readyState() const {
    auto n = props ? ns::as<ns::Number>(props->objectForKey("readyState")) : nullptr;
    return n ? n->intValue() : -1;
  }
};

class XHRTest : public TempHomeLogTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ns::Date::setClockForTesting([this] { return now; });
    HYDataValidCache::resetDefaultCacheForTesting();
    ASSERT_TRUE(site.ok());
    dispatcher = std::make_shared<HYXMLHttpRequestDispatcher>();
    view = makeView();
  }
  void TearDown() override {
    EXPECT_EQ(offMainThread, 0) << "a script reached the page off the main thread";
    site.release();
    HYDataValidCache::resetDefaultCacheForTesting();
    ns::Date::setClockForTesting(nullptr);
    TempHomeTest::TearDown();
  }

  rt::Ref<HYWebView> makeView() {
    auto v = HYWebView::make(rt::Rect{{0, 0}, {320, 480}});
    v->setEngineFactory(web::FakeEngine::factory());
    engineOf(v).setAnswerer([this](std::string_view) -> std::optional<std::string> {
      if (!dispatch::RunLoop::isMainThread()) ++offMainThread;
      return std::nullopt;
    });
    return v;
  }
  static web::FakeEngine& engineOf(const rt::Ref<HYWebView>& v) { return static_cast<web::FakeEngine&>(v->engine()); }

  // A page call as the bridge makes it: "<method>:argList:" on the object.
  void call(const rt::Ref<HYWebView>& v, const std::string& method, const std::string& argsJSON) {
    auto args = HYClassParser::convertToArgList(ns::JSON::parse(argsJSON));
    ASSERT_TRUE(args) << argsJSON;
    rt::send(dispatcher, method + ":argList:", {rt::Value(rt::Id(v)), rt::Value(rt::Id(args))});
  }
  void call(const std::string& method, const std::string& argsJSON) { call(view, method, argsJSON); }
  // open (with the loopback site as the page's location) and the headers.
  void open(int id, const std::string& method, const std::string& url,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    call("open", ns::JSON::write(ns::dict({{"id", ns::num(id)},
                                           {"method", ns::str(method)},
                                           {"url", ns::str(url)},
                                           {"scheme", ns::str("http:")},
                                           {"host", ns::str("127.0.0.1")},
                                           {"port", ns::str(std::to_string(site.port()))},
                                           {"href", ns::str(site.url("/page.html"))}}))
                         .value());
    for (const auto& [name, value] : headers) {
      call("setRequestHeader", ns::JSON::write(ns::dict({{"id", ns::num(id)},
                                                         {"headerName", ns::str(name)},
                                                         {"headerValue", ns::str(value)}}))
                                   .value());
    }
  }
  void send(int id) { call("send", "{\"id\":" + std::to_string(id) + "}"); }

  std::vector<Heard> heard(const rt::Ref<HYWebView>& v) {
    std::vector<Heard> out;
    for (const std::string& script : engineOf(v).evaluatedScripts()) {
      if (script.rfind(kSetProperties, 0) == 0) {
        std::string json = script.substr(std::string(kSetProperties).size());
        json.pop_back();
        out.push_back({"props", ns::as<ns::Dictionary>(ns::JSON::parse(json)), ""});
      } else if (script.rfind(kDeleteObject, 0) == 0) {
        std::string id = script.substr(std::string(kDeleteObject).size());
        id.pop_back();
        out.push_back({"delete", nullptr, id});
      }
    }
    return out;
  }
  std::vector<Heard> heard() { return heard(view); }
  // Runs the main run loop until the page has heard `count` things.
  bool waitHeard(size_t count, const rt::Ref<HYWebView>& v = nullptr) {
    const auto& target = v ? v : view;
    return dispatch::RunLoop::main().runUntil([&] { return heard(target).size() >= count; }, 10000);
  }
  // The final answer of one GET with the given headers, through the network
  // or the cache.
  Heard fetch(int id, const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    size_t before = heard().size();
    open(id, "GET", path, headers);
    send(id);
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil(
        [&] {
          auto h = heard();
          for (size_t i = before; i < h.size(); ++i)
            if (h[i].kind == "props" && h[i].readyState() == 4) return true;
          return false;
        },
        10000));
    auto h = heard();
    for (size_t i = before; i < h.size(); ++i)
      if (h[i].kind == "props" && h[i].readyState() == 4) return h[i];
    return {};
  }
  // Whether the page heard the final answer of a request, or its end.
  bool ended(int id) {
    const std::string key = std::to_string(id);
    for (const Heard& h : heard()) {
      if ((h.kind == "props" && h.readyState() == 4 && h.text("id") == key) || (h.kind == "delete" && h.id == key))
        return true;
    }
    return false;
  }
  static rt::Ref<ns::Dictionary> echoOf(const Heard& h) {
    return ns::as<ns::Dictionary>(ns::JSON::parse(h.text("responseText")));
  }

  double now = kStart;
  int offMainThread = 0;
  XhrSite site;
  rt::Ref<HYXMLHttpRequestDispatcher> dispatcher;
  rt::Ref<HYWebView> view;
};

}  // namespace

TEST_F(XHRTest, AGetHearsItsHeadersThenItsBodyThenTheEnd) {
  open(1, "get", "/text");  // any case, sent as GET
  send(1);
  ASSERT_TRUE(waitHeard(3));
  auto h = heard();
  ASSERT_EQ(h.size(), 3u);
  ASSERT_EQ(h[0].kind, "props");
  EXPECT_EQ(h[0].text("id"), "1");
  EXPECT_TRUE(ns::as<ns::String>(h[0].props->objectForKey("id")));  // as text
  EXPECT_EQ(h[0].readyState(), 2);
  EXPECT_EQ(h[0].text("status"), "200");
  EXPECT_EQ(h[0].text("statusText"), "OK");
  auto headers = ns::as<ns::Dictionary>(h[0].props->objectForKey("headers"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(ns::textOf(headers->objectForKey("Content-Type")), "text/plain; charset=utf-8");
  EXPECT_EQ(h[1].readyState(), 4);
  EXPECT_EQ(h[1].text("status"), "200");
  EXPECT_EQ(h[1].text("responseText"), "hello");
  EXPECT_EQ(h[2].kind, "delete");
  EXPECT_EQ(h[2].id, "1");
  EXPECT_EQ(dispatcher->requestCount(), 0u);
  EXPECT_EQ(site.hits("/text"), 1);

  // Freed: later calls with its id do nothing.
  send(1);
  dispatch::RunLoop::main().runFor(50);
  EXPECT_EQ(heard().size(), 3u);
}

TEST_F(XHRTest, RequestsCarryTheirMethodBodyAndHeaders) {
  open(1, "POST", "/echo", {{"X-One", "1"}});
  call("setRequestHeader", R"({"id":1,"headerName":"X-One","headerValue":42})");  // a number, replacing
  call("send", R"({"id":1,"data":"name=a&b=中"})");
  Heard post;
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return heard().size() == 3; }, 10000));
  post = heard()[1];
  auto echo = echoOf(post);
  ASSERT_TRUE(echo);
  EXPECT_EQ(ns::textOf(echo->objectForKey("method")), "POST");
  EXPECT_EQ(ns::textOf(echo->objectForKey("body")), "name=a&b=中");
  EXPECT_EQ(ns::textOf(echo->objectForKey("x")), "42");
  // Without "useragent" the user agent is "iOS"; no referrer or cookie unless given.
  EXPECT_EQ(ns::textOf(echo->objectForKey("userAgent")), "iOS");
  EXPECT_TRUE(ns::isNull(echo->objectForKey("referer")));

  call("open", ns::JSON::write(ns::dict({{"id", ns::num(2)},
                                         {"method", ns::str("GET")},
                                         {"url", ns::str(site.url("/echo"))},
                                         {"useragent", ns::str("Mozilla/5.0 page")},
                                         {"referer", ns::str(site.url("/page.html"))},
                                         {"cookie", ns::str("a=1; b=2")},
                                         {"scheme", ns::str("http:")},
                                         {"host", ns::str("127.0.0.1")},
                                         {"port", ns::str(std::to_string(site.port()))}}))
                       .value());
  send(2);
  ASSERT_TRUE(waitHeard(6));
  echo = echoOf(heard()[4]);
  ASSERT_TRUE(echo);
  EXPECT_EQ(ns::textOf(echo->objectForKey("method")), "GET");
  EXPECT_EQ(ns::textOf(echo->objectForKey("userAgent")), "Mozilla/5.0 page");
  EXPECT_EQ(ns::textOf(echo->objectForKey("referer")), site.url("/page.html"));
  EXPECT_EQ(ns::textOf(echo->objectForKey("cookie")), "a=1; b=2");
}

// The page's cookie text goes only to the page's own origin: the scheme (its
// colon removed), the host (any case) and the port (empty: the scheme's
// default) of the page's location against those of the request's URL.
TEST_F(XHRTest, ThePagesCookieTextGoesOnlyToThePagesOwnOrigin) {
  const std::string port = std::to_string(site.port());
  struct Case {
    const char* name;
    std::string scheme, host, pagePort, url;
    bool sent;
  };
  const Case cases[] = {
      {"same origin", "http:", "127.0.0.1", port, site.url("/echo"), true},
      {"relative URL", "http:", "127.0.0.1", port, "/echo", true},
      {"scheme in another case", "HTTP:", "127.0.0.1", port, site.url("/echo"), true},
      {"another port", "http:", "127.0.0.1", "1", site.url("/echo"), false},
      {"the default port", "http:", "127.0.0.1", "", site.url("/echo"), false},
      {"another scheme", "https:", "127.0.0.1", port, site.url("/echo"), false},
      {"another host", "http:", "page.test", port, site.url("/echo"), false},
      {"no page location", "", "", "", site.url("/echo"), false},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    auto args = ns::dict({{"id", ns::num(id)},
                          {"method", ns::str("GET")},
                          {"url", ns::str(c.url)},
                          {"cookie", ns::str("page=1")},
                          {"href", ns::str(site.url("/page.html"))}});
    if (!c.scheme.empty()) {
      args->setObject(ns::str(c.scheme), "scheme");
      args->setObject(ns::str(c.host), "host");
      args->setObject(ns::str(c.pagePort), "port");
    }
    size_t before = heard().size();
    call("open", ns::JSON::write(args).value());
    send(id);
    ASSERT_TRUE(waitHeard(before + 3));  // headers, the answer, the end
    auto echo = echoOf(heard()[before + 1]);
    ASSERT_TRUE(echo);
    std::string cookie = ns::textOf(echo->objectForKey("cookie")).value_or("");
    EXPECT_EQ(cookie.find("page=1") != std::string::npos, c.sent) << cookie;
  }
}

TEST_F(XHRTest, RelativeURLsAreTakenFromTheRootOfThePagesHost) {
  struct Case {
    const char* url;
    const char* port;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"api/list", "", "http://app.test/api/list"},
      {"api/list?x=1", "8080", "http://app.test:8080/api/list?x=1"},
      {"/api/list", "8080", "http://app.test:8080/api/list"},
      {"//cdn.test/lib.js", "8080", "http://cdn.test/lib.js"},  // the page's scheme only
      {"https://other.test/a?b", "8080", "https://other.test/a?b"},
      {"?q=1", "", "http://app.test/?q=1"},  // an empty path is one empty segment
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ++id;
    call("open", ns::JSON::write(ns::dict({{"id", ns::num(id)},
                                           {"method", ns::str("GET")},
                                           {"url", ns::str(c.url)},
                                           {"scheme", ns::str("http:")},
                                           {"host", ns::str("app.test")},
                                           {"port", ns::str(c.port)},
                                           {"href", ns::str("http://app.test/dir/page.html")}}))
                         .value());
    auto args = HYClassParser::convertToArgList(ns::JSON::parse("{\"id\":" + std::to_string(id) + "}"));
    auto request = dispatcher->getXHR(view, args);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->absoluteURL(), c.expected);
  }

  // Through the network: the page's host and port with the path from the root.
  Heard h = fetch(100, "echo?from=relative");
  auto echo = echoOf(h);
  ASSERT_TRUE(echo);
  EXPECT_EQ(ns::textOf(echo->objectForKey("path")), "/echo");
  EXPECT_EQ(ns::textOf(echo->objectForKey("query")), "from=relative");
}

TEST_F(XHRTest, MethodsOtherThanGetPostAndHeadAreRefusedWith405) {
  const std::vector<std::string> opens = {
      R"({"id":1,"method":"PUT","url":"/text"})",
      R"({"id":2,"url":"/text"})",               // no method
      R"({"id":3,"method":null,"url":"/text"})",  // the null object
  };
  for (size_t i = 0; i < opens.size(); ++i) {
    SCOPED_TRACE(opens[i]);
    size_t before = heard().size();
    call("open", opens[i]);
    auto h = heard();
    ASSERT_EQ(h.size(), before + 2);
    EXPECT_EQ(h[before].kind, "props");
    // The refusal names the request by number.
    EXPECT_TRUE(ns::as<ns::Number>(h[before].props->objectForKey("id")));
    EXPECT_EQ(h[before].text("id"), std::to_string(i + 1));
    EXPECT_EQ(h[before].readyState(), 4);
    EXPECT_EQ(h[before].text("status"), "405");
    EXPECT_EQ(h[before].text("statusText"), "Method Not Allowed");
    EXPECT_EQ(h[before].props->count(), 4u);
    EXPECT_EQ(h[before + 1].kind, "delete");
    EXPECT_EQ(h[before + 1].id, std::to_string(i + 1));
    // A later send does nothing.
    send(static_cast<int>(i + 1));
  }
  dispatch::RunLoop::main().runFor(50);
  EXPECT_EQ(heard().size(), 6u);
  EXPECT_EQ(site.total(), 0);
  EXPECT_EQ(dispatcher->requestCount(), 0u);
}

TEST_F(XHRTest, BodiesAreDecodedWithTheCharsetInForce) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文
  const std::string utf8 = "中文";
  struct Case {
    const char* name;
    const char* contentType;
    std::string bytes;
    const char* overrideMime;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"gbk", "text/html; charset=GBK", gbk, nullptr, utf8},
      {"quoted", "text/html; Charset = \"gbk\"", gbk, nullptr, utf8},
      {"plain", "text/plain", utf8, nullptr, utf8},
      {"undecodable", "text/plain", "\xFF\xFE\xFD", nullptr, std::nullopt},
      {"unknown", "text/plain; charset=x-no-such-set", "abc", nullptr, std::nullopt},
      {"override", "text/plain", gbk, "text/plain; charset=gbk", utf8},
      {"replaced", "text/plain; charset=utf-8", utf8, "text/plain; charset=gbk", utf8},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.setFixed(c.name, c.contentType, c.bytes);
    ++id;
    open(id, "GET", std::string("/fixed/") + c.name);
    if (c.overrideMime) {
      call("overrideMimeType",
           ns::JSON::write(ns::dict({{"id", ns::num(id)}, {"mimetype", ns::str(c.overrideMime)}})).value());
    }
    size_t before = heard().size();
    send(id);
    ASSERT_TRUE(waitHeard(before + 3));
    Heard done = heard()[before + 1];
    EXPECT_EQ(done.readyState(), 4);
    rt::Id text = done.props->objectForKey("responseText");
    EXPECT_EQ(ns::textOf(text), c.expected);
  }

  // An override given before open (after create) holds for the response,
  // and a later one without a charset changes nothing.
  site.setFixed("early", "text/plain", gbk);
  call("create", R"({"id":50})");
  call("overrideMimeType", R"({"id":50,"mimetype":"text/plain; charset=gbk"})");
  open(50, "GET", "/fixed/early");
  call("overrideMimeType", R"({"id":50,"mimetype":"text/plain"})");
  size_t before = heard().size();
  send(50);
  ASSERT_TRUE(waitHeard(before + 3));
  EXPECT_EQ(ns::textOf(heard()[before + 1].props->objectForKey("responseText")), utf8);
}

TEST_F(XHRTest, AGetWithCacheTimeIsAnsweredFromTheCacheUntilItExpires) {
  const std::vector<std::pair<std::string, std::string>> cached = {{"cache-time", "60"}};
  Heard first = fetch(1, "/text", cached);
  EXPECT_EQ(first.text("responseText"), "hello");
  EXPECT_EQ(site.hits("/text"), 1);
  EXPECT_EQ(heard().back().kind, "delete");

  // Under a new id, with other headers, 50 seconds later: from the cache,
  // the id as a number, and no deleteObject.
  now = kStart + 50;
  size_t before = heard().size();
  open(2, "GET", "/text", {{"cache-time", "1"}, {"X-Other", "yes"}});
  send(2);
  auto h = heard();
  ASSERT_EQ(h.size(), before + 1);
  EXPECT_EQ(h[before].readyState(), 4);
  EXPECT_EQ(h[before].text("responseText"), "hello");
  EXPECT_TRUE(ns::as<ns::Number>(h[before].props->objectForKey("id")));
  EXPECT_EQ(h[before].text("id"), "2");
  EXPECT_EQ(site.hits("/text"), 1);
  EXPECT_EQ(dispatcher->requestCount(), 0u);

  // The cached answer did not renew the entry: 61 seconds after the first.
  now = kStart + 61;
  fetch(3, "/text", cached);
  EXPECT_EQ(site.hits("/text"), 2);
  // Without "cache-time" the network is asked every time.
  fetch(4, "/text");
  EXPECT_EQ(site.hits("/text"), 3);
}

TEST_F(XHRTest, OnlyGetsWithAPositiveCacheTimeAreCachedWhateverTheirStatus) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    const char* cacheTime;
    bool cached;
  };
  const std::vector<Case> cases = {
      {"error status", "GET", "/status/500", "60", true},
      {"post", "POST", "/echo", "60", false},
      {"zero", "GET", "/status/201", "0", false},
      {"not a number", "GET", "/status/202", "soon", false},
      {"negative", "GET", "/status/203", "-5", false},
      {"beyond a double", "GET", "/status/206", "1e400", true},  // reads as infinity: kept for good
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      ++id;
      open(id, c.method, c.path, {{"cache-time", c.cacheTime}});
      send(id);
      ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return ended(id); }, 10000));
    }
    EXPECT_EQ(site.hits(c.path), c.cached ? 1 : 2);
  }
  auto stored = ns::as<ns::Dictionary>(HYDataValidCache::defaultCache()->getCache(site.url("/status/500")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(ns::describe(stored->objectForKey("status")), "500");
  EXPECT_EQ(ns::textOf(stored->objectForKey("responseText")), "status 500");
}

TEST_F(XHRTest, AbortedRequestsHearNothingMoreAndStayInTheTableUntilACreateReplacesThem) {
  auto request = [&](int id) {
    return dispatcher->getXHR(view, HYClassParser::convertToArgList(ns::dict({{"id", ns::num(id)}})));
  };
  open(1, "GET", "/slow");
  send(1);
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return site.hits("/slow") == 1; }, 10000));
  auto aborted = request(1);
  ASSERT_TRUE(aborted && aborted->hasConnection());
  call("abort", R"({"id":1})");
  // Kept under its key, aborted and without a connection.
  EXPECT_EQ(dispatcher->requestCount(), 1u);
  EXPECT_EQ(request(1), aborted);
  EXPECT_TRUE(aborted->isAborted());
  EXPECT_FALSE(aborted->hasConnection());
  site.release();
  // A later request to the same place ends; the aborted one told nothing.
  Heard after = fetch(2, "/slow");
  EXPECT_EQ(after.text("responseText"), "slow");
  dispatch::RunLoop::main().runFor(50);
  for (const Heard& h : heard()) EXPECT_NE(h.kind == "delete" ? h.id : h.text("id"), "1");
  // Aborting again, or an unknown id, does nothing.
  call("abort", R"({"id":1})");
  call("abort", R"({"id":99})");
  EXPECT_EQ(request(1), aborted);
  // A create under its key replaces it.
  call("create", R"({"id":1})");
  ASSERT_TRUE(request(1));
  EXPECT_NE(request(1), aborted);
  EXPECT_EQ(dispatcher->requestCount(), 1u);
  // An aborted request that was never sent stays too.
  open(3, "GET", "/text");
  call("abort", R"({"id":3})");
  EXPECT_EQ(dispatcher->requestCount(), 2u);
  EXPECT_FALSE(request(3)->hasConnection());
}

TEST_F(XHRTest, ASecondOpenOrSendCancelsTheRequestInFlight) {
  // Open again with another URL while /slow runs: only the new URL answers,
  // and the old answer is never stored under the new URL.
  open(1, "GET", "/slow", {{"cache-time", "60"}});
  send(1);
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return site.hits("/slow") == 1; }, 10000));
  Heard reopened = fetch(1, "/text", {{"cache-time", "60"}});
  EXPECT_EQ(reopened.text("responseText"), "hello");
  site.release();
  Heard sent = fetch(2, "/slow");  // lets the first /slow end on the server
  EXPECT_EQ(sent.text("responseText"), "slow");
  dispatch::RunLoop::main().runFor(50);
  auto finals = [&](const std::string& id) {
    int n = 0;
    for (const Heard& h : heard())
      if (h.kind == "props" && h.readyState() == 4 && h.text("id") == id) ++n;
    return n;
  };
  EXPECT_EQ(finals("1"), 1);
  auto stored = ns::as<ns::Dictionary>(HYDataValidCache::defaultCache()->getCache(site.url("/text")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(ns::textOf(stored->objectForKey("responseText")), "hello");
  EXPECT_FALSE(HYDataValidCache::defaultCache()->hasCached(site.url("/slow")));

  // Two sends: the first connection ends, the page hears one answer.
  open(3, "GET", "/echo");
  send(3);
  send(3);
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return finals("3") == 1; }, 10000));
  dispatch::RunLoop::main().runFor(100);
  EXPECT_EQ(finals("3"), 1);
}

TEST_F(XHRTest, RefusedAndFailedRequestsEndWithDeleteObjectOnly) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<Case> cases = {
      {"closed port", "http://127.0.0.1:" + std::to_string(xhrtest::closedPort()) + "/x", {}},
      {"file URL", "file:///etc/hostname", {}},
      {"other scheme", "ftp://127.0.0.1/x", {}},
      {"not a URL", "http://bad host/", {}},
      {"line break in a value", "/echo", {{"X-One", "a\r\nInjected: 1"}}},
      {"line break in a name", "/echo", {{"X-One\r\nInjected", "1"}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    size_t before = heard().size();
    open(id, "GET", c.url, c.headers);
    send(id);
    ASSERT_TRUE(waitHeard(before + 1));
    auto h = heard();
    ASSERT_EQ(h.size(), before + 1);
    EXPECT_EQ(h[before].kind, "delete");
    EXPECT_EQ(h[before].id, std::to_string(id));
  }
  EXPECT_EQ(site.total(), 0);
  EXPECT_EQ(dispatcher->requestCount(), 0u);
  EXPECT_TRUE(logged(">>>>> "));
  EXPECT_TRUE(logged("request not sent"));
  // Header refusals with the page's own values: the user agent, referrer and
  // cookie (which a request to the page's own origin carries).
  for (const char* key : {"useragent", "referer", "cookie"}) {
    SCOPED_TRACE(key);
    ++id;
    size_t before = heard().size();
    call("open", ns::JSON::write(ns::dict({{"id", ns::num(id)},
                                           {"method", ns::str("GET")},
                                           {"url", ns::str(site.url("/echo"))},
                                           {"scheme", ns::str("http:")},
                                           {"host", ns::str("127.0.0.1")},
                                           {"port", ns::str(std::to_string(site.port()))},
                                           {key, ns::str("x\ny")}}))
                         .value());
    send(id);
    auto h = heard();
    ASSERT_EQ(h.size(), before + 1);
    EXPECT_EQ(h[before].kind, "delete");
  }
  EXPECT_EQ(site.total(), 0);
}

TEST_F(XHRTest, TheSameIdInTwoWebViewsNamesTwoRequests) {
  auto other = makeView();
  open(1, "GET", "/text");
  call(other, "open", ns::JSON::write(ns::dict({{"id", ns::num(1)},
                                                {"method", ns::str("GET")},
                                                {"url", ns::str(site.url("/echo"))}}))
                          .value());
  EXPECT_EQ(dispatcher->requestCount(), 2u);
  send(1);
  call(other, "send", R"({"id":"1"})");  // the id as text names the same request
  ASSERT_TRUE(waitHeard(3, view));
  ASSERT_TRUE(waitHeard(3, other));
  EXPECT_EQ(heard(view)[1].text("responseText"), "hello");
  ASSERT_TRUE(echoOf(heard(other)[1]));
  EXPECT_EQ(ns::textOf(echoOf(heard(other)[1])->objectForKey("path")), "/echo");
  EXPECT_EQ(site.total(), 2);
}

TEST_F(XHRTest, IdsThatAreNoIntegersAreIgnored) {
  for (const char* id : {R"x("1; alert(1)")x", "1.5", "true", "null", R"("")", R"({"a":1})"}) {
    SCOPED_TRACE(id);
    call("open", std::string("{\"id\":") + id + R"(,"method":"PUT","url":"/text"})");
    call("send", std::string("{\"id\":") + id + "}");
  }
  call("open", R"({"method":"PUT","url":"/text"})");
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(dispatcher->requestCount(), 0u);
  EXPECT_TRUE(logged("no integer"));
}

TEST_F(XHRTest, CreateReplacesTheRequestUnderItsKeyAndEndsItsConnection) {
  open(1, "GET", "/slow");
  send(1);
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return site.hits("/slow") == 1; }, 10000));
  auto created = rt::send(dispatcher, "create:argList:",
                          {rt::Value(rt::Id(view)),
                           rt::Value(rt::Id(HYClassParser::convertToArgList(ns::JSON::parse(R"({"id":1})"))))});
  EXPECT_TRUE(ns::as<HYXMLHttpRequest>(std::get<rt::Id>(created)));
  EXPECT_EQ(dispatcher->requestCount(), 1u);
  site.release();
  fetch(2, "/slow");
  dispatch::RunLoop::main().runFor(50);
  // The replaced request told nothing; the new one waits for its open.
  for (const Heard& h : heard()) EXPECT_NE(h.kind == "delete" ? h.id : h.text("id"), "1");
  EXPECT_EQ(dispatcher->requestCount(), 1u);
}

TEST_F(XHRTest, AHeaderValueThatIsNotUTF8ReachesThePageReadAsLatin1) {
  Heard done = fetch(1, "/latin1");
  EXPECT_EQ(done.text("responseText"), "l");
  auto h = heard();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].readyState(), 2);
  auto headers = ns::as<ns::Dictionary>(h[0].props->objectForKey("headers"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(ns::textOf(headers->objectForKey("X-Name")), "café");
}

TEST_F(XHRTest, CookiesBeingSetAreNotHandedToThePageNorCached) {
  Heard done = fetch(1, "/cookie", {{"cache-time", "60"}});
  auto h = heard();
  auto headers = ns::as<ns::Dictionary>(h[0].props->objectForKey("headers"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(ns::textOf(headers->objectForKey("X-Visible")), "yes");
  EXPECT_FALSE(headers->objectForKey("Set-Cookie"));
  auto stored = HYDataValidCache::defaultCache()->getCache(site.url("/cookie"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(ns::describe(stored).find("secret"), std::string::npos);
}

TEST_F(XHRTest, AHeadRequestEndsLeavesTheTableAndIsNeverCached) {
  for (int id : {1, 2}) {
    open(id, "head", "/text", {{"cache-time", "60"}});
    send(id);
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return ended(id); }, 10000));
    Heard last;
    for (const Heard& h : heard())
      if (h.kind == "props" && h.readyState() == 4 && h.text("id") == std::to_string(id)) last = h;
    EXPECT_EQ(last.text("status"), "200") << id;
    EXPECT_EQ(dispatcher->requestCount(), 0u);
  }
  EXPECT_EQ(site.hits("/text"), 2);  // the second went to the server too
  EXPECT_FALSE(HYDataValidCache::defaultCache()->hasCached(site.url("/text")));
}

// A released web view's requests leave the table and their connections end,
// except a GET in flight whose answer is to be cached: it runs to its end,
// its answer is stored (the next page asking is answered from the cache) and
// it leaves the table then, calling into no page.
TEST_F(XHRTest, AReleasedWebViewsRequestsEndButACacheableGetInFlightIsStillStored) {
  struct Case {
    const char* name;
    const char* path;
    bool sent;
    const char* cacheTime;  // nullptr: no header
    bool keptUntilAnswered;
  };
  const std::vector<Case> cases = {
      {"opened, never sent", "/slow", false, "60", false},
      {"in flight, no cache-time", "/slow", true, nullptr, false},
      {"in flight, cache-time 0", "/slow", true, "0", false},
      {"in flight, cache-time 60", "/slow", true, "60", true},
  };
  int id = 0;
  std::vector<std::weak_ptr<HYXMLHttpRequest>> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    auto gone = makeView();
    const int hitsBefore = site.hits(c.path);
    call(gone, "open", ns::JSON::write(ns::dict({{"id", ns::num(id)},
                                                 {"method", ns::str("GET")},
                                                 {"url", ns::str(site.url(c.path))}}))
                           .value());
    if (c.cacheTime) {
      call(gone, "setRequestHeader",
           ns::JSON::write(ns::dict({{"id", ns::num(id)},
                                     {"headerName", ns::str("cache-time")},
                                     {"headerValue", ns::str(c.cacheTime)}}))
               .value());
    }
    if (c.sent) {
      call(gone, "send", "{\"id\":" + std::to_string(id) + "}");
      ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return site.hits(c.path) == hitsBefore + 1; }, 30000));
    }
    std::weak_ptr<HYXMLHttpRequest> request =
        dispatcher->getXHR(gone, HYClassParser::convertToArgList(ns::JSON::parse("{\"id\":" + std::to_string(id) + "}")));
    ASSERT_FALSE(request.expired());
    const size_t countBefore = dispatcher->requestCount();
    gone.reset();
    EXPECT_EQ(dispatcher->requestCount(), countBefore - (c.keptUntilAnswered ? 0 : 1));
    EXPECT_EQ(request.expired(), !c.keptUntilAnswered);
    if (c.keptUntilAnswered) kept.push_back(request);
  }
  ASSERT_EQ(kept.size(), 1u);
  // The server answers: the kept request stores its answer and leaves the
  // table; the answers of the others were never asked for.
  site.release();
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return dispatcher->requestCount() == 0; }, 30000));
  EXPECT_TRUE(kept.front().expired());
  auto stored = ns::as<ns::Dictionary>(HYDataValidCache::defaultCache()->getCache(site.url("/slow")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(ns::textOf(stored->objectForKey("responseText")), "slow");
  // A page that asks again is answered from the cache, without the network.
  const int hits = site.hits("/slow");
  Heard again = fetch(20, site.url("/slow"), {{"cache-time", "60"}});
  EXPECT_EQ(again.text("responseText"), "slow");
  EXPECT_EQ(site.hits("/slow"), hits);
  // The live view's requests are untouched by another view's going.
  open(9, "GET", "/text");
  auto other = makeView();
  other.reset();
  EXPECT_EQ(dispatcher->requestCount(), 1u);
}

TEST_F(XHRTest, AnAnswerTheStoreCouldNotKeepIsNotReportedStored) {
  auto request = dispatcher->create(view, HYClassParser::convertToArgList(ns::JSON::parse(R"({"id":1})")));
  ASSERT_TRUE(request);
  auto stored = [&](const std::string& path) {
    request->open(std::string("GET"), site.url(path), "iOS", std::nullopt, std::nullopt);
    request->setRequestHeader("cache-time", "60");
    return dispatcher->writeCached(request, ns::dict({{"status", ns::num(200)}, {"responseText", ns::str("x")}}));
  };
  EXPECT_TRUE(stored("/text"));
  // The value file cannot be written: a directory stands in its place.
  auto cache = HYDataValidCache::defaultCache();
  std::filesystem::create_directories(cache->cacheFileNameWithKey(site.url("/echo")));
  EXPECT_FALSE(stored("/echo"));
  EXPECT_FALSE(cache->hasCached(site.url("/echo")));
  EXPECT_TRUE(cache->hasCached(site.url("/text")));
  // The index cannot be written: the answer would be gone after a restart.
  std::filesystem::remove(cache->getCfgPath());
  std::filesystem::create_directories(cache->getCfgPath());
  EXPECT_FALSE(stored("/slow"));
  std::filesystem::remove(cache->getCfgPath());
  EXPECT_TRUE(stored("/slow"));
}

// The body counts in the bytes all loads hold from the loader until the page
// has its answer, together with the copies made for the page; after the
// answer nothing is left counted.
TEST_F(XHRTest, AnAnswerCountsInTheBodyBudgetUntilThePageHasIt) {
  constexpr size_t kBody = 1 << 20;
  site.setFixed("large", "text/plain; charset=utf-8", std::string(kBody, 'x'));
  size_t countedAtTheAnswer = 0;
  engineOf(view).setAnswerer([&](std::string_view script) -> std::optional<std::string> {
    if (script.rfind(kSetProperties, 0) == 0 && script.find("\"readyState\":4") != std::string_view::npos)
      countedAtTheAnswer = net::InFlightBody::total();
    return std::nullopt;
  });
  Heard h = fetch(1, "/fixed/large");
  EXPECT_EQ(h.text("responseText").size(), kBody);
  // The body's share was let go once decoded; its text, the JSON form and
  // the page's copy are counted while the page is handed the answer.
  EXPECT_GE(countedAtTheAnswer, 3 * kBody);
  EXPECT_TRUE(dispatch::RunLoop::main().runUntil([] { return net::InFlightBody::total() == 0; }, 30000));
  EXPECT_EQ(net::InFlightBody::heldPastLoads(), 0u);
}

// Sends wait in the container, in order, before their connection starts
// (so that their time-out starts with it): while their host has as many
// connections running as the loader allows, and while the body budget is in
// use in full.
TEST_F(XHRTest, SendsWaitForTheirTurnBeforeTheirConnectionStarts) {
  constexpr int kSends = net::CurlLoader::kMaxConnectionsPerHost + 2;
  for (int id = 1; id <= kSends; ++id) {
    open(id, "GET", "/slow");
    send(id);
  }
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return site.hits("/slow") == kSends - 2; }, 30000));
  dispatch::RunLoop::main().runFor(100);
  EXPECT_EQ(site.hits("/slow"), kSends - 2);  // the last two wait
  site.release();
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] {
    for (int id = 1; id <= kSends; ++id)
      if (!ended(id)) return false;
    return true;
  }, 30000));
  EXPECT_EQ(site.hits("/slow"), kSends);

  // A full budget holds a send back until bytes go.
  ns::Settings::shared().setOverrideForTesting(net::kMaxBodyBytesInFlightSetting, ns::num(1 << 20));
  auto reader = std::make_shared<net::InFlightBody>();
  reader->addHeld(1 << 20);
  open(100, "GET", "/text");
  send(100);
  dispatch::RunLoop::main().runFor(100);
  EXPECT_EQ(site.hits("/text"), 0);
  reader.reset();
  EXPECT_EQ(fetch(101, "/text").text("responseText"), "hello");
  // The held-back send goes on once the bytes went; it may end just after
  // the later one, on a connection of its own.
  EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] { return ended(100); }, 30000));
  ns::Settings::shared().clearOverridesForTesting();
}
