// The WebKit engine's page resources through its proxy, seen from the
// page and from a loopback server: cross-origin reads follow the server's
// access-control answer (preflights included), each resource is fetched once
// per load, a frame's own navigations load through the host, and the app's
// evaluations are not placed at the page's URL.
#include <gtest/gtest.h>

#include "platform/net/cookies.h"
#include "platform/web/webkit/webkit_engine.h"
#include "tests/platform/web/web_test_support.h"
#include "tests/support/virtual_display.h"

namespace {

using webtest::pump;
using webtest::requestFor;

// A 1×1 PNG.
const unsigned char kPNG[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                              0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                              0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                              0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Each test gets two loopback servers, server_ as the page's own origin and other_ as the other
// origin, and one recording view; the servers log every request into own_ and others_ under
// mutex_, and the tests count lines of those logs.
class WebKitOriginTest : public ::testing::Test {
 protected:
  // Runs once for the suite: marks the main thread for the run loop, requires the virtual display
  // (an empty string means it is up), then initializes the engine, whose optional failure message
  // ends the suite.
  static void SetUpTestSuite() {
    dispatch::RunLoop::setMainThread();
    ASSERT_EQ(support::VirtualDisplay::ensure(), "");
    auto failure = web::WebKitEngine::initialize();
    ASSERT_FALSE(failure) << *failure;
  }
  void SetUp() override {
    // Both servers record "<method> <target> <Cookie header>" of every request.
    auto record = [this](webtest::LoopbackServer& server, std::vector<std::string>& into) {
      // Returning Unhandled lets routing go on, so every request is logged, routed or not; an
      // absent Cookie header gives an empty value, so such a line ends in a space, as in "OPTIONS
      // /deny/origin?case=11 ".
      server.http().set_pre_routing_handler([this, &into](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        into.push_back(req.method + " " + req.target + " " + req.get_header_value("Cookie"));
        return httplib::Server::HandlerResponse::Unhandled;
      });
    };
    // The routes must be set before start() below, and the view is made only once both servers are
    // up.
    record(server_, own_);
    record(other_, others_);
    // Serves whatever page_ holds when the request arrives, so each load() can show new HTML at
    // the same URL.
    server_.http().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page_, "text/html");
    });
    server_.http().Get("/frame.html", [](const httplib::Request& req, httplib::Response& res) {
      // ?link clicks its relative link once loaded, ?script sets location.
      std::string go = req.has_param("link")     ? "document.getElementById('l').click();"
                       : req.has_param("script") ? "location.href = 'next.html?by=script';"
                                                 : "";
      // The navigation runs from a zero timeout after onload, so it starts only once the frame has
      // finished loading; with neither parameter, go is empty and the timeout does nothing.
      res.set_content("<body><p id=f>in frame</p><a id=l href='next.html?by=link'>next</a>"
                      "<script>onload = function () { setTimeout(function () { " + go + " }, 0); };</script></body>",
                      "text/html");
    });
    server_.http().Get("/next.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<body><p id=n>next</p></body>", "text/html");
    });
    server_.http().Get("/slow.js", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the parser waits: the preload scanner runs
      res.set_content("var slow = 1;", "application/javascript");
    });
    server_.http().Get("/bad.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("function f() { try { null.x; } catch (e) { window.badStack = e.stack.split('\\n')[0]; } }"
                      " f();\nnoSuchFunction();", "application/javascript");
    });
    server_.http().Get("/later.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("var later = 1;", "application/javascript");
    });
    server_.http().Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("p { color: red; }", "text/css");
    });
    server_.http().Get("/img.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(reinterpret_cast<const char*>(kPNG), sizeof kPNG), "image/png");
    });
    // Reflects the request's Content-Type and body into element e, so a test can read from the
    // frame what the POST carried.
    server_.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<body><p id=e>" + req.get_header_value("Content-Type") + " " + req.body + "</p></body>",
                      "text/html");
    });
    server_.http().Get("/same", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("same", "text/plain");
    });
    // The other origin's answers: /allow/<how> with how "none" (no
    // access-control headers), "any" ("*") or "origin" (the page origin
    // and credentials); /deny refuses every preflight.
    auto answer = [](const httplib::Request& req, httplib::Response& res) {
      // The regex capture; any word but "any" or "origin", such as "none", adds no access-control
      // header.
      std::string how = req.matches[1];
      if (how == "any") res.set_header("Access-Control-Allow-Origin", "*");
      if (how == "origin") {
        res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
        res.set_header("Access-Control-Allow-Credentials", "true");
      }
      // The body names the method, as in "GET read" or "PUT read", so a case can tell which
      // request was answered.
      res.set_content(req.method + " read", "text/plain");
    };
    other_.http().Get(R"(/allow/(\w+))", answer);
    other_.http().Put(R"(/allow/(\w+))", answer);
    // /deny has a PUT route but its preflight below grants nothing, so the case expects the PUT
    // never to arrive.
    other_.http().Put(R"(/deny/(\w+))", answer);
    // Allows only PUT and the X-Test header, so a preflight for X-Other fails and its PUT is not
    // sent.
    other_.http().Options(R"(/allow/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      res.set_header("Access-Control-Allow-Methods", "PUT");
      res.set_header("Access-Control-Allow-Headers", "X-Test");
    });
    other_.http().Options(R"(/deny/(\w+))", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.start();
    other_.start();
    view_ = std::make_shared<webtest::RecordingWebView>();
    view_->setFrame(rt::Rect{{0, 0}, {375, 667}});
    view_->setEngineFactory(web::WebKitEngine::factory(web::WebKitEngine::Options{}));
    view_->setDelegate(delegate_);
  }
  // The cookie store is shared and outlives the view, so cookies set by one test are removed
  // before the next.
  void TearDown() override {
    view_.reset();
    net::HTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
  }

  // Counting from the current number of "finish" events, not from zero, lets a test call load()
  // several times; it returns false if no new finish arrives within the pump limit of 20000.
  bool load(const std::string& html) {
    page_ = html;
    size_t before = delegate_->count("finish");
    view_->loadRequest(requestFor(server_.url("/page")));
    return pump([&] { return delegate_->count("finish") > before; }, 20000);
  }
  std::string eval(const std::string& script) { return view_->stringByEvaluatingJavaScriptFromString(script); }
  // A prefix ending after the target and its space, such as "GET /allow/any?case=1 ", matches that
  // request whatever its cookie; adding "c=1" matches only requests that carried the cookie.
  size_t seen(const std::vector<std::string>& log, const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  // Returns a copy taken under the lock, so the caller can iterate while server threads keep
  // appending.
  std::vector<std::string> copy(const std::vector<std::string>& log) {
    std::lock_guard lock(mutex_);
    return log;
  }

  std::string page_;
  std::mutex mutex_;
  // Declared before the servers, so the logs and mutex_ are destroyed after the servers whose
  // handlers write to them.
  std::vector<std::string> own_, others_;
  webtest::LoopbackServer server_, other_;
  std::shared_ptr<webtest::RecordingDelegate> delegate_ = std::make_shared<webtest::RecordingDelegate>();
  std::shared_ptr<webtest::RecordingWebView> view_;
};

