/*
 * Tests HYLogger's line format, its settings and its thread safety, plus HYQualifiedFunctionName,
 * HYBacklog's level names and where the file log goes. The fixture sends every written line into a
 * vector, so tests compare exact strings. Each line is a level tag padded to eight columns, then
 * one tab per indent step, then the message and a newline. Tests that need other output install
 * their own sink or none at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <stdlib.h>

#include "brivel/log/HYLogger.h"
#include "brivel/log/HYRuntime.h"
#include "platform/foundation/sandbox.h"
#include "tests/support/temp_home.h"

namespace {

// Collects written lines through the test sink.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each call to the sink carries one whole line, trailing newline included.
    HYLogger::setOutputForTesting([this](std::string_view line) { lines.emplace_back(line); });
  }
  // Clearing the sink lets tests outside this fixture see the default output again.
  void TearDown() override { HYLogger::setOutputForTesting(nullptr); }

  std::shared_ptr<HYLogger> logger = std::make_shared<HYLogger>();
  std::vector<std::string> lines;
};

TEST_F(LoggerTest, LevelTagsArePaddedToEightColumns) {
  // "[ERROR]" is seven characters plus one space, and "[INFO]" is six plus two, so every message
  // starts at column eight. Levels without a name, here 0 and 150, get no tag at all.
  const std::pair<int32_t, const char*> cases[] = {
      {100, "[INFO]  msg\n"}, {200, "[PERF]  msg\n"}, {300, "[WARN]  msg\n"},
      {400, "[ERROR] msg\n"}, {0, "msg\n"},          {150, "msg\n"},
  };
  for (auto [level, expected] : cases) {
    lines.clear();
    logger->level(level, "%s", "msg");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected) << level;
  }
}

TEST_F(LoggerTest, TagSettings) {
  struct Case {
    // Only showLevel changes the output here; the module setting adds nothing to a line written
    // without a module.
    bool showLevel, showModule;
    const char* expected;
  } cases[] = {
      {true, false, "[WARN]  x\n"},
      {true, true, "[WARN]  x\n"},
      {false, true, "x\n"},
      {false, false, "x\n"},
  };
  for (const auto& c : cases) {
    lines.clear();
    logger->setShowLevel(c.showLevel);
    logger->setShowModule(c.showModule);
    logger->level(kHYLogLevelWarn, "x");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected) << c.showLevel << c.showModule;
  }
}

TEST_F(LoggerTest, IndentAndUnindentClampAtZero) {
  // Two indent steps put two tabs after the tag. A level-0 empty message still writes those tabs
  // and a newline.
  logger->indent(2);
  logger->level(kHYLogLevelInfo, "msg %d", 7);
  logger->level(0, "");
  EXPECT_THAT(lines, testing::ElementsAre("[INFO]  \t\tmsg 7\n", "\t\t\n"));

  logger->setIndentTabs(3);
  // Unindenting past zero clamps: 3 - 5 gives 0, not a wrapped unsigned value.
  logger->unindent(5);
  EXPECT_EQ(logger->indentTabs(), 0u);
  logger->unindent();
  EXPECT_EQ(logger->indentTabs(), 0u);
  logger->indent();
  logger->indent(3);
  // 1 + 3 = 4 steps, minus 2 leaves 2.
  logger->unindent(2);
  EXPECT_EQ(logger->indentTabs(), 2u);
  logger->unindent(2);
  EXPECT_EQ(logger->indentTabs(), 0u);
}

TEST_F(LoggerTest, DisableEnableToggle) {
  logger->disable();
  logger->level(kHYLogLevelInfo, "a");
  logger->enable();
  logger->level(kHYLogLevelInfo, "b");
  // The logger is enabled here, so toggle disables it and "c" is dropped; the second toggle brings
  // "d" back.
  logger->toggle();
  logger->level(kHYLogLevelInfo, "c");
  logger->toggle();
  logger->level(kHYLogLevelInfo, "d");
  EXPECT_THAT(lines, testing::ElementsAre("[INFO]  b\n", "[INFO]  d\n"));
}

TEST_F(LoggerTest, MessageIsNeverFormattedTwice) {
  // Percent sequences inside an argument are copied as they are. "%%" in the format collapses once
  // to "%". A null format writes no line.
  logger->level(kHYLogLevelInfo, "load %@", ns::str("http://h/a%20b%d%@%n"));
  logger->level(kHYLogLevelInfo, "100%% %s", "done");
  logger->level(kHYLogLevelInfo, nullptr);
  EXPECT_THAT(lines, testing::ElementsAre("[INFO]  load http://h/a%20b%d%@%n\n", "[INFO]  100% done\n"));
}

TEST_F(LoggerTest, EmptyMessageStillMakesALine) {
  // An empty message still writes its tag and its indent tab.
  logger->indent();
  logger->level(kHYLogLevelError, "%@", ns::str(""));
  EXPECT_THAT(lines, testing::ElementsAre("[ERROR] \t\n"));
}

TEST_F(LoggerTest, HYLogFOpensWithFunctionAndLine) {
  HYLogF("[JS] %@", ns::str("hello"));
  HYLogF("plain");
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  // HYLogF first writes the qualified function name and line number. Two tabs on a new line then
  // open the message.
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(\[INFO\]  (\S+) #(\d+)\n\t\t\[JS\] hello\n)"))) << lines[0];
  EXPECT_EQ(m[1].str(), "LoggerTest_HYLogFOpensWithFunctionAndLine_Test::TestBody");
  EXPECT_GT(std::stoi(m[2].str()), 0);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[INFO\]  \S+::TestBody #\d+\n\t\tplain\n)"))) << lines[1];
  // Inside a closure the line names the function that holds it.
  [] { HYLogF("inner"); }();
  ASSERT_EQ(lines.size(), 3u);
  // Offset 8 is right after the eight-column "[INFO]  " tag, so the closure's line names the
  // enclosing TestBody.
  EXPECT_EQ(lines[2].find("LoggerTest_HYLogFOpensWithFunctionAndLine_Test::TestBody #"), 8u) << lines[2];

  const char* none = nullptr;
  // A null message through HYLog writes nothing, so the count stays at 3.
  HYLog(none);
  EXPECT_EQ(lines.size(), 3u);
}

// The compilers' forms of a function's text, down to its qualified name.
TEST(QualifiedFunctionName, KeepsTheClassAndDropsTheRest) {
  // These cases strip return types, "static", parameter lists, template "[with ...]" suffixes,
  // lambda and anonymous-class tails and anonymous-namespace prefixes.
  const std::pair<const char*, const char*> cases[] = {
      {"static void HYApiBridge::JSLog(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&)", "HYApiBridge::JSLog"},
      {"HYApiBridge::JSLog(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&)::<lambda(const rt::Id&)>",
       "HYApiBridge::JSLog"},
      {"HYApiBridge::onNotified(int)::<lambda()>::<lambda()>", "HYApiBridge::onNotified"},
      {"std::optional<std::__cxx11::basic_string<char> > HYFile::read(std::string_view) const", "HYFile::read"},
      {"static T HYCodec<T>::decode(T) [with T = int]", "HYCodec<T>::decode"},
      {"void {anonymous}::helper(int)", "helper"},
      {"void (anonymous namespace)::helper(int)", "helper"},
      {"auto HYApiBridge::pump()::(anonymous class)::operator()() const", "HYApiBridge::pump"},
      {"HYWebView::HYWebView()", "HYWebView::HYWebView"},
      {"int main()", "main"},
      {"<lambda()>", "<lambda()>"},  // no enclosing function: as it stands
  };
  for (const auto& [pretty, name] : cases) EXPECT_EQ(HYQualifiedFunctionName(pretty), name) << pretty;
}

// Lines from many threads arrive whole: the sink writes each line one
// character at a time, so without the logger's lock they would mix.
TEST_F(LoggerTest, LinesFromSeveralThreadsNeverInterleave) {
  std::mutex outMutex;
  std::string out;
  // Taking the lock once per character and yielding on each 'x' invites other threads in mid-line.
  // Only a lock inside the logger around the whole write keeps each line intact.
  HYLogger::setOutputForTesting([&](std::string_view line) {
    for (char c : line) {
      std::lock_guard lock(outMutex);
      out += c;
      if (c == 'x') std::this_thread::yield();
    }
  });
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger->level(kHYLogLevelInfo, "thread %d line %d xxxxxxxx end", t, i);
    });
  for (auto& th : threads) th.join();

  std::istringstream in(out);
  std::string line;
  int count = 0;
  const std::regex shape(R"(\[INFO\]  thread \d line \d+ xxxxxxxx end)");
  while (std::getline(in, line)) {
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  // Each line must match the shape and none may be lost: 8 × 200 = 1600.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LoggerOutput, DefaultsToStandardError) {
  auto logger = std::make_shared<HYLogger>();
  // No sink is set in this plain test, so a fresh logger writes to standard error.
  testing::internal::CaptureStderr();
  logger->level(kHYLogLevelWarn, "to %s", "stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARN]  to stderr\n");
}

TEST_F(LoggerTest, SharedInstanceDefaults) {
  auto shared = HYLogger::sharedInstance();
  EXPECT_EQ(shared, HYLogger::sharedInstance());
  EXPECT_TRUE(shared->showLevel());
  EXPECT_FALSE(shared->showModule());
  EXPECT_TRUE(shared->enabled());
  EXPECT_EQ(shared->indentTabs(), 0u);
  ASSERT_TRUE(shared->backlogs());
  EXPECT_EQ(shared->backlogs()->count(), 0u);
  EXPECT_FALSE(shared->deleteFileLog());
}

TEST_F(LoggerTest, PrintCallstack) {
  // A depth of 1 prints nothing, while a depth of 6 prints one line.
  HYLogger::printCallstack(1);
  EXPECT_TRUE(lines.empty());
  HYLogger::printCallstack(6);
  ASSERT_EQ(lines.size(), 1u);
  // The list's text form, without a tag (level 0).
  EXPECT_EQ(lines[0].front(), '(');
  EXPECT_THAT(lines[0], testing::EndsWith(")\n"));
  EXPECT_THAT(lines[0], testing::HasSubstr("printCallstack"));
}

TEST_F(LoggerTest, PrintRuntime) {
  std::vector<uint64_t> ticks = {0, 1500000000};
  size_t next = 0;
  // With a 1/1 timebase, the fake ticks alternate 0 and 1500000000, and the run prints as 1.500000
  // s. The prefix argument comes before "Runtime is:".
  HYRuntime::setTickClockForTesting({[](uint32_t& n, uint32_t& d) { n = d = 1; return true; },
                                     [&] { return ticks[next++ % 2]; }});
  int runs = 0;
  HYLogger::printRuntime([&] { ++runs; }, "load ");
  HYLogger::printRuntime([&] { ++runs; }, "");
  // An empty clock puts the real tick source back for later tests.
  HYRuntime::setTickClockForTesting({});
  EXPECT_EQ(runs, 2);
  EXPECT_THAT(lines, testing::ElementsAre("load Runtime is:1.500000 s\n", "Runtime is:1.500000 s\n"));
}

TEST(Backlog, LevelStringsAndCreation) {
  const std::pair<int32_t, const char*> cases[] = {
      {100, "INFO"}, {200, "PERF"}, {300, "WARN"}, {400, "ERROR"}, {0, "SYSTEM"}, {-5, "SYSTEM"}, {401, "SYSTEM"},
  };
  double before = ns::Date::currentReferenceTime();
  auto record = std::make_shared<HYBacklog>();
  EXPECT_EQ(record->level, 0);
  ASSERT_TRUE(record->time);
  // The one-second slack lets the time taken at construction sit just before "before" without
  // failing.
  EXPECT_GE(record->time->timeIntervalSinceReferenceDate(), before - 1);
  // Any level outside 100, 200, 300 and 400, including 0, negatives and 401, reads as "SYSTEM".
  for (auto [level, name] : cases) {
    record->level = level;
    EXPECT_EQ(record->levelString(), name) << level;
  }
}

TEST(LoggerFileLog, PathIsInDocuments) {
  TempHome home("hylog", false);
  // The shared logger's file log sits at Documents/console.log under the home that TempHome sets.
  EXPECT_EQ(HYLogger::sharedInstance()->fileLogPath(), home / "Documents/console.log");
}

}  // namespace
