// What a page may do to the app on the WebKit engine, as the platform's web
// view allows it: downloads write nothing, dialogs answer at once, a failed
// navigation keeps the page shown (on both engines), a form keeps its method
// and body, a page whose web process ended is reported failed, and the page's
// synchronous requests are served while the app waits for an evaluation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/trace.h"
#include "platform/web/duktape_engine.h"
#include "platform/web/webkit/webkit_engine.h"
#include "tests/platform/web/web_test_support.h"
#include "tests/support/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using webtest::pump;
using webtest::requestFor;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The files under `dir`, but for the caches the libraries keep in a home.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // Libraries' caches, and the web view's own HTTP cache in the app
    // home (it keeps what pages load, never a download).
    if (it->path().filename() == ".cache" ||
        (it->path().filename() == "WebKit" && it->path().parent_path().filename() == "Caches")) {
      it.disable_recursion_pending();
      continue;
    }
    names.push_back(it->path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A port nothing listens on: bound once, never listened on, closed.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Downloads would land in the download directory, else the home: for this
// test program both are directories of its own, set before GLib first reads
// them (it keeps what it read).
struct TestHome {
  fs::path dir = fs::temp_directory_path() / ("webkit-home-" + std::to_string(::getpid()));
  TestHome() {
    fs::create_directories(dir / "Downloads");
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_DOWNLOAD_DIR", (dir / "Downloads").c_str(), 1);
  }
  ~TestHome() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};
const TestHome gHome;

class PageBehaviourTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dispatch::RunLoop::setMainThread();
    ASSERT_EQ(support::VirtualDisplay::ensure(), "");
    auto failure = web::WebKitEngine::initialize();
    ASSERT_FALSE(failure) << *failure;
  }

  void SetUp() override {
    server_.http().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(page_, "text/html");
    });
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      auto mark = req.target.find('?');
      std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
      {
        std::lock_guard lock(mutex_);
        echoed_.push_back(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body + "|" + query);
      }
      res.set_content("<body><pre id=echo>" + req.method + "|" + req.body + "|" + query + "</pre></body>",
                      "text/html");
    };
    server_.http().Get("/echo", echo);
    server_.http().Post("/echo", echo);
    server_.http().Get("/notes.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("from the page", "text/plain");
    });
    server_.http().Get("/attachment", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=notes.txt");
      res.set_content("from the page", "text/plain");
    });
    server_.http().Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\x01\x02notes", 7), "application/x-zolvan-unknown");
    });
    server_.http().Get("/data", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("payload", "text/plain");
    });
    server_.start();
    view_ = std::make_shared<webtest::RecordingWebView>();
    view_->setFrame(rt::Rect{{0, 0}, {375, 667}});
    useWebKit(4000);
    view_->setDelegate(delegate_);
  }
  void TearDown() override { view_.reset(); }

  void useWebKit(int64_t budgetMs) {
    web::WebKitEngine::Options options;
    options.scriptBudget = std::chrono::milliseconds(budgetMs);
    view_->setEngineFactory(web::WebKitEngine::factory(options));
  }

  bool load(const std::string& html, const std::string& path = "/page") {
    {
      std::lock_guard lock(mutex_);
      page_ = html;
    }
    size_t before = delegate_->count("finish");
    view_->loadRequest(requestFor(server_.url(path)));
    return pump([&] { return delegate_->count("finish") > before; }, 20000);
  }
  std::string eval(const std::string& script) { return view_->stringByEvaluatingJavaScriptFromString(script); }
  web::WebKitEngine& webkit() { return static_cast<web::WebKitEngine&>(view_->engine()); }

  const fs::path* home_ = &gHome.dir;
  std::mutex mutex_;
  std::string page_;
  std::vector<std::string> echoed_;
  webtest::LoopbackServer server_;
  std::shared_ptr<webtest::RecordingDelegate> delegate_ = std::make_shared<webtest::RecordingDelegate>();
  std::shared_ptr<webtest::RecordingWebView> view_;
};