TEST_F(WebKitOriginTest, CrossOriginReadsFollowTheServersAccessControlAnswer) {
  // The cookie is set for server_'s root; the cases marked with cookies expect it on credentialed
  // requests to other_ as well.
  auto cookies = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  cookies->setCookieFromHeaderLine("c=1; Path=/", *net::URL::URLWithString(server_.url("/")));
  // Each helper stores the response text in r[k], or 'refused' when the request fails, so a case
  // waits until r[k] becomes a string.
  ASSERT_TRUE(load("<body><script>window.r = {};"
                   "function viaFetch(k, u, o) { fetch(u, o).then(function (x) { return x.text(); })"
                   "  .then(function (t) { r[k] = t; }, function (e) { r[k] = 'refused'; }); }"
                   "function viaXHR(k, u, credentials) { var x = new XMLHttpRequest(); x.open('GET', u);"
                   "  x.withCredentials = credentials; x.onload = function () { r[k] = x.responseText; };"
                   "  x.onerror = function () { r[k] = 'refused'; }; x.send(); }"
                   "</script></body>"));
  struct Case {
    const char* name;
    const char* call;    // the script, "%s" standing for the URL on the other origin
    const char* path;    // that URL's path
    const char* read;    // what the page read
    bool sent, cookies;  // whether the request reached the server, with the page's cookies
  };
  // A credentialed request is refused under "*" even though the server answered it, so sent is
  // true but read is "refused"; only in the two failed preflight cases does the request itself
  // never arrive.
  const Case cases[] = {
      {"no answer", "viaFetch(k, '%s')", "/allow/none", "refused", true, false},
      {"any origin", "viaFetch(k, '%s')", "/allow/any", "GET read", true, false},
      {"the page origin", "viaFetch(k, '%s')", "/allow/origin", "GET read", true, false},
      {"any origin, credentials asked", "viaFetch(k, '%s', {credentials: 'include'})", "/allow/any", "refused", true,
       true},
      {"the page origin, credentials asked", "viaFetch(k, '%s', {credentials: 'include'})", "/allow/origin",
       "GET read", true, true},
      {"XHR, no answer", "viaXHR(k, '%s', false)", "/allow/none", "refused", true, false},
      {"XHR, any origin", "viaXHR(k, '%s', false)", "/allow/any", "GET read", true, false},
      {"XHR, any origin, credentials asked", "viaXHR(k, '%s', true)", "/allow/any", "refused", true, true},
      {"XHR, the page origin, credentials asked", "viaXHR(k, '%s', true)", "/allow/origin", "GET read", true, true},
      {"preflight allows", "viaFetch(k, '%s', {method: 'PUT', body: 'x', headers: {'X-Test': '1'}})",
       "/allow/origin", "PUT read", true, false},
      {"preflight does not name the header", "viaFetch(k, '%s', {method: 'PUT', body: 'x', headers: {'X-Other': '1'}})",
       "/allow/origin", "refused", false, false},
      {"preflight refuses", "viaFetch(k, '%s', {method: 'PUT', body: 'x'})", "/deny/origin", "refused", false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The case index makes every target unique, so each count below is 0 or 1 for that case alone;
    // case 3, for example, asks for "/allow/any?case=3".
    std::string target = std::string(c.path) + "?case=" + std::to_string(i);
    std::string call = c.call;
    // Every call holds exactly one "%s", which is replaced with other_'s full URL for the target.
    call.replace(call.find("%s"), 2, other_.url(target));
    // k is set as a page global before the call, because the helpers' callbacks read it when the
    // answer arrives.
    eval("var k = '" + std::string(c.name) + "'; " + call);
    ASSERT_TRUE(pump([&] { return eval("typeof r[k]") == "string"; }, 10000));
    EXPECT_EQ(eval("r[k]"), c.read);
    // A PUT in the call makes the request a PUT; every other case sends a GET.
    std::string method = std::string(c.call).find("PUT") != std::string::npos ? "PUT " : "GET ";
    EXPECT_EQ(seen(others_, method + target + " "), c.sent ? 1u : 0u);
    EXPECT_EQ(seen(others_, method + target + " c=1"), c.sent && c.cookies ? 1u : 0u);
  }
  // Each non-simple request was preflighted, without cookies.
  EXPECT_EQ(seen(others_, "OPTIONS /allow/"), 2u);
  EXPECT_EQ(seen(others_, "OPTIONS /deny/"), 1u);
  for (const auto& line : copy(others_)) {
    if (line.starts_with("OPTIONS")) {
      // An OPTIONS line ending in the separator space means the preflight carried no Cookie
      // header.
      EXPECT_TRUE(line.ends_with(" ")) << line;
    }
  }
  // The page's own requests carry its cookies.
  eval("viaFetch('same', '/same')");
  ASSERT_TRUE(pump([&] { return eval("r.same") == "same"; }, 10000));
  EXPECT_EQ(seen(own_, "GET /same c=1"), 1u);
}

TEST_F(WebKitOriginTest, EachResourceIsFetchedOncePerLoad) {
  // The parser waits for slow.js while the preload scanner finds the rest.
  ASSERT_TRUE(load("<html><head><script src='/slow.js'></script><link rel=stylesheet href='/style.css'></head>"
                   "<body><img src='/img.png'><script src='/later.js'></script></body></html>"));
  // Each path is counted both at the server and among the view's started loads, so a preload
  // followed by the parser's own request would show up as 2.
  const char* const paths[] = {"/slow.js", "/style.css", "/img.png", "/later.js"};
  for (const char* path : paths) {
    EXPECT_EQ(seen(own_, std::string("GET ") + path), 1u) << path;
    EXPECT_EQ(view_->startedCount(path), 1u) << path;
  }
  EXPECT_EQ(eval("typeof later"), "number");
  // The next load asks again, once.
  ASSERT_TRUE(load(page_));
  for (const char* path : paths) {
    EXPECT_EQ(seen(own_, std::string("GET ") + path), 2u) << path;
    EXPECT_EQ(view_->startedCount(path), 2u) << path;
  }
}

TEST_F(WebKitOriginTest, ASameOriginFrameKeepsItsURLAndIsReachableFromItsParent) {
  net::HTTPCookieStorage::sharedHTTPCookieStorage()->setCookieFromHeaderLine(
      "c=1; Path=/", *net::URL::URLWithString(server_.url("/")));
  ASSERT_TRUE(load("<body><iframe id=fr src='/frame.html'></iframe></body>"));
  EXPECT_EQ(eval("document.getElementById('fr').contentDocument.getElementById('f').textContent"), "in frame");
  EXPECT_EQ(eval("frames[0].location.href"), server_.url("/frame.html"));
  EXPECT_EQ(eval("frames[0].document.URL"), server_.url("/frame.html"));
  EXPECT_EQ(eval("frames[0].document.getElementById('l').href"), server_.url("/next.html?by=link"));
  EXPECT_EQ(eval("frames[0].origin === window.origin"), "true");
  // Loaded once, through the host, with the platform store's cookies.
  EXPECT_EQ(view_->startedCount(server_.url("/frame.html")), 1u);
  auto lines = copy(own_);
  // Matched as a whole line, so the frame's request must carry exactly the cookie set above.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /frame.html c=1"), 1);
}

TEST_F(WebKitOriginTest, AFormPostedIntoAFrameArrivesWithItsBody) {
  ASSERT_TRUE(load("<body><iframe name=target src='/frame.html'></iframe>"
                   "<form id=f method=post action='/echo' target=target><input name=a value='b c'></form></body>"));
  eval("document.getElementById('f').submit()");
  ASSERT_TRUE(pump([&] { return seen(own_, "POST /echo") == 1; }, 10000));
  // The `|| {}` keeps the expression from throwing while the frame still shows frame.html.
  ASSERT_TRUE(pump([&] { return eval("(frames[0].document.getElementById('e') || {}).textContent") != ""; }, 10000));
  // The form's value "b c" arrives URL-encoded as "b+c".
  EXPECT_EQ(eval("frames[0].document.getElementById('e').textContent"), "application/x-www-form-urlencoded a=b+c");
  EXPECT_EQ(eval("frames[0].location.href"), server_.url("/echo"));
}

TEST_F(WebKitOriginTest, AWebSocketStillReachesItsServer) {
  // The handshake is answered 400; the test checks only that the request reached other_.
  other_.http().Get("/ws", [](const httplib::Request&, httplib::Response& res) { res.status = 400; });
  ASSERT_TRUE(load("<body>socket</body>"));
  std::string url = other_.url("/ws");
  eval("new WebSocket('ws" + url.substr(4) + "')");
  ASSERT_TRUE(pump([&] { return seen(others_, "GET /ws") == 1; }, 10000));
}

TEST_F(WebKitOriginTest, AFramesOwnNavigationsLoadThroughTheHost) {
  for (const char* how : {"link", "script"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(load("<body><iframe src='/frame.html?" + std::string(how) + "'></iframe></body>"));
    // The delegate decides on the page's URL; the host loads it.
    std::string next = server_.url("/next.html?by=") + how;
    // own_ is not cleared between iterations, so the total of GETs for next.html is 1 after "link"
    // and 2 after "script".
    size_t loads = std::string(how) == "link" ? 1 : 2;
    ASSERT_TRUE(pump([&] { return seen(own_, "GET /next.html") == loads; }, 10000));
    EXPECT_EQ(view_->startedCount("/next.html?by=" + std::string(how)), 1u);
    // The delegate is asked exactly once about the frame's next URL, under one or the other
    // recorded code.
    EXPECT_EQ(delegate_->count("decide 5 " + next) + delegate_->count("decide 0 " + next), 1u);
  }
}

TEST_F(WebKitOriginTest, TheAppsEvaluationsAreNotPlacedAtThePagesURL) {
  ASSERT_TRUE(load("<body>page</body>"));
  std::string page = server_.url("/page");
  // The app's evaluation reports failures as text prefixed with the line in the evaluated source.
  auto syntax = view_->evaluateScript("var x = ;");
  EXPECT_EQ(syntax.status, web::Evaluation::Status::Failed);
  EXPECT_EQ(syntax.text, "line 1: SyntaxError: Unexpected token ';'");
  auto thrown = view_->evaluateScript("throw new Error('boom')");
  EXPECT_EQ(thrown.text, "line 1: Error: boom");
  // A script of the page fails at its own URL.
  eval("window.onerror = function (m, file, line) { window.failedAt = file + ':' + line; };"
       "var s = document.createElement('script'); s.src = '/bad.js'; document.body.appendChild(s);");
  ASSERT_TRUE(pump([&] { return eval("typeof failedAt") == "string"; }, 10000));
  EXPECT_EQ(eval("failedAt"), server_.url("/bad.js") + ":2");
  EXPECT_TRUE(eval("badStack").starts_with("f@" + server_.url("/bad.js") + ":1:")) << eval("badStack");
  // A script's stack through the app's evaluation: no frame at the page.
  std::string stack = eval("(function () { try { null.x; } catch (e) { return e.stack; } })()");
  EXPECT_FALSE(stack.empty());
  // A stack from the app's evaluation must not name the page URL.
  EXPECT_EQ(stack.find(page), std::string::npos) << stack;
  // `(0, eval)` is an indirect eval in global scope, so the SyntaxError's stack is checked the
  // same way.
  std::string inEval = eval("(function () { try { (0, eval)('var x = ;'); } catch (e) { return e.stack; } })()");
  EXPECT_EQ(inEval.find(page), std::string::npos) << inEval;
}

}  // namespace
