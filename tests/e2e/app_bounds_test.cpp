// Hostile pages against the app: a page that floods the bridge (console
// lines, calls, one huge argument, its own "hynative" frame, callbacks) or
// asks for many large answers at once. Each case checks what the page and
// the log show, the app's peak memory (VmHWM of its process, from /proc) and
// that an eval queued behind the flood is answered while the flood goes on.
// How long that eval waited is printed for the record, not asserted: on a
// busy machine the page's own process is slow to reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/app_e2e_fixture.h"
#include "tests/support/case_names.h"

namespace {

using e2etest::AppEndToEnd;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The budget of the many-large-answers case: WebKit's web process, on a
// busy machine, may take longer than the app's to take a 30 MiB answer in
// (it would be ended, and the page with it).
constexpr int kLargeAnswersBudgetMs = 15000;

// A field of /proc/<pid>/status in MiB ("VmHWM", "VmRSS"); -1 when unknown.
long statusMiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1)) / 1024;
  }
  return -1;
}

// The largest VmHWM, in MiB, of the app's descendant processes (WebKit's web
// process); -1 when it has none.
long descendantsPeakMiB(pid_t app) {
  std::vector<pid_t> family = {app};
  long peak = -1;
  for (size_t i = 0; i < family.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(family[i]) + "/task/" + std::to_string(family[i]) + "/children");
    for (pid_t child; children >> child;) {
      family.push_back(child);
      peak = std::max(peak, statusMiB(child, "VmHWM"));
    }
  }
  return peak;
}

constexpr const char* kPage =
    "<!DOCTYPE html><html><head><title>bounds</title></head><body><p id='p'>bounds</p></body></html>";

class AppBounds : public AppEndToEnd {
 protected:
  void SetUp() override {
    AppEndToEnd::SetUp();
    support::Answer page;
    page.contentType = "text/html; charset=utf-8";
    page.body = kPage;
    standIn.setWebAnswer("/", page);
  }

  // When the output first shows `text` (bounded); nullopt when it never does.
  std::optional<Clock::time_point> whenShown(const std::string& text, std::chrono::seconds bound) {
    if (!outputShows(text, bound)) return std::nullopt;
    return Clock::now();
  }