TEST_F(PageBehaviourTest, NoDownloadWritesAFile) {
  const fs::path inHome = *home_ / "notes.txt";
  const fs::path inDownloads = *home_ / "Downloads" / "notes.txt";
  std::ofstream(inHome) << "mine";
  std::ofstream(inDownloads) << "mine too";
  struct Case {
    const char* name;
    std::string script;
    const char* traced;  // the URL the trace line names
  };
  const Case cases[] = {
      {"a.download", "var a = document.createElement('a'); a.href = '/notes.txt'; a.download = 'notes.txt';"
                     "document.body.appendChild(a); a.click(); 'clicked'",
       "/notes.txt"},
      {"an attachment in a frame", "var f = document.createElement('iframe'); f.src = '/attachment';"
                                   "document.body.appendChild(f); 'framed'",
       "/attachment"},
      {"a type WebKit cannot show", "var f = document.createElement('iframe'); f.src = '/binary';"
                                    "document.body.appendChild(f); 'framed'",
       "/binary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(load("<body><p id=p>shown</p><script>var alive = 1;</script></body>"));
    auto before = listing(*home_);
    ns::Trace::Capture trace;
    EXPECT_NE(eval(c.script), "");
    EXPECT_TRUE(pump([&] { return trace.contains(std::string("download refused: ") + server_.url(c.traced)); },
                     10000));
    dispatch::RunLoop::main().runFor(500);  // a write would have happened by now
    size_t refusals = 0;
    for (const auto& line : trace.lines()) refusals += line.find("download refused") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
    EXPECT_EQ(readFile(inHome), "mine");
    EXPECT_EQ(readFile(inDownloads), "mine too");
    EXPECT_EQ(listing(*home_), before);  // nothing new anywhere
    EXPECT_EQ(eval("alive + document.getElementById('p').textContent"), "1shown");
  }
}

TEST_F(PageBehaviourTest, DialogsAnswerAtOnceAndThePageGoesOn) {
  // Asked while the page loads and while the app evaluates.
  ASSERT_TRUE(load("<body><script>var onLoad = typeof alert('hi') + ',' + confirm('sure?') + ',' +"
                   "  prompt('name?', 'default');</script></body>"));
  EXPECT_EQ(eval("onLoad"), "undefined,false,null");
  EXPECT_EQ(eval("typeof alert('x') + ',' + confirm('y') + ',' + prompt('z', 'd') + ',' + prompt('w')"),
            "undefined,false,null,null");
  EXPECT_FALSE(webkit().webProcessEnded());
  // A page that asks again and again still draws.
  eval("setInterval(function () { alert('again'); }, 10); 1");
  auto path = fs::temp_directory_path() / ("webkit-dialog-shot-" + std::to_string(::getpid()) + ".png");
  std::string error;
  EXPECT_TRUE(view_->engine().savePNG(path.string(), &error)) << error;
  fs::remove(path);
  EXPECT_EQ(eval("1 + 1"), "2");
  EXPECT_FALSE(webkit().webProcessEnded());
}

TEST_F(PageBehaviourTest, ASnapshotWaitsNoLongerThanTheBudget) {
  useWebKit(1500);
  ASSERT_TRUE(load("<body>busy soon</body>"));
  eval("setTimeout(function () { while (true) {} }, 0); 1");
  dispatch::RunLoop::main().runFor(100);
  auto path = fs::temp_directory_path() / ("webkit-busy-shot-" + std::to_string(::getpid()) + ".png");
  std::string error;
  // The busy page draws nothing: the wait for its drawing ends (as an
  // evaluation's does) and says so, and the app goes on.
  bool saved = view_->engine().savePNG(path.string(), &error);
  if (saved) {
    fs::remove(path);
  } else {
    EXPECT_TRUE(error == "the page drew nothing in time" || error == "the page's web process was ended") << error;
  }
}

TEST_F(PageBehaviourTest, AFormKeepsItsMethodAndBody) {
  struct Case {
    const char* method;
    std::string shown;  // what the echo page shows
    std::string heard;  // what the server heard: method|content type|body|query
  };
  const Case cases[] = {
      {"post", "POST|a=1&b=two+words|", "POST|application/x-www-form-urlencoded|a=1&b=two+words|"},
      {"get", "GET||a=1&b=two+words", "GET|||a=1&b=two+words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(load(std::string("<body><form method=") + c.method +
                     " action='/echo'><input name=a value=1><input name=b value='two words'></form></body>"));
    {
      std::lock_guard lock(mutex_);
      echoed_.clear();
    }
    size_t finished = delegate_->count("finish");
    eval("document.forms[0].submit(); 1");
    ASSERT_TRUE(pump([&] { return delegate_->count("finish") > finished; }, 20000));
    EXPECT_EQ(eval("document.getElementById('echo').textContent"), c.shown);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(echoed_, std::vector<std::string>{c.heard});
  }
}

