/*
 * Shared helpers for the web view and bridge tests. MemoryLoader serves bodies from its map in a
 * task posted to the main run loop, so completions always come later than the load call.
 * RecordingDelegate turns the delegate and progress operations, which it registers by operation
 * name, into text events. TestModule and TestObject handlers record their calls into static or
 * per-object lists. BridgeFixture registers the bridge objects once per process, resets that
 * shared state, and builds a view on the fake engine with a bridge whose fetch script is answered
 * from a queue.
 */
#include "webview_test_support.h"

#include <algorithm>

#include "brivel/bridge/HYRegister.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/json.h"

namespace webviewtest {

// ---------------------------------------------------------------------------

uint64_t MemoryLoader::load(ns::Ref<net::URLRequest> request, Completion done) {
  // Tickets start at 1 and count up per load. cancel ignores them.
  uint64_t ticket = ++last_;
  std::string url = request->URL()->absoluteString();
  auto it = bodies.find(url);
  // The body is copied out of the map before posting, so later changes to bodies do not affect a
  // load that is already queued.
  std::optional<std::string> body;
  if (it != bodies.end()) body = it->second;
  // Posting means done never runs inside load itself. The request, body and callback are captured
  // by value.
  dispatch::RunLoop::main().post([request, body, done] {
    if (!body) {
      // A URL with no body fails with a cannot-find-host error that carries the request's URL.
      done(nullptr, web::urlError(web::kURLErrorCannotFindHost, "not found", request->URL().get()));
      return;
    }
    auto resource = std::make_shared<web::Resource>();
    // Every success is reported as utf-8 "text/html" whatever the URL. Its length is the body
    // size, for example 3 for "png".
    resource->response = net::URLResponse::make(request->URL(), "text/html", static_cast<int64_t>(body->size()), "utf-8");
    resource->body = *body;
    done(resource, nullptr);
  });
  return ticket;
}

// ---------------------------------------------------------------------------

bool RecordingDelegate::shouldStart(const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>& request, int64_t) {
  // A null request or URL is recorded as "decide -".
  events.push_back("decide " + (request && request->URL() ? request->URL()->absoluteString() : std::string("-")));
  return allow;
}
void RecordingDelegate::didStart(const rt::Ref<HYWebView>&) { events.push_back("start"); }
void RecordingDelegate::didFinish(const rt::Ref<HYWebView>&) {
  events.push_back("finish");
  // The "finish" event is pushed before onFinish runs, so the callback already sees it in events.
  if (onFinish) onFinish();
}
void RecordingDelegate::didFail(const rt::Ref<HYWebView>&, const ns::Ref<ns::Error>&) { events.push_back("fail"); }
void RecordingDelegate::resourceStart(const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>& request) {
  events.push_back("resource-start " + request->URL()->absoluteString());
}
void RecordingDelegate::resourceEnd(const rt::Ref<HYWebView>&, int32_t completed, int32_t total) {
  events.push_back("resource-end " + std::to_string(completed) + "/" + std::to_string(total));
}
// Counts events that begin with prefix. For example, "resource-end " matches every end event
// whatever its numbers.
size_t RecordingDelegate::count(const std::string& prefix) const {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// ---------------------------------------------------------------------------

std::vector<std::string>& TestModule::calls() {
  // A function-local static shared by every test in the process. BridgeFixture::SetUp clears it.
  static std::vector<std::string> list;
  return list;
}

std::function<void(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&)>& TestModule::hook() {
  static std::function<void(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&)> fn;
  return fn;
}

namespace {
// A null argument list shows as "nil", and a list with no text form shows as "".
std::string argsText(const rt::Ref<HYArgList>& args) {
  if (!args) return "nil";
  return args->toString().value_or("");
}
}  // namespace

// ---------------------------------------------------------------------------

void registerBridgeObjects() {
  // The guard makes registration happen once per process, so later fixtures reuse the registered
  // classes. TestModule is registered last, under the name "TestModule".
  static bool done = false;
  if (done) return;
  done = true;
  HYApiBridge::classObject();
  HYApiBridgeManager::classObject();
  HYXMLHttpRequestDispatcher::classObject();
  HYRegister::sharedInstance()->initializeJSObject();
  HYJSBridge::registClass(&TestModule::classObject(), std::string("TestModule"));
}

// Registration comes first, then the shared TestModule state is reset. The engine factory is set
// on the view before the bridge is made around the view and delegate.
void BridgeFixture::SetUp() {
  registerBridgeObjects();
  TestModule::calls().clear();
  TestModule::hook() = nullptr;
  view = HYWebView::make(rt::Rect{{0, 0}, {320, 480}});
  view->setEngineFactory(web::FakeEngine::factory());
  view->setResourceLoader(loader);
  delegate = std::make_shared<RecordingDelegate>();
  bridge = HYJSBridge::make(view, delegate);
  // Only the fetch script is answered. Other scripts get nullopt. An empty queue answers "", and
  // queued answers come out first-in, first-out.
  engine().setAnswerer([this](std::string_view script) -> std::optional<std::string> {
    if (script != HYApiBridge::kFetchScript) return std::nullopt;
    if (fetchAnswers.empty()) return std::string();
    std::string answer = fetchAnswers.front();
    fetchAnswers.pop_front();
    return answer;
  });
}

// The hook is cleared before draining, so a "hook:argList:" call still queued at that point finds
// no hook from the finished test.
void BridgeFixture::TearDown() {
  TestModule::hook() = nullptr;
  drain();  // queued scripts of this test run against this test's view
  HYApiBridge::setClockForTesting(nullptr);
}

// Counts only exact matches of the whole script text.
size_t BridgeFixture::evaluated(const std::string& script) {
  const auto& all = engine().evaluatedScripts();
  return static_cast<size_t>(std::count(all.begin(), all.end(), script));
}

std::vector<std::string> BridgeFixture::scripts() {
  std::optional<std::string> page = HYApiBridge::pageScript();
  std::vector<std::string> out;
  for (const std::string& s : engine().evaluatedScripts()) {
    // The bridge check and the page script are skipped, so what remains is what the test's own
    // actions evaluated.
    if (s == HYApiBridge::kBridgeCheckScript || (page && s == *page)) continue;
    out.push_back(s);
  }
  return out;
}

bool BridgeFixture::signal(const std::string& url) {
  // The signal goes straight to the bridge's decision, bypassing the engine, with the request for
  // url and the type 5 as passed.
  return bridge->apiBridge()->webView_shouldStartLoadWithRequest(view, requestFor(url), 5);
}

void BridgeFixture::loadPage(const std::string& url) {
  // Finishes are counted before loading, so waiting for a larger count ignores did-finish calls
  // from earlier pages. A failing ASSERT returns only from this helper.
  size_t finishes = delegate->count("finish");
  view->loadHTMLString("<html><body></body></html>", net::URL::URLWithString(url));
  ASSERT_TRUE(pump([&] { return delegate->count("finish") > finishes; }));
}

}  // namespace webviewtest

using webviewtest::RecordingDelegate;
using webviewtest::TestModule;
using webviewtest::TestObject;

// Maps the web view and progress operation names to the recording methods, so the view reaches
// them through the runtime by those names.
RT_DEFINE_CLASS(RecordingDelegate, [](rt::ClassBuilder<RecordingDelegate>& b) {
  b.method(web::WebView::kShouldStartLoadOperation, &RecordingDelegate::shouldStart);
  b.method(web::WebView::kDidStartLoadOperation, &RecordingDelegate::didStart);
  b.method(web::WebView::kDidFinishLoadOperation, &RecordingDelegate::didFinish);
  b.method(web::WebView::kDidFailLoadOperation, &RecordingDelegate::didFail);
  b.method(kHYIdentifierForInitialRequestOperation, &RecordingDelegate::resourceStart);
  b.method(kHYDidReceiveResourceNumberOperation, &RecordingDelegate::resourceEnd);
})

RT_DEFINE_CLASS(webviewtest::DecidingDelegate, [](rt::ClassBuilder<webviewtest::DecidingDelegate>& b) {
  // Only the decision is registered, so this delegate has none of the progress operations.
  b.method(web::WebView::kShouldStartLoadOperation, &webviewtest::DecidingDelegate::shouldStart);
})

RT_DEFINE_CLASS(TestModule, [](rt::ClassBuilder<TestModule>& b) {
  b.classMethod("record:argList:", [](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>& args) {
    TestModule::calls().push_back("record " + webviewtest::argsText(args));
  });
  // Answers the call's "info" back to its callback.
  b.classMethod("echo:argList:", [](const rt::Ref<HYWebView>& view, const rt::Ref<HYArgList>& args) {
    TestModule::calls().push_back("echo " + webviewtest::argsText(args));
    // If "info" is absent, the callback gets nullopt. Otherwise it gets the JSON text of the
    // object.
    auto info = args->getObject("info");
    HYJSBridge::callbackJS(view, args->getCallback(), info ? ns::JSON::write(info) : std::nullopt);
  });
  b.classMethod("hook:argList:", [](const rt::Ref<HYWebView>& view, const rt::Ref<HYArgList>& args) {
    TestModule::calls().push_back("hook " + webviewtest::argsText(args));
    // The hook runs only when a test has set one.
    if (TestModule::hook()) TestModule::hook()(view, args);
  });
})

RT_DEFINE_CLASS(TestObject, [](rt::ClassBuilder<TestObject>& b) {
  // The same selector exists at both levels. The class-level handler records into the shared
  // TestModule::calls(), while the instance handler records into the object's own calls, so tests
  // can tell which one was reached.
  b.classMethod("ping:argList:", [](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) {
    TestModule::calls().push_back("class ping");
  });
  b.method("ping:argList:", [](TestObject& self, const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) {
    self.calls.push_back("object ping");
  });
  b.method("open:argList:", [](TestObject& self, const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>& args) {
    self.calls.push_back("object open " + webviewtest::argsText(args));
  });
})
