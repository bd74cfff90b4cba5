// Shared pieces of the web view and bridge tests: run-loop pumping, an
// in-memory resource loader, a delegate that records what it hears, a test
// module with handlers, a log capture and a fixture with a web view on the
// fake engine and its bridge.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/bridge/HYJSObject.h"
#include "platform/foundation/format.h"
#include "brivel/webview/HYApiBridge.h"
#include "brivel/webview/HYJSBridge.h"
#include "brivel/webview/HYWebView.h"
#include "platform/dispatch/dispatch.h"
#include "tests/support/fake_engine.h"
#include "tests/support/log_capture.h"

namespace webviewtest {

// Runs the main run loop until `done` holds (at most `ms`).
inline bool pump(const std::function<bool()>& done, uint64_t ms = 30000) {
  return dispatch::RunLoop::main().runUntil(done, ms);
}
// Runs what is queued on the main run loop now.
inline void drain() { dispatch::RunLoop::main().runFor(20); }

inline ns::Ref<net::URLRequest> requestFor(const std::string& url) {
  return net::URLRequest::requestWithURL(net::URL::URLWithString(url));
}

// Answers loads from memory in a task of their own: URLs in `bodies`
// succeed, all others fail.
class MemoryLoader : public web::ResourceLoader {
 public:
  std::map<std::string, std::string> bodies;
  uint64_t load(ns::Ref<net::URLRequest> request, Completion done) override;
  void cancel(uint64_t) override {}

 private:
  uint64_t last_ = 0;
};

// Records the web-view and progress delegate calls it hears as texts
// ("decide <url>", "start", "finish", "fail", "resource-start <url>",
// "resource-end <completed>/<total>") and answers every decision with
// `allow`.
class RecordingDelegate : public rt::Object {
  RT_CLASS(RecordingDelegate, rt::Object)
 public:
  std::vector<std::string> events;
  bool allow = true;
  // Run when "webViewDidFinishLoad:" arrives.
  std::function<void()> onFinish;

  bool shouldStart(const rt::Ref<HYWebView>& view, const ns::Ref<net::URLRequest>& request, int64_t type);
  void didStart(const rt::Ref<HYWebView>& view);
  void didFinish(const rt::Ref<HYWebView>& view);
  void didFail(const rt::Ref<HYWebView>& view, const ns::Ref<ns::Error>& error);
  void resourceStart(const rt::Ref<HYWebView>& view, const ns::Ref<net::URLRequest>& request);
  void resourceEnd(const rt::Ref<HYWebView>& view, int32_t completed, int32_t total);
  size_t count(const std::string& prefix) const;
};

// A delegate that answers only the navigation decision.
class DecidingDelegate : public rt::Object {
  RT_CLASS(DecidingDelegate, rt::Object)
 public:
  bool allow = true;
  bool shouldStart(const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>&, int64_t) { return allow; }
};

// A bridge module with class-level handlers; every call is recorded as
// "<method> <args text>" in calls().
class TestModule : public rt::Object {
  RT_CLASS(TestModule, rt::Object)
 public:
  static std::vector<std::string>& calls();
  // Run inside "hook:argList:".
  static std::function<void(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&)>& hook();
};

// An object registered by its own name, with instance-level handlers.
class TestObject : public HYJSObject {
  RT_CLASS(TestObject, HYJSObject)
 public:
  std::optional<std::string> name = "TestObject";
  std::vector<std::string> calls;
  std::optional<std::string> getJSObjectName() const override { return name; }
};

// Registers the container's JS objects and the test module once.
void registerBridgeObjects();

// A web view on the fake engine with a memory loader, a recording delegate
// and an HYJSBridge; `page` answers "ApiBridge.fetchMessages()" from its
// queue of answers ("" once it is empty).
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  web::FakeEngine& engine() { return static_cast<web::FakeEngine&>(view->engine()); }
  // Evaluated scripts equal to `script`.
  size_t evaluated(const std::string& script);
  // The scripts evaluated, without the page-script check and text.
  std::vector<std::string> scripts();
  // The page's signal, as the web view delivers it; answers the decision.
  bool signal(const std::string& url = "hynative://signal");
  // Loads an HTML page at `url` and waits for its did-finish.
  void loadPage(const std::string& url);

  std::shared_ptr<MemoryLoader> loader = std::make_shared<MemoryLoader>();
  rt::Ref<HYWebView> view;
  rt::Ref<RecordingDelegate> delegate;
  rt::Ref<HYJSBridge> bridge;
  std::deque<std::string> fetchAnswers;
};

}  // namespace webviewtest
