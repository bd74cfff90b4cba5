// The web view on the WebKit engine, under a virtual display: loads through
// the web view's loader and a loopback server, navigation decisions (the
// bridge's "hynative" signal of a frame and of the main frame, with
// evaluations inside the decision), evaluation results, resources through
// the host (hooks, status, interception's view of the request), cookies both
// ways, scrolling, the script budget and the snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/net/cookies.h"
#include "platform/web/webkit/webkit_engine.h"
#include "tests/platform/web/web_test_support.h"
#include "tests/support/virtual_display.h"

namespace {

using webtest::pump;
using webtest::requestFor;

// Fixture for the engine tests. The engine is initialized once per suite, but each test gets a
// fresh loopback server, a 375 by 667 recording web view and a recording delegate, wired up in
// SetUp.
class WebKitEngineTest : public ::testing::Test {
 protected:
  // Runs once before any view exists. It makes the current thread the run loop's main thread and
  // makes sure a virtual display is there, where an empty string means no error. It then
  // initializes the engine and prints the failure text if there is one.
  static void SetUpTestSuite() {
    dispatch::RunLoop::setMainThread();
    std::string display = support::VirtualDisplay::ensure();
    ASSERT_EQ(display, "");
    auto failure = web::WebKitEngine::initialize();
    ASSERT_FALSE(failure) << *failure;
  }
  void SetUp() override {
    // "/page" answers with whatever page_ holds when the request arrives. So load(), and tests
    // that assign page_ before a navigation or reload, decide what the next request gets.
    server_.http().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page_, "text/html");
    });
    // The image handler runs on the server's thread, so it records the User-Agent and Cookie
    // headers under mutex_. It answers 404 with a cookie, so a test can see both the error
    // reaching the page's onerror and a response cookie reaching the document.
    server_.http().Get("/img.png", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      agents_.push_back(req.get_header_value("User-Agent"));
      cookies_.push_back(req.get_header_value("Cookie"));
      res.set_header("Set-Cookie", "fromImage=1; Path=/");
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    server_.http().Get("/script.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("window.loadedScript = 'yes';", "application/javascript");
    });
    server_.start();
    view_ = std::make_shared<webtest::RecordingWebView>();
    view_->setFrame(rt::Rect{{0, 0}, {375, 667}});
    web::WebKitEngine::Options options;
    // budgetMs_ is read here, in SetUp. A derived fixture must therefore change it in its
    // constructor, which runs before SetUp, as WebKitEngineBudgetTest does.
    options.scriptBudget = std::chrono::milliseconds(budgetMs_);
    // Every engine the view makes comes from this factory, so each one carries this fixture's
    // script budget.
    view_->setEngineFactory(web::WebKitEngine::factory(options));
    view_->setDelegate(delegate_);
  }
  void TearDown() override { view_.reset(); }

  // Sets the page the server will answer with and starts a load of "/page". It then pumps until
  // the delegate has one more "finish" than before, within pump's limit of 20000, and returns
  // false if the limit passes. Counting against `before` lets a test call load several times.
  bool load(const std::string& html) {
    page_ = html;
    size_t before = delegate_->count("finish");
    view_->loadRequest(requestFor(server_.url("/page")));
    return pump([&] { return delegate_->count("finish") > before; }, 20000);
  }
  // Returns the result as text only, without the status that evaluateScript gives.
  std::string eval(const std::string& script) { return view_->stringByEvaluatingJavaScriptFromString(script); }

  int64_t budgetMs_ = 4000;
  std::string page_;
  std::mutex mutex_;
  std::vector<std::string> agents_, cookies_;
  webtest::LoopbackServer server_;
  std::shared_ptr<webtest::RecordingDelegate> delegate_ = std::make_shared<webtest::RecordingDelegate>();
  std::shared_ptr<webtest::RecordingWebView> view_;
};

