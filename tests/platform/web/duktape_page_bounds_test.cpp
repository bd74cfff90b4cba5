// Pages whose timers or heap would starve the app or grow it without end, on
// the Duktape engine: each runs its loop while the app's own work (a chain
// of tasks, each evaluating in the page, as an event and a bridge round trip
// do) still gets through, until the page is stopped with its one line; the
// process's memory stays bounded and the next page runs as usual.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/foundation/settings.h"
#include "platform/web/duktape_engine.h"
#include "tests/support/case_names.h"
#include "web_test_support.h"

namespace {

using webtest::pump;
using std::chrono::milliseconds;

// The resident size of this process, from /proc.
size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) << 10;
  return 0;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct BoundCase {
  std::string name;
  std::string script;  // the page's script, started from a timer as the page loads
  milliseconds budget{5000};
  milliseconds busyWindow = web::DuktapeEngine::kBusyWindow;
  size_t heapLimit = web::DuktapeEngine::kHeapLimit;
  size_t maxTimers = web::DuktapeEngine::kMaxTimers;
  std::string stopLine;       // after "script stopped in http://hostile.test/page: "
  bool timersRefused = false;  // the page also meets the bound on pending timers
  bool longCallbacks = false;  // each of its callbacks takes longer than a slice of the run loop
  // The page's share of the main thread depends on how much of it the run
  // loop's own work takes, which a busy machine changes: such a page is
  // bounded and the app served whether or not it is also stopped.
  bool mayRunOn = false;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class DuktapePageBoundsTest : public ::testing::TestWithParam<BoundCase> {
 protected:
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    view_ = std::make_shared<webtest::RecordingWebView>();
    view_->setDelegate(delegate_);
  }
  bool loadHTML(const std::string& html) {
    size_t before = delegate_->count("finish");
    view_->loadHTMLString(html, net::URL::URLWithString("http://hostile.test/page?token=secret"));
    return pump([&] { return delegate_->count("finish") > before; });
  }
  std::string eval(const std::string& script) { return view_->stringByEvaluatingJavaScriptFromString(script); }

  std::shared_ptr<webtest::RecordingDelegate> delegate_ = std::make_shared<webtest::RecordingDelegate>();
  std::shared_ptr<webtest::RecordingWebView> view_;
};

TEST_P(DuktapePageBoundsTest, ThePageIsStoppedWithItsLineAndTheAppIsServedMeanwhile) {
  const BoundCase& c = GetParam();
  web::DuktapeEngine::Options options;
  options.scriptBudget = c.budget;
  options.busyWindow = c.busyWindow;
  options.heapLimit = c.heapLimit;
  options.maxTimers = c.maxTimers;
  view_->setEngineFactory(web::DuktapeEngine::factory(options));
  size_t residentBefore = residentBytes();
  size_t residentPeak = residentBefore;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(loadHTML("<script>var ticks = 0; setTimeout(function () { " + c.script + " }, 0);</script>"));
  ASSERT_TRUE(pump([&] { return eval("ticks") != "0"; }));

  // The app's work, a chain of seven tasks each evaluating in the page, gets
  // through between two of the page's callbacks (three, on a machine that
  // stalls for a moment), not one hop per callback.
  // (Only callbacks that take a while are counted: many short ones make up
  // one slice.)
  int hops = 0;
  std::string ticksBefore = eval("ticks"), ticksAfter;
  std::function<void()> hop = [&] {
    ticksAfter = eval("ticks");
    if (++hops < 7) dispatch::RunLoop::main().post(hop);
  };
  dispatch::RunLoop::main().post(hop);
  ASSERT_TRUE(pump([&] { return hops == 7; }));
  if (!ticksBefore.empty() && !ticksAfter.empty()) {  // the page may have been stopped meanwhile
    if (c.longCallbacks) {
      EXPECT_LE(std::stoi(ticksAfter) - std::stoi(ticksBefore), 3) << "the chain waited behind the page's callbacks";
    }
  }

  // The page is stopped: its evaluations fail at once.
  bool stopped = pump(
      [&] {
        residentPeak = std::max(residentPeak, residentBytes());
        return eval("'alive'") == "";
      },
      c.mayRunOn ? 10000 : 30000);
  if (!c.mayRunOn) {
    EXPECT_TRUE(stopped);
  }
  std::string log = testing::internal::GetCapturedStderr();
  // (A slow machine may also see a callback ended by its budget first.)
  EXPECT_EQ(countOf(log, "script stopped in http://hostile.test/page: " + c.stopLine), stopped ? 1u : 0u) << log;
  EXPECT_EQ(countOf(log, "timers refused in http://hostile.test/page: it has " + std::to_string(c.maxTimers) +
                             " pending, the most a page may have"),
            c.timersRefused ? 1u : 0u)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  // The timers were bounded (unbounded, these pages took the process past
  // 700 MB within seconds). Under AddressSanitizer its shadow and quarantine
  // are most of what is resident: not the page's.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(residentPeak - residentBefore, size_t{400} << 20);
#endif

  // The app lives on: the next page runs as any page does.
  ASSERT_TRUE(loadHTML("<script>var n = 0; setTimeout(function () { n = 41; }, 0);</script>"));
  EXPECT_TRUE(pump([&] { return eval("n + 1") == "42"; }));
}