  // The count of lines of standard error holding `text`.
  size_t errLines(const std::string& text) {
    size_t n = 0;
    for (const auto& line : e2etest::linesOf(err()))
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
};

struct FloodCase {
  std::string name;
  std::string attack;     // evaluated once the page is ready; answers 'started'
  int attackMs;           // how long the flood runs before the eval that must be answered
  long growthMiB;         // the app may grow by at most this much over its ready figure
  long pageOwnMiB;        // more on the headless engine, whose page heap is the app's
  std::string logLine;    // a line the log shows exactly once ("" for none)
  std::string aliveScript;  // the eval after the flood; its answer begins with "alive"
  std::string expectAlive;  // its whole traced answer
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class AppFloodBounds : public AppBounds, public testing::WithParamInterface<FloodCase> {};

TEST_P(AppFloodBounds, TheAppStaysBoundedAndAnswersItsEvals) {
  const FloodCase& c = GetParam();
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"'ready'"})",
      R"({"type":"wait","ms":1000})",
      R"({"type":"eval","script":")" + c.attack + R"("})",
      R"({"type":"wait","ms":)" + std::to_string(c.attackMs) + "}",
      R"({"type":"eval","script":")" + c.aliveScript + R"("})",
      R"({"type":"wait","ms":1500})",
      R"({"type":"quit"})",
  });
  ASSERT_TRUE(outputShows("eval ready")) << out() << err();
  long before = statusMiB(pid, "VmHWM");
  auto started = whenShown("eval started", std::chrono::seconds(60));
  ASSERT_TRUE(started) << err();
  // The eval after the flood is answered: with its result or, on WebKit,
  // failed at once because the engine ended a web process that the flood
  // kept from answering within the budget (a busy machine), which is the
  // engine's own answer to such a page.
  std::optional<Clock::time_point> alive;
  bool ended = false;
  for (auto deadline = Clock::now() + std::chrono::seconds(120); !alive && Clock::now() < deadline;) {
    if (out().find("eval alive") != std::string::npos) {
      alive = Clock::now();
    } else if (err().find("its web process was ended") != std::string::npos &&
               err().find(": eval: the script failed: the page") != std::string::npos) {
      alive = Clock::now();
      ended = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  long peak = statusMiB(pid, "VmHWM");
  long rss = statusMiB(pid, "VmRSS");
  long webPeak = descendantsPeakMiB(pid);
  long evalMs = alive ? std::chrono::duration_cast<std::chrono::milliseconds>(*alive - *started).count() - c.attackMs
                      : -1;
  std::printf("[ figures  ] %s on %s: VmHWM ready %ld MiB, after %ld MiB (VmRSS %ld MiB), web process %ld MiB; "
              "eval held %ld ms\n",
              c.name.c_str(), e2etest::engineUnderTest().c_str(), before, peak, rss, webPeak, evalMs);
  ASSERT_TRUE(alive) << err();
  if (ended) {
    EXPECT_EQ(e2etest::engineUnderTest(), "webkit") << err();
    EXPECT_EQ(finish(), 1) << err();
  } else {
    EXPECT_EQ(finish(), 0) << err();
    EXPECT_TRUE(hasLine(c.expectAlive)) << out().substr(0, 4000);
  }
  if (!c.logLine.empty()) {
    EXPECT_EQ(errLines(c.logLine), 1u) << err().substr(0, 4000);
  }
  if (!kSanitized) {
    long allowed = c.growthMiB + (e2etest::engineUnderTest() == "webkit" ? 0 : c.pageOwnMiB);
    EXPECT_LT(peak - before, allowed);
  }
}

// The scripts are JSON text inside an event line: no double quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppFloodBounds,
    testing::Values(
        // 2,000 console lines per millisecond, each forwarded as a JSLog call.
        FloodCase{"console lines",
                  "window.logged = 0; setInterval(function () { for (var i = 0; i < 2000; i++) { "
                  "console.log('flood line ' + i); window.logged++; } }, 1); 'started'",
                  3000, 150, 0, "console lines not forwarded", "'alive ' + (window.logged > 0)", "eval alive true"},
        // Calls in a loop, far more than the queue holds while the app
        // drains it (whether a busy machine lets the page reach the bound in
        // the time is not asserted: the page script's tests show the bound).
        FloodCase{"calls in a loop",
                  "window.made = 0; setInterval(function () { for (var i = 0; i < 20000; i++) { "
                  "try { ApiBridge.call('BoundsNoSuchModule', 'flood', {i: i}); window.made++; } catch (e) {} } }, 1); "
                  "'started'",
                  3000, 150, 0, "", "'alive ' + (window.made > 0)", "eval alive true"},
        // One call with a 20 MiB argument.
        FloodCase{"one huge argument",
                  "var s = 'a'; while (s.length < 16 * 1024 * 1024) s += s; s = s + s.substring(0, 4 * 1024 * 1024); "
                  "try { ApiBridge.call('BoundsNoSuchModule', 'big', {data: s}, function () {}); window.big = 'sent'; } "
                  "catch (e) { window.big = 'refused'; } s = null; 'started'",
                  500, 100, 200, "larger than", "'alive ' + window.big", "eval alive refused"},
        // The page's own frame signals 1,000 times per millisecond.
        FloodCase{"hynative frame",
                  "var f = document.createElement('iframe'); f.style.display = 'none'; document.body.appendChild(f); "
                  "var n = 0; setInterval(function () { for (var i = 0; i < 1000; i++) f.src = 'hynative://flood/' + (n++); }, 1); "
                  "'started'",
                  3000, 150, 0, "", "'alive'", "eval alive"},
        // Calls whose callbacks are answered once, each callback holding 1 KiB.
        FloodCase{"answered callbacks",
                  "window.answered = 0; var pad = new Array(1025).join('x'); setInterval(function () { "
                  "for (var i = 0; i < 2000; i++) { var own = pad + i; try { ApiBridge.call('jsBridgeClient', 'commonApi', "
                  "{info: 'x'}, function (a) { if (own) window.answered++; }); } catch (e) {} } }, 1); 'started'",
                  3000, 150, 0, "", "'alive ' + (window.answered > 0)", "eval alive true"}),
    zolvan_test::ByName());

// 40 answers of 30 MiB at once (16 on WebKit): all reach the page, the app
// stays under about 1 GiB, and an eval queued a second after them is
// answered (how long it waited is printed for the record).
class AppLargeAnswers : public AppBounds {
 protected:
  void SetUp() override {
    ::setenv("ZOLVAN_WEB_SCRIPTBUDGETMS", std::to_string(kLargeAnswersBudgetMs).c_str(), 1);
    AppBounds::SetUp();
  }
  void TearDown() override {
    ::unsetenv("ZOLVAN_WEB_SCRIPTBUDGETMS");
    AppBounds::TearDown();
  }
};