TEST_F(WebKitEngineTest, LoadsThroughTheViewAndEvaluatesLikeTheHeadlessEngine) {
  ASSERT_TRUE(load("<html><head><script src='/script.js'></script></head><body><p id=p>hi</p>"
                   "<script>var fromPage = 7;</script></body></html>"));
  // The one load recorded exactly three events in this order: the decision for "/page", the start
  // and the finish. The head's script produced no delegate event.
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"decide 5 " + server_.url("/page"), "start", "finish"}));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/page"));
  // A case has a script, the expected status and, when text is non-null, the expected text.
  // Objects, elements, undefined and null all come back as an empty string. Scripts that throw or
  // do not parse fail.
  struct Case {
    const char* script;
    web::Evaluation::Status status;
    const char* text;
  };
  const Case cases[] = {
      {"'a' + 'b'", web::Evaluation::Status::Ok, "ab"},
      {"1 + 2", web::Evaluation::Status::Ok, "3"},
      {"1.5", web::Evaluation::Status::Ok, "1.5"},
      {"true", web::Evaluation::Status::Ok, "true"},
      {"({a: 1})", web::Evaluation::Status::Ok, ""},
      {"document.body", web::Evaluation::Status::Ok, ""},
      {"undefined", web::Evaluation::Status::Ok, ""},
      {"null", web::Evaluation::Status::Ok, ""},
      {"fromPage", web::Evaluation::Status::Ok, "7"},
      {"window.loadedScript", web::Evaluation::Status::Ok, "yes"},
      {"document.getElementById('p').textContent", web::Evaluation::Status::Ok, "hi"},
      {"navigator.userAgent", web::Evaluation::Status::Ok, web::kUserAgent},
      {"var declared = 5; declared", web::Evaluation::Status::Ok, "5"},
      {"window.declared", web::Evaluation::Status::Ok, "5"},
      {"throw new Error('boom')", web::Evaluation::Status::Failed, nullptr},
      {"this is not script", web::Evaluation::Status::Failed, nullptr},
  };
  for (const auto& c : cases) {
    auto result = view_->evaluateScript(c.script);
    EXPECT_EQ(result.status, c.status) << c.script << ": " << result.text;
    // Failing cases carry nullptr text, so only their status is checked; on a status mismatch the
    // returned text is still printed.
    if (c.text) {
      EXPECT_EQ(result.text, c.text) << c.script;
    }
  }
  // The second argument caps the result's size. "abcdef" has 6 characters against a cap of 3, so
  // the status is TooLarge rather than a shortened text.
  EXPECT_EQ(view_->evaluateScript("'abcdef'", 3).status, web::Evaluation::Status::TooLarge);
  // The head's script went through the view's loader exactly once.
  EXPECT_EQ(view_->startedCount("/script.js"), 1u);
}

TEST_F(WebKitEngineTest, HynativeSignalsOfAFrameAndOfTheMainFrameReachTheDelegateAndThePageStays) {
  ASSERT_TRUE(load("<body><script>var queue = ['m1', 'm2'];"
                   "function signal(n) { var f = document.createElement('iframe'); f.style.display = 'none';"
                   "  f.src = 'hynative://__queue_has_message__/' + n; document.body.appendChild(f); }"
                   "</script></body>"));
  // For each hynative navigation, holds its URL, the message shifted off the page's queue inside
  // the decision, and the queue length left.
  std::vector<std::string> seen;
  // Every navigation is allowed here, so the checks below show that an allowed hynative navigation
  // still begins no load and leaves the page in place.
  delegate_->decide = [&](const ns::Ref<web::WebView>&, const ns::Ref<net::URLRequest>& request) {
    std::string url = request->URL()->absoluteString();
    // rfind at position 0 is a prefix test.
    if (url.rfind("hynative:", 0) == 0) {
      // The bridge's pump: evaluations inside the decision answer.
      std::string message = eval("queue.shift() || ''");
      seen.push_back(url + " " + message + " " + eval("queue.length"));
    }
    return true;
  };
  // The first signal is a frame navigation, through the hidden iframe that signal() appends. The
  // second is a navigation of the main frame's location.
  eval("signal(1)");
  ASSERT_TRUE(pump([&] { return seen.size() == 1; }, 10000));
  eval("location.href = 'hynative://__queue_has_message__/2'");
  ASSERT_TRUE(pump([&] { return seen.size() == 2; }, 10000));
  // The queue starts as ['m1', 'm2']. The first decision shifts m1 and leaves 1, the second shifts
  // m2 and leaves 0. This shows both evaluations ran, in order, against the live page while each
  // decision was pending.
  EXPECT_EQ(seen, (std::vector<std::string>{"hynative://__queue_has_message__/1 m1 1",
                                            "hynative://__queue_has_message__/2 m2 0"}));
  // Gives a load that a signal might have begun time to show up before the events are counted.
  dispatch::RunLoop::main().runFor(200);
  EXPECT_EQ(delegate_->count("start"), 1u);  // no load began for either
  EXPECT_EQ(delegate_->count("fail"), 0u);
  EXPECT_EQ(eval("typeof signal"), "function");  // the page stayed
}