// The page's callbacks each stay far inside the budget; what stops them is
// the share of the main thread they take (or the heap), over a window made
// short here.
INSTANTIATE_TEST_SUITE_P(
    Pages, DuktapePageBoundsTest,
    testing::Values(
        BoundCase{.name = "timer storm",
                  .script = "function g() { ticks++; setTimeout(g, 0); setTimeout(g, 0); } g();",
                  .busyWindow = milliseconds(2000),
                  .maxTimers = 500,
                  .stopLine = "its timers kept the main thread busy for ",
                  .timersRefused = true,
                  .mayRunOn = true},
        BoundCase{.name = "far-future timeouts piling up",
                  .script = "setInterval(function () { ticks++;"
                            "  for (var i = 0; i < 200000; i++) setTimeout(function () {}, 1e9); }, 0);",
                  .busyWindow = milliseconds(2000),
                  .maxTimers = 20000,
                  .stopLine = "its timers kept the main thread busy for ",
                  .timersRefused = true},
        BoundCase{.name = "callbacks back to back just under the budget",
                  .script = "setInterval(function () { ticks++;"
                            "  var end = Date.now() + 490; while (Date.now() < end) {} }, 0);",
                  .budget = milliseconds(1000),
                  .busyWindow = milliseconds(4000),
                  .stopLine = "its timers kept the main thread busy for ",
                  .longCallbacks = true},
        BoundCase{.name = "a heap that grows to its limit",
                  .script = "var kept = [], s = 'y'; for (var k = 0; k < 16; k++) s += s;"
                            "setInterval(function () { ticks++; kept.push(s + ticks); }, 0);",
                  .heapLimit = size_t{32} << 20,
                  .stopLine = "its script heap reached its limit of 32 MiB"},
        BoundCase{.name = "a heap at its limit whose script catches the error",
                  .script = "ticks++; var kept = [], s = 'z'; for (var k = 0; k < 16; k++) s += s;"
                            "for (;;) { try { kept.push(s + Math.random()); } catch (e) {} }",
                  .heapLimit = size_t{32} << 20,
                  .stopLine = "its script heap reached its limit of 32 MiB"}),
    zolvan_test::ByName());

// The bounds come from the settings; values out of range leave the defaults.
TEST(DuktapePageBoundsSettings, TheBoundsComeFromTheSettings) {
  auto& settings = ns::Settings::shared();
  auto defaults = web::DuktapeEngine::optionsFromSettings();
  EXPECT_EQ(defaults.heapLimit, web::DuktapeEngine::kHeapLimit);
  EXPECT_EQ(defaults.maxTimers, web::DuktapeEngine::kMaxTimers);
  EXPECT_EQ(defaults.busyWindow, web::DuktapeEngine::kBusyWindow);
  settings.setOverrideForTesting(web::DuktapeEngine::kHeapLimitSetting, ns::num(64));
  settings.setOverrideForTesting(web::DuktapeEngine::kMaxTimersSetting, ns::num(500));
  settings.setOverrideForTesting(web::DuktapeEngine::kBusyWindowSetting, ns::num(1500));
  auto set = web::DuktapeEngine::optionsFromSettings();
  EXPECT_EQ(set.heapLimit, size_t{64} << 20);
  EXPECT_EQ(set.maxTimers, 500u);
  EXPECT_EQ(set.busyWindow, milliseconds(1500));
  settings.setOverrideForTesting(web::DuktapeEngine::kHeapLimitSetting, ns::num(0));
  settings.setOverrideForTesting(web::DuktapeEngine::kMaxTimersSetting, ns::num(-3));
  EXPECT_EQ(web::DuktapeEngine::optionsFromSettings().heapLimit, web::DuktapeEngine::kHeapLimit);
  EXPECT_EQ(web::DuktapeEngine::optionsFromSettings().maxTimers, web::DuktapeEngine::kMaxTimers);
  settings.clearOverridesForTesting();
}

}  // namespace
