// A page served over loopback HTTP loads in a container web view on the real
// script engine; the container injects its page script after the load, the
// page calls a module registered through HYJSBridge, and the module's answer
// reaches the page's own callback. The resource counters see the document
// and both of the page's images start and end.
#include <gtest/gtest.h>
#include "tests/support/loopback_httplib.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "brivel/bridge/HYRegister.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "brivel/webview/HYJSBridge.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/web/duktape_engine.h"

namespace {

// Answers "greet" with {"code":1,"msg":"hello <info.name>"}.
class E2EGreeter : public rt::Object {
  RT_CLASS(E2EGreeter, rt::Object)
 public:
  // Reads the "info" dictionary from the page's arguments. If it is missing, is not a dictionary,
  // or has no text "name", the name is empty and the message is "hello " with a trailing space.
  // The answer goes back as JSON through callbackJS, together with the page's own callback.
  static void greet(const rt::Ref<HYWebView>& view, const rt::Ref<HYArgList>& args) {
    auto info = ns::as<ns::Dictionary>(args->getObject("info"));
    std::string name = info ? ns::textOf(info->objectForKey("name")).value_or("") : "";
    auto answer = ns::dict({{"code", ns::num(1)}, {"msg", ns::str("hello " + name)}});
    HYJSBridge::callbackJS(view, args->getCallback(), ns::JSON::write(answer));
  }
};

// Allows every navigation and records the loads and resources it hears of.
class E2EDelegate : public rt::Object {
  RT_CLASS(E2EDelegate, rt::Object)
 public:
  // These count the delegate's finish and fail callbacks. A single clean load leaves them at 1 and
  // 0, which the test expects.
  int finished = 0;
  int failed = 0;
  // Holds each initial request's absolute URL with duplicates kept, so the test can check that
  // every resource started exactly once.
  std::vector<std::string> resourcesStarted;
  // Holds the most recent resource-counter report. After the document and both images, this is
  // completed 3 of total 3.
  int32_t lastCompleted = 0, lastTotal = 0;
};

// The images' bytes: nothing decodes them on this road.
const std::string kImageBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "image";

// The script polls every 5 ms because ApiBridge exists only after the container injects it. The
// callback stores JSON.stringify(answer) in window.result, which the test polls for.
const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><title>loopback</title></head>
<body>
<img src="/img/one.png"><img src="/img/two.png">
<script>
  // The container injects its bridge after the load; call once it is there.
  var waiting = setInterval(function () {
    if (typeof ApiBridge !== 'object') return;
    clearInterval(waiting);
    ApiBridge.call('E2EGreeter', 'greet', {info: {name: 'loopback'}}, function (answer) {
      window.result = JSON.stringify(answer);
    });
  }, 5);
</script>
</body></html>)HTML";

class LoopbackSite {
 public:
  LoopbackSite() {
    // With a count of 1, each connection serves a single request.
    server_.set_keep_alive_max_count(1);
    server_.Get("/index.html", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      res.set_content(kPage, "text/html");
    });
    // The pattern matches any word-character name under /img/, so one.png and two.png share this
    // handler and get the same bytes.
    server_.Get(R"(/img/(\w+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      res.set_content(kImageBytes, "image/png");
    });
    // port_ starts at -1 and takes whatever bindLoopback returns, so ok() is false if the bind
    // gave no positive port.
    port_ = loopback::bindLoopback(server_);
    listening_.start(server_);
  }
  ~LoopbackSite() { listening_.stop(); }
  std::string origin() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + origin() + path; }
  // The handlers insert from the listening thread, so this returns a copy taken under the same
  // mutex.
  std::multiset<std::string> hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  bool ok() const { return port_ > 0; }

 private:
  void hit(const std::string& path) {
    std::lock_guard lock(mutex_);
    hits_.insert(path);
  }
  httplib::Server server_;
  int port_ = -1;
  loopback::ListeningThread listening_;
  std::mutex mutex_;
  std::multiset<std::string> hits_;
};

}  // namespace

RT_DEFINE_CLASS(E2EGreeter, [](rt::ClassBuilder<E2EGreeter>& b) { b.classMethod("greet:argList:", &E2EGreeter::greet); })

RT_DEFINE_CLASS(E2EDelegate, [](rt::ClassBuilder<E2EDelegate>& b) {
  // Returning true lets every navigation through, the initial load included.
  b.method(web::WebView::kShouldStartLoadOperation,
           [](E2EDelegate&, const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>&, int64_t) { return true; });
  b.method(web::WebView::kDidFinishLoadOperation, [](E2EDelegate& self, const rt::Ref<HYWebView>&) { ++self.finished; });
  b.method(web::WebView::kDidFailLoadOperation,
           [](E2EDelegate& self, const rt::Ref<HYWebView>&, const ns::Ref<ns::Error>&) { ++self.failed; });
  b.method(kHYIdentifierForInitialRequestOperation,
           [](E2EDelegate& self, const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>& request) {
             self.resourcesStarted.push_back(request->URL()->absoluteString());
           });
  b.method(kHYDidReceiveResourceNumberOperation,
           [](E2EDelegate& self, const rt::Ref<HYWebView>&, int32_t completed, int32_t total) {
             self.lastCompleted = completed;
             self.lastTotal = total;
           });
})

TEST(BridgeEndToEnd, ALoopbackPageCallsARegisteredModuleAndReadsItsAnswer) {
  LoopbackSite site;
  ASSERT_TRUE(site.ok());

  HYApiBridge::classObject();
  HYApiBridgeManager::classObject();
  HYXMLHttpRequestDispatcher::classObject();
  HYRegister::sharedInstance()->initializeJSObject();
  ASSERT_TRUE(HYJSBridge::registClass(&E2EGreeter::classObject(), std::string("E2EGreeter")));

  auto view = HYWebView::make(rt::Rect{{0, 0}, {375, 667}});
  view->setEngineFactory(web::DuktapeEngine::factory());
  auto delegate = std::make_shared<E2EDelegate>();
  auto bridge = HYJSBridge::make(view, delegate);
  bridge->setAllowedHosts({site.origin()});

  view->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(site.url("/index.html"))));
  // `window.result || ''` stays empty until the page's callback has run. runUntil drives the main
  // run loop for up to 15000 ms, because the load, the injection and the callback all need that
  // loop to turn.
  auto result = [&] { return view->stringByEvaluatingJavaScriptFromString("window.result || ''"); };
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return !result().empty(); }, 15000))
      << "finished " << delegate->finished << ", failed " << delegate->failed;

  EXPECT_EQ(result(), "{\"code\":1,\"msg\":\"hello loopback\"}");
  EXPECT_EQ(delegate->finished, 1);
  EXPECT_EQ(delegate->failed, 0);
  EXPECT_TRUE(view->isDocumentReady());

  // The document and both images started and ended.
  auto started = delegate->resourcesStarted;
  for (const char* path : {"/index.html", "/img/one.png", "/img/two.png"}) {
    // Each URL is counted on both sides: once among the delegate's started requests and once among
    // the server's hits, so a repeated fetch would show as 2.
    EXPECT_EQ(std::count(started.begin(), started.end(), site.url(path)), 1) << path;
    EXPECT_EQ(site.hits().count(path), 1u) << path;
  }
  // 3 is the document plus the two images. The view's own counters must agree with the last values
  // reported to the delegate.
  EXPECT_EQ(view->resourceCount(), 3);
  EXPECT_EQ(view->resourceCompletedCount(), 3);
  EXPECT_EQ(delegate->lastCompleted, 3);
  EXPECT_EQ(delegate->lastTotal, 3);
}