TEST_F(AppLargeAnswers, ManyLargeAnswersAtOnceStayWithinTheBodyBudget) {
  constexpr size_t kAnswerBytes = size_t{30} << 20;
  // Under the sanitizers the headless engine hands each answer over many
  // times slower: fewer answers there, and no figure of time or memory.
  // WebKit takes each answer into its web process through an evaluation,
  // several seconds each on a busy machine: fewer there too, so that the
  // case ends well within a test's time.
  const bool webkit = e2etest::engineUnderTest() == "webkit";
  const int kRequests = kSanitized ? 10 : webkit ? 16 : 40;
  support::Answer large;
  large.contentType = "text/plain; charset=utf-8";
  large.body.assign(kAnswerBytes, 'a');
  for (size_t i = 0; i < large.body.size(); i += 4096) large.body[i] = static_cast<char>('a' + (i / 4096) % 26);
  standIn.setWebAnswer("/large", large);
  const std::string fetchAll =
      "window.lengths = []; window.failed = 0; function one(i) { var x = new XMLHttpRequest(); "
      "x.onload = function () { lengths.push(x.responseText.length); x.onload = x.onerror = null; x = null; "
      "if (lengths.length + failed === " + std::to_string(kRequests) + ") ApiBridge.call('BoundsDone', 'allLoaded', {}); }; "
      "x.onerror = function () { failed++; x.onload = x.onerror = null; x = null; "
      "if (lengths.length + failed === " + std::to_string(kRequests) + ") ApiBridge.call('BoundsDone', 'allLoaded', {}); }; "
      "x.open('GET', '/large?n=' + i); x.send(); } for (var i = 0; i < " + std::to_string(kRequests) +
      "; i++) one(i); 'started'";
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"'ready'"})",
      R"({"type":"wait","ms":1000})",
      R"({"type":"eval","script":")" + fetchAll + R"("})",
      R"({"type":"wait","ms":1000})",
      R"({"type":"eval","script":"'alive'"})",
      R"({"type":"waitFor","trace":"dropped BoundsDone allLoaded","timeoutMs":300000})",
      R"J({"type":"eval","script":"'loaded ' + (lengths.length + failed) + ' all full ' + lengths.every(function (n) { return n === 31457280; }) + ' whole ' + lengths.length"})J",
      R"({"type":"wait","ms":1500})",
      R"({"type":"quit"})",
  });
  ASSERT_TRUE(outputShows("eval ready")) << out() << err();
  long before = statusMiB(pid, "VmHWM");
  auto started = whenShown("eval started", std::chrono::seconds(60));
  ASSERT_TRUE(started) << err();
  auto alive = whenShown("eval alive", std::chrono::seconds(120));
  long evalMs =
      alive ? std::chrono::duration_cast<std::chrono::milliseconds>(*alive - *started).count() - 1000 : -1;
  bool loaded = outputShows("eval loaded", std::chrono::seconds(300));
  long peak = statusMiB(pid, "VmHWM");
  std::string whole = out().substr(out().find("whole ") == std::string::npos ? 0 : out().find("whole "));
  std::printf("[ figures  ] %d x 30 MiB on %s: VmHWM ready %ld MiB, after %ld MiB, web process %ld MiB; "
              "first eval held %ld ms; %s\n",
              kRequests, e2etest::engineUnderTest().c_str(), before, peak, descendantsPeakMiB(pid), evalMs,
              whole.substr(0, whole.find('\n')).c_str());
  ASSERT_TRUE(alive) << err();
  ASSERT_TRUE(loaded) << err().substr(0, 4000);
  EXPECT_EQ(finish(), 0) << err();
  // Every request ends, and every answer the page has is whole. Sends wait
  // for their turn before their time-out starts; a started load that waits
  // for room may still time out after its 30 s on a machine so busy that
  // the answers before it take that long to reach the page.
  EXPECT_NE(out().find("eval loaded " + std::to_string(kRequests) + " all full true whole "), std::string::npos)
      << err().substr(0, 4000);
  for (const auto& line : e2etest::linesOf(err())) {
    if (line.find(">>>>>") != std::string::npos) {
      EXPECT_NE(line.find("timed out"), std::string::npos) << line;
    }
  }
  if (!kSanitized) {
    EXPECT_LT(peak, 1024);
  }
}

}  // namespace