TEST_F(WebKitEngineTest, AnAllowedMainFrameNavigationIsLoadedByTheView) {
  ASSERT_TRUE(load("<body>first</body>"));
  // page_ changes before the navigation, so the server's "/page" route, which the "?next" query
  // still matches, returns the second document.
  page_ = "<body>second<script>var second = 1;</script></body>";
  eval("location.href = '" + server_.url("/page") + "?next'");
  // Two finishes: the first load and this navigation.
  ASSERT_TRUE(pump([&] { return delegate_->count("finish") == 2; }, 20000));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/page") + "?next");
  EXPECT_EQ(eval("typeof second"), "number");
  // Two decisions: one for the first load, one for the script's navigation.
  EXPECT_EQ(delegate_->count("decide"), 2u);
  EXPECT_EQ(view_->startedCount("/page?next"), 1u);  // loaded once, by the view
}

TEST_F(WebKitEngineTest, ResourcesGoThroughTheHostWithTheirOriginalRequest) {
  // A cookie is put in the shared native store before the load, so the image request can be
  // checked for carrying it.
  net::HTTPCookieStorage::sharedHTTPCookieStorage()->setCookieFromHeaderLine(
      "native=1; Path=/", *net::URL::URLWithString(server_.url("/")));
  ASSERT_TRUE(load("<body><img id=i src='/img.png' onerror='window.imgFailed = true'></body>"));
  // The server answers the image with 404, so onerror sets imgFailed.
  EXPECT_EQ(eval("window.imgFailed === true"), "true");  // the 404 reached the page
  EXPECT_EQ(view_->startedCount("/img.png"), 1u);
  EXPECT_EQ(view_->startedCount(server_.url("/img.png")), 1u);  // the page's own URL
  // Every resource the view started has also ended.
  EXPECT_EQ(view_->ended(), view_->started.size());
  {
    std::lock_guard lock(mutex_);
    // Exactly one image request reached the server. It carried the engine's user agent and the
    // native cookie.
    ASSERT_EQ(agents_.size(), 1u);
    EXPECT_EQ(agents_[0], web::kUserAgent);
    EXPECT_NE(cookies_[0].find("native=1"), std::string::npos);
  }
  // Cookies both ways: the document sees the native ones and the image's;
  // what the page sets reaches the native store.
  ASSERT_TRUE(pump([&] { return eval("document.cookie").find("fromImage=1") != std::string::npos; }, 30000));
  EXPECT_NE(eval("document.cookie").find("native=1"), std::string::npos);
  eval("document.cookie = 'fromPage=2; path=/'");
  auto storage = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  // The page's own cookie is polled for in the native store's header for the server's root URL.
  ASSERT_TRUE(pump([&] {
    return storage->cookieHeaderForURL(*net::URL::URLWithString(server_.url("/"))).find("fromPage=2") !=
           std::string::npos;
  }, 5000));
  // The shared store outlives the test, so its cookies are cleared for the tests that follow.
  storage->removeAllCookies();
}