TEST_F(PageBehaviourTest, ASynchronousRequestIsServedWhileTheAppWaitsForAnEvaluation) {
  ASSERT_TRUE(load("<body><script>function ask(path) { var x = new XMLHttpRequest(); x.open('GET', path, false);"
                   "  x.send(); return x.status + ' ' + x.responseText; }</script></body>"));
  // Served while no other task of the run loop runs.
  bool otherTaskRan = false;
  dispatch::RunLoop::main().post([&] { otherTaskRan = true; });
  EXPECT_EQ(eval("ask('/data')"), "200 payload");
  EXPECT_FALSE(otherTaskRan);
  ASSERT_TRUE(pump([&] { return otherTaskRan; }));
  // Inside a navigation decision, as the bridge's pump evaluates there.
  std::string inDecision;
  delegate_->decide = [&](const ns::Ref<web::WebView>&, const ns::Ref<net::URLRequest>& request) {
    if (request->URL()->scheme() == std::optional<std::string>("hynative")) inDecision = eval("ask('/data')");
    return true;
  };
  eval("location.href = 'hynative://__queue_has_message__/'; 1");
  ASSERT_TRUE(pump([&] { return !inDecision.empty(); }, 10000));
  EXPECT_EQ(inDecision, "200 payload");
  EXPECT_FALSE(webkit().webProcessEnded());
  EXPECT_EQ(view_->startedCount("/data"), 2u);  // through the view's hooks
}

TEST_F(PageBehaviourTest, AFirstPageWhoseWebProcessWasEndedIsReportedFailed) {
  useWebKit(1500);
  {
    std::lock_guard lock(mutex_);
    page_ = "<body><script>while (true) {}</script></body>";
  }
  view_->loadRequest(requestFor(server_.url("/page")));
  ASSERT_TRUE(pump([&] { return delegate_->count("fail") > 0; }, 20000));
  dispatch::RunLoop::main().runFor(300);
  EXPECT_EQ(delegate_->count("fail"), 1u);
  EXPECT_EQ(delegate_->count("finish"), 0u);
  EXPECT_FALSE(view_->isLoading());
}

// The same on both engines: a failed navigation of the main frame leaves the
// page shown as it was.
class FailedNavigationTest : public PageBehaviourTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedNavigationTest, LeavesThePageShown) {
  if (std::string(GetParam()) == "duktape") view_->setEngineFactory(web::DuktapeEngine::factory());
  ASSERT_TRUE(load("<body><p id=p>first</p><script>var state = 41;</script></body>"));
  ASSERT_TRUE(load("<body><p id=p>second</p><script>var state = 42;</script></body>", "/page?second"));
  eval("state = 43; document.getElementById('p').textContent = 'changed'");
  size_t failed = delegate_->count("fail");
  eval("location.href = 'http://127.0.0.1:" + std::to_string(closedPort()) + "/gone'");
  ASSERT_TRUE(pump([&] { return delegate_->count("fail") > failed; }, 20000));
  EXPECT_EQ(delegate_->events.back(), "fail " + std::to_string(web::kURLErrorCannotConnectToHost));
  dispatch::RunLoop::main().runFor(500);  // anything WebKit would still do to the page
  EXPECT_EQ(eval("state"), "43");
  EXPECT_EQ(eval("document.getElementById('p').textContent"), "changed");
  EXPECT_EQ(eval("location.href"), server_.url("/page?second"));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/page?second"));
  EXPECT_TRUE(view_->canGoBack());
  EXPECT_EQ(delegate_->count("fail"), failed + 1);
  // The history is as before: back goes to the first page.
  size_t finished = delegate_->count("finish");
  view_->goBack();
  ASSERT_TRUE(pump([&] { return delegate_->count("finish") > finished; }, 20000));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/page"));
  EXPECT_FALSE(view_->canGoBack());
}

INSTANTIATE_TEST_SUITE_P(BothEngines, FailedNavigationTest, ::testing::Values("webkit", "duktape"));

}  // namespace
