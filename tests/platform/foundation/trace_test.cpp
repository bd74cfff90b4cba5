/*
 * Tests Trace. Events become "category text" lines sent to a replaceable sink. Capture takes over
 * the sink for its scope and collects the lines, print writes to stdout with optional time stamps,
 * and line() flattens and shortens each event. The cases check that Capture restores the earlier
 * sink when it ends, that a null sink disables tracing, and that emits from many threads arrive
 * whole.
 */
#include "platform/foundation/trace.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

using ns::Trace;

TEST(TraceTest, CaptureCollectsLinesAndRestoresTheSinkBefore) {
  std::vector<std::string> outer;
  Trace::setSink([&](const std::string& l) { outer.push_back(l); });
  Trace::emit("page", "loaded /index");
  {
    // While capture lives, its two lines do not reach outer; the final check on outer confirms
    // this.
    Trace::Capture capture;
    Trace::emit("api", "GET /v4/saveaddr");
    Trace::emit("alert", "提示");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"api GET /v4/saveaddr", "alert 提示"}));
    EXPECT_TRUE(capture.contains("saveaddr"));
    EXPECT_FALSE(capture.contains("index"));
  }
  Trace::emit("page", "loaded /next");
  // A null sink switches tracing off, so the following emit is dropped.
  Trace::setSink(nullptr);
  EXPECT_FALSE(Trace::enabled());
  Trace::emit("page", "nobody hears this");
  EXPECT_EQ(outer, (std::vector<std::string>{"page loaded /index", "page loaded /next"}));
}

TEST(TraceTest, PrintedLinesCarryTheTimeOnlyWhileStampsAreOn) {
  testing::internal::CaptureStdout();
  Trace::print("app launched");
  Trace::setTimeStamps(true);
  Trace::print("page loaded /");
  Trace::setTimeStamps(false);
  Trace::print("app terminate");
  std::string out = testing::internal::GetCapturedStdout();
  // With stamps on, a line gets a bracketed prefix of seconds with three decimals, padded with
  // spaces; lines printed before and after have no prefix.
  EXPECT_TRUE(std::regex_match(out, std::regex("app launched\n\\[ *[0-9]+\\.[0-9]{3}\\] page loaded /\napp terminate\n")))
      << out;
}

TEST(TraceTest, EveryEventStaysOneShortLine) {
  struct Case {
    std::string category, text, line;
  };
  const std::string longText(Trace::kMaxTextBytes + 50, 'x');
  // A cut inside a three-byte character backs up to its first byte.
  std::string cjk;
  while (cjk.size() < Trace::kMaxTextBytes + 2) cjk += "中";
  // Bytes that are no UTF-8 are cut at the limit, not stepped back over.
  const std::string stray(Trace::kMaxTextBytes + 50, '\x80');
  // Newline, return, tab and NUL in either the category or the text each become one space, so
  // "a\nb\rc\td" gives "a b c d". Text over kMaxTextBytes is cut and gets "..." appended. For a
  // limit of, say, 100, the cut falls inside the 34th three-byte character, so 100 - 100 % 3 = 99
  // bytes are kept.
  const Case cases[] = {
      {"bridge", "ZShell getProfile", "bridge ZShell getProfile"},
      {"url", "a\nb\rc\td", "url a b c d"},
      {"api", std::string("x\0y", 3), "api x y"},
      {"ap\ni", "t", "ap i t"},
      {"kit", longText, "kit " + longText.substr(0, Trace::kMaxTextBytes) + "..."},
      {"kit", cjk, "kit " + cjk.substr(0, Trace::kMaxTextBytes - Trace::kMaxTextBytes % 3) + "..."},
      {"kit", stray, "kit " + stray.substr(0, Trace::kMaxTextBytes) + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace::line(c.category, c.text), c.line);
}

TEST(TraceTest, LinesFromManyThreadsNeverInterleave) {
  // Capture is installed before any thread starts, so all 8 × 200 lines reach it. Each line must
  // begin with the prefix, which shows that no line was split or merged with another.
  Trace::Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Trace::emit("api", "thread " + std::to_string(t) + " event " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 8u * 200u);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("api thread ", 0), 0u) << l;
}

}  // namespace
