// The pump's guards: a failing fetch, a batch over the size limit, a handler
// that throws, slow handlers and the pump's time slice. Time rules run on a
// fake clock that the handlers move.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/settings.h"
#include "platform/web/duktape_engine.h"
#include "webview_test_support.h"

using namespace webviewtest;

namespace {

// The exact fetch script the pump evaluates, given to the fixture's engine so that this one
// evaluation fails.
constexpr const char* kFetch = "ApiBridge.fetchMessages()";

// Builds one queued message as its JSON text; args is spliced in raw, so it must already be JSON:
// call("record", R"({"after":1})") gives
// {"clz":"TestModule","method":"record","args":{"after":1}}.
std::string call(const std::string& method, const std::string& args = "{}") {
  return R"({"clz":"TestModule","method":")" + method + R"(","args":)" + args + "}";
}

class PumpGuards : public BridgeFixture {
 protected:
  // The clock is installed after the fixture's own setup and stays at its epoch until a handler
  // moves it, so every time rule below depends only on what the hooks add.
  void SetUp() override {
    BridgeFixture::SetUp();
    HYApiBridge::setClockForTesting([this] { return clock; });
  }
  void TearDown() override {
    // Reset before the fixture goes, because the installed lambda captures this and reads clock;
    // the cleared overrides keep a test's limits out of the next test.
    HYApiBridge::setClockForTesting(nullptr);
    ns::Settings::shared().clearOverridesForTesting();
    BridgeFixture::TearDown();
  }
  size_t logged(const LogCapture& log, const std::string& text) {
    // Counts lines that contain the text, each line at most once.
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  std::chrono::steady_clock::time_point clock{};
};

// Two signals on the same page log the failure once; loading a second page logs it again, so the
// total becomes 2.
TEST_F(PumpGuards, AFetchThatFailsInThePageIsLoggedOncePerPage) {
  engine().fail(kFetch, "TypeError: queue is broken");
  LogCapture log;
  loadPage("http://pages.test/one");
  EXPECT_TRUE(signal());
  EXPECT_TRUE(signal());
  EXPECT_EQ(logged(log, "ApiBridge.fetchMessages() failed in the page: TypeError: queue is broken"), 1u);
  loadPage("http://pages.test/two");
  EXPECT_TRUE(signal());
  EXPECT_EQ(logged(log, "failed in the page"), 2u);
  EXPECT_TRUE(TestModule::calls().empty());
}

TEST_F(PumpGuards, ABatchOverTheLimitIsDroppedAndTheRestOfTheQueueStillComes) {
  ns::Settings::shared().setOverrideForTesting(HYApiBridge::kMaxBatchBytesSetting, ns::num(200));
  LogCapture log;
  // The record carries 300 characters of text, so the batch alone is over the 200-byte limit set
  // above.
  std::string big = "[" + call("record", R"({"text":")" + std::string(300, 'x') + R"("})") + "]";
  fetchAnswers = {big, "[" + call("record", R"({"after":1})") + "]"};
  EXPECT_TRUE(signal());
  EXPECT_EQ(logged(log, "is over the limit of 200 bytes"), 1u);
  EXPECT_TRUE(TestModule::calls().empty());
  // The rest of the page's queue is fetched by a further pump, a series of
  // fetches prepared as the first was.
  ASSERT_TRUE(pump([&] { return TestModule::calls().size() == 1; }));
  EXPECT_EQ(TestModule::calls()[0], "record after:1;");
  // One prepare per series of fetches: the signal's and the further pump's.
  EXPECT_EQ(evaluated(HYApiBridge::kPrepareScript), 2u);
}

TEST_F(PumpGuards, AHandlerThatThrowsLeavesTheBridgeReadyForTheNextSignal) {
  TestModule::hook() = [](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) {
    throw std::runtime_error("handler failed");
  };
  fetchAnswers = {"[" + call("hook") + "]"};
  // The handler's exception leaves signal() to the caller; the next signal must still reach its
  // handler.
  EXPECT_THROW(signal(), std::runtime_error);
  TestModule::hook() = nullptr;
  fetchAnswers = {"[" + call("record", R"({"next":1})") + "]"};
  EXPECT_TRUE(signal());
  EXPECT_EQ(TestModule::calls().back(), "record next:1;");
}

TEST_F(PumpGuards, ASlowHandlerIsLoggedWithItsObjectAndMethod) {
  LogCapture log;
  int ms = 0;
  TestModule::hook() = [&](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) {
    clock += std::chrono::milliseconds(ms);
  };
  // Just under and 30 ms over the default threshold; only the second is logged, and its 80 ms
  // shows the default is 50 ms.
  for (int step : {HYApiBridge::kDefaultSlowHandlerMs - 1, HYApiBridge::kDefaultSlowHandlerMs + 30}) {
    ms = step;
    fetchAnswers = {"[" + call("hook") + "]"};
    signal();
  }
  EXPECT_EQ(logged(log, "slow handler"), 1u);
  EXPECT_EQ(logged(log, "slow handler: TestModule hook took 80 ms"), 1u);
  // The threshold is a setting.
  ns::Settings::shared().setOverrideForTesting(HYApiBridge::kSlowHandlerSetting, ns::num(10));
  // 20 ms is over the lowered 10 ms threshold.
  ms = 20;
  fetchAnswers = {"[" + call("hook") + "]"};
  signal();
  EXPECT_EQ(logged(log, "slow handler: TestModule hook took 20 ms"), 1u);
}

TEST_F(PumpGuards, APumpYieldsToTheRunLoopOnceItsTimeSliceIsSpent) {
  TestModule::hook() = [&](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) {
    // Each handler costs half the slice plus 5 ms: after one batch the pump is still within its
    // slice, after two it is 10 ms over it, so it yields.
    clock += std::chrono::milliseconds(HYApiBridge::kDefaultPumpSliceMs / 2 + 5);
  };
  for (int i = 0; i < 5; ++i) fetchAnswers.push_back("[" + call("hook") + "]");
  EXPECT_TRUE(signal());
  // Two batches spend the slice; the others follow from the run loop.
  EXPECT_EQ(TestModule::calls().size(), 2u);
  ASSERT_TRUE(pump([&] { return TestModule::calls().size() == 5; }));
}

// The same limit on the real engine and page script: the page's later calls
// go through.
TEST(PumpGuardsOnAPage, ACallOverTheBatchLimitIsDroppedAndLaterCallsWork) {
  registerBridgeObjects();
  TestModule::calls().clear();
  // A text of 1,999 characters (new Array(2000).join('x')) puts that call's batch over this
  // 1000-byte limit.
  ns::Settings::shared().setOverrideForTesting(HYApiBridge::kMaxBatchBytesSetting, ns::num(1000));
  auto view = HYWebView::make(rt::Rect{{0, 0}, {320, 100}});
  view->setEngineFactory(web::DuktapeEngine::factory());
  view->setResourceLoader(std::make_shared<MemoryLoader>());
  auto delegate = std::make_shared<RecordingDelegate>();
  auto bridge = HYJSBridge::make(view, delegate);
  view->loadHTMLString("<html><body><p>page</p></body></html>", net::URL::URLWithString("http://page.test/"));
  ASSERT_TRUE(pump([&] { return view->isDocumentReady(); }));
  LogCapture log;
  view->stringByEvaluatingJavaScriptFromString(
      "ApiBridge.call('TestModule', 'record', {text: new Array(2000).join('x')})");
  ASSERT_TRUE(pump([&] { return log.logged("is over the limit of 1000 bytes"); }));
  view->stringByEvaluatingJavaScriptFromString("ApiBridge.call('TestModule', 'record', {later: 1})");
  ASSERT_TRUE(pump([&] { return !TestModule::calls().empty(); }));
  EXPECT_EQ(TestModule::calls(), std::vector<std::string>{"record later:1;"});
  // A plain TEST has no TearDown, so the override is cleared here by hand.
  ns::Settings::shared().clearOverridesForTesting();
}

}  // namespace