TEST_F(WebKitEngineTest, ScrollingReachesTheScrollView) {
  // A zero margin and a 5000-tall div give the document room to scroll 1200 down.
  ASSERT_TRUE(load("<body style='margin:0'><div style='height:5000px'>tall</div></body>"));
  eval("window.scrollTo(0, 1200)");
  // scrolled records the offsets reported to the view. The last one must reach y 1200, and it is
  // polled because it arrives asynchronously.
  ASSERT_TRUE(pump([&] { return !view_->scrolled.empty() && view_->scrolled.back().y == 1200; }, 30000));
  EXPECT_GE(view_->scrollView()->contentSize().height, 5000);
}

// The same fixture with a 2000 budget. It is set in the constructor so that SetUp hands it to the
// engine's options.
class WebKitEngineBudgetTest : public WebKitEngineTest {
 protected:
  WebKitEngineBudgetTest() { budgetMs_ = 2000; }
};

TEST_F(WebKitEngineBudgetTest, AnEndlessScriptEndsTheWebProcessAndTheNextLoadStartsAFreshOne) {
  ASSERT_TRUE(load("<body>spin</body>"));
  // Ended by the budget; the next evaluation fails at once, from the ended
  // web process, without waiting for another budget (the texts tell the two
  // apart, whatever the machine's speed).
  auto result = view_->evaluateScript("while (true) {}");
  EXPECT_EQ(result.status, web::Evaluation::Status::Failed);
  EXPECT_EQ(result.text, "the page did not answer within the script budget");
  // "1" would answer at once on a live page. Failing with a text different from the budget's shows
  // the ended process was noticed without a second wait.
  auto next = view_->evaluateScript("1");
  EXPECT_EQ(next.status, web::Evaluation::Status::Failed);
  EXPECT_EQ(next.text, "the page's web process was ended");
  // The view still holds the first page's request after the web process ended.
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/page"));
  // A hang outside an evaluation: the watchdog's probe.
  ASSERT_TRUE(load("<body>quiet until asked</body>"));
  // The evaluation returns "later" first, and the timer spins 50 after. So the hang happens
  // outside any evaluation, and only the watchdog can end it.
  EXPECT_EQ(eval("setTimeout(function () { while (true) {} }, 50); 'later'"), "later");
  // The cast reads webProcessEnded; the view's engine comes from the fixture's WebKitEngine
  // factory.
  auto& engine = static_cast<web::WebKitEngine&>(view_->engine());
  ASSERT_TRUE(pump([&] { return engine.webProcessEnded(); }, 30000));
  size_t events = delegate_->events.size();
  dispatch::RunLoop::main().runFor(300);
  EXPECT_EQ(delegate_->events.size(), events);  // nothing reloads by itself
  page_ = "<body>calm</body>";  // the server's page now ends
  view_->reload();
  // Three finishes: the first load, the second load and this reload. Answering "2" afterwards
  // shows the reload runs in a working web process.
  ASSERT_TRUE(pump([&] { return delegate_->count("finish") == 3; }, 20000));
  EXPECT_EQ(eval("1 + 1"), "2");
}

TEST_F(WebKitEngineTest, SavesWhatThePageShowsAsAPNG) {
  ASSERT_TRUE(load("<body style='background:#0a0'>green</body>"));
  // The process id in the name keeps concurrent runs of the test from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("webkit-shot-" + std::to_string(::getpid()) + ".png");
  std::string error;
  ASSERT_TRUE(view_->engine().savePNG(path.string(), &error)) << error;
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // A PNG file's first bytes hold "PNG" at offsets 1 to 3, so this checks the format without
  // decoding the image.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::filesystem::remove(path);
}

}  // namespace
