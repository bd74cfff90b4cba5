#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "brivel/log/HYRuntime.h"

namespace {

std::string text(const rt::Ref<ns::String>& s) { return s ? s->utf8() : "<nil>"; }

struct FrameCase {
  const char* line;
  uint64_t type;
  const char* process;
  uint64_t entry;
  const char* clazz;
  const char* method;
  uint64_t offset;
  const char* description;
};

TEST(CallFrame, ParsesFrameLines) {
  const FrameCase cases[] = {
      {"3   MyApp                               0x2a -[ViewController viewDidLoad] + 120", 1, "MyApp", 0x2a,
       "ViewController", "viewDidLoad", 120, "[O] MyApp(0x0000002a + 120) -> [ViewController viewDidLoad]"},
      {"0 MyApp 0x1f -[HYApiBridge JSLog:argList:] + 7", 1, "MyApp", 0x1f, "HYApiBridge", "JSLog:argList:", 7,
       "[O] MyApp(0x0000001f + 7) -> [HYApiBridge JSLog:argList:]"},
      {"7   MyApp   0x00000001000a1b2c main + 44", 2, "MyApp", 0x1000a1b2c, "<nil>", "main", 44,
       "[C] MyApp(0x1000a1b2c + 44) -> main"},
      // Case does not matter, and the frame number may be missing.
      {"MYAPP 0X2A _ZN2ns6formatEv + 3", 2, "MYAPP", 0x2a, "<nil>", "_ZN2ns6formatEv", 3,
       "[C] MYAPP(0x0000002a + 3) -> _ZN2ns6formatEv"},
      // A frame number glued to the image name goes to the number.
      {"12MyApp 0x1 f + 1", 2, "MyApp", 1, "<nil>", "f", 1, "[C] MyApp(0x00000001 + 1) -> f"},
      // Class-method frames and images with a full stop are not recognised.
      {"3   MyApp   0x2a +[ViewController load] + 120", 0, "<nil>", 0, "<nil>", "<nil>", 0,
       "[X] <unknown>(0x00000000 + 0)"},
      {"1   libc.so.6   0x00007f0000001234 __libc_start_main + 128", 0, "<nil>", 0, "<nil>", "<nil>", 0,
       "[X] <unknown>(0x00000000 + 0)"},
      // "$" follows the offset: trailing blanks spoil the line.
      {"3 MyApp 0x2a main + 44 ", 0, "<nil>", 0, "<nil>", "<nil>", 0, "[X] <unknown>(0x00000000 + 0)"},
      {"garbage", 0, "<nil>", 0, "<nil>", "<nil>", 0, "[X] <unknown>(0x00000000 + 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto frame = HYCallFrame::parse(c.line);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, c.type);
    EXPECT_EQ(text(frame->process), c.process);
    EXPECT_EQ(frame->entry, c.entry);
    EXPECT_EQ(text(frame->clazz), c.clazz);
    EXPECT_EQ(text(frame->method), c.method);
    EXPECT_EQ(frame->offset, c.offset);
    EXPECT_EQ(frame->description(), c.description);
  }
}

TEST(CallFrame, EmptyLineAndSingleFormats) {
  EXPECT_EQ(HYCallFrame::parse(""), nullptr);
  EXPECT_EQ(HYCallFrame::parseFormat1("7 MyApp 0x1 main + 4"), nullptr);
  EXPECT_EQ(HYCallFrame::parseFormat2("0 MyApp 0x1 -[A b] + 4"), nullptr);
  auto unknown = HYCallFrame::unknown();
  EXPECT_EQ(unknown->type, 0u);
  EXPECT_EQ(unknown->entry, 0u);
  EXPECT_EQ(unknown->offset, 0u);
}

// The frame patterns, applied with a regular-expression engine, must agree
// with the parser on every line short enough for that engine.
TEST(CallFrame, AgreesWithThePatternsAsWritten) {
  const std::regex method(
      R"(^[0-9]*\s*([a-z0-9_]+)\s+(0x[0-9a-f]+)\s+-\[([a-z0-9_]+)\s+([a-z0-9_:]+)\]\s+\+\s+([0-9]+)$)",
      std::regex::icase);
  const std::regex function(R"(^[0-9]*\s*([a-z0-9_]+)\s+(0x[0-9a-f]+)\s+([a-z0-9_]+)\s+\+\s+([0-9]+)$)",
                            std::regex::icase);
  const char* lines[] = {
      "  MyApp 0x1 f + 1",          "  5 MyApp 0x1 f + 1",       "5MyApp 0x1 f + 1",
      "55 0x1 f + 1",               "5 0x1 f + 1",               "5\t\tMyApp\t0x1\tf\t+\t1",
      "MyApp 0x f + 1",             "MyApp 0xg f + 1",           "MyApp 0x1 f +1",
      "MyApp 0x1 f + 1a",           "MyApp 0x1 -[A b:c:] + 9",   "MyApp 0x1 -[A  b] + 9",
      "MyApp 0x1 -[A b]] + 9",      "MyApp 0x1 -[ A b] + 9",     "MyApp 0x1 - [A b] + 9",
      "MyApp 0x1 -[A b:] + 9",      "1 2 3 0x1 f + 1",           "1 2 0x1 f + 1",
      "Ab_9 0xABCdef -[Z_1 y_2:] + 0", "MyApp 0x1 f+ 1",         "MyApp 0x1 f + 1\n",
      "\nMyApp 0x1 f + 1",          "1 MyApp 0x1 f g + 1",       "1",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    auto frame = HYCallFrame::parse(line);
    std::cmatch m;
    if (std::regex_match(line, m, method)) {
      ASSERT_EQ(frame->type, 1u);
      EXPECT_EQ(text(frame->process), m[1].str());
      EXPECT_EQ(frame->entry, HYCallFrame::hex(m[2].str()));
      EXPECT_EQ(text(frame->clazz), m[3].str());
      EXPECT_EQ(text(frame->method), m[4].str());
      EXPECT_EQ(frame->offset, std::stoull(m[5].str()));
    } else if (std::regex_match(line, m, function)) {
      ASSERT_EQ(frame->type, 2u);
      EXPECT_EQ(text(frame->process), m[1].str());
      EXPECT_EQ(frame->entry, HYCallFrame::hex(m[2].str()));
      EXPECT_EQ(text(frame->method), m[3].str());
      EXPECT_EQ(frame->offset, std::stoull(m[4].str()));
    } else {
      EXPECT_EQ(frame->type, 0u);
    }
  }
}

TEST(CallFrame, HugeLineIsHandledWithoutRecursion) {
  std::string line(300000, 'a');
  line += " 0x1 f + 1";
  auto frame = HYCallFrame::parse(line);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, 2u);
  EXPECT_EQ(HYCallFrame::parse(std::string(300000, '[') + "]")->type, 0u);
}

TEST(CallFrame, Hex) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"0x2a", 42}, {"2A", 42}, {"0X2a rest", 42}, {"ffz", 255}, {"zz", 0}, {"", 0}, {"0x", 0},
      {"0x0000000100000000", 0x100000000ull}, {"1ffffffffffffffffff", UINT64_MAX},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(HYCallFrame::hex(input), expected) << input;
}

}  // namespace

// Not inlined and not local to this file, so that it has a frame and a
// dynamic symbol of its own (test bodies are global for the same reason).
[[gnu::noinline]] rt::Ref<ns::Array> stackFromHelper(uint64_t depth) {
  auto lines = HYRuntime::callstack(depth);
  asm volatile("");  // keeps the call from becoming a tail call
  return lines;
}

// Recurses `levels` times, then takes a call stack of `depth` from the
// innermost call, so that the stack is deeper than any depth asked for.
[[gnu::noinline]] rt::Ref<ns::Array> stackFromRecursion(int levels, uint64_t depth) {
  auto lines = levels > 0 ? stackFromRecursion(levels - 1, depth) : HYRuntime::callstack(depth);
  asm volatile("");
  return lines;
}

TEST(Runtime, CallstackDepthLimits) {
  EXPECT_EQ(HYRuntime::callstack(0)->count(), 0u);
  EXPECT_EQ(HYRuntime::callstack(1)->count(), 0u);
  EXPECT_EQ(HYRuntime::callstack(2)->count(), 1u);
  // On a stack deeper than 64 frames: the depth counts the frame of callstack
  // itself, which is left out, and no more than 64 frames are ever taken.
  const std::pair<uint64_t, size_t> cases[] = {{2, 1}, {10, 9}, {64, 63}, {65, 63}, {100, 63}, {UINT64_MAX, 63}};
  for (auto [depth, lines] : cases) {
    auto stack = stackFromRecursion(80, depth);
    EXPECT_EQ(stack->count(), lines) << depth;
    EXPECT_THAT(ns::describe(stack->objectAtIndex(0)), testing::HasSubstr("stackFromRecursion")) << depth;
  }
}

TEST(Runtime, CallstackStartsWithTheCaller) {
  auto lines = stackFromHelper(2);
  ASSERT_EQ(lines->count(), 1u);
  EXPECT_THAT(ns::describe(lines->objectAtIndex(0)), testing::HasSubstr("stackFromHelper"));

  // The lines are the platform's symbol lines, so the function-frame pattern
  // reads them: the executable's frames name it and the mangled symbol.
  auto frames = HYRuntime::callframes(8);
  ASSERT_GE(frames->count(), 1u);
  auto first = rt::cast<HYCallFrame>(frames->objectAtIndex(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, 2u);
  EXPECT_EQ(text(first->process), "brivel_log_tests");
  EXPECT_THAT(text(first->method), testing::HasSubstr("TestBody"));
  EXPECT_NE(first->entry, 0u);
}

TEST(Runtime, SymbolLineLayout) {
  std::string line = HYRuntime::symbolLine(3, reinterpret_cast<const void*>(&stackFromHelper));
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(3   brivel_log_tests {19,} 0x[0-9a-f]{16} \w*stackFromHelper\w* \+ 0)")))
      << line;
}

class TickClockTest : public testing::Test {
 protected:
  void TearDown() override { HYRuntime::setTickClockForTesting({}); }
};

TEST_F(TickClockTest, RunTimeUsesTheTimebase) {
  std::vector<uint64_t> ticks = {1000, 4000};
  size_t next = 0;
  HYRuntime::setTickClockForTesting({[](uint32_t& n, uint32_t& d) { n = 125; d = 3; return true; },
                                     [&] { return ticks[next++]; }});
  bool ran = false;
  EXPECT_DOUBLE_EQ(HYRuntime::runTimeBlock([&] { ran = true; }), 3000.0 * 125 / 3 / 1e9);
  EXPECT_TRUE(ran);
}

TEST_F(TickClockTest, UnavailableOrZeroTimebase) {
  HYRuntime::setTickClockForTesting({[](uint32_t&, uint32_t&) { return false; }, [] { return uint64_t(5); }});
  bool ran = false;
  EXPECT_EQ(HYRuntime::runTimeBlock([&] { ran = true; }), -1);
  EXPECT_FALSE(ran);

  HYRuntime::setTickClockForTesting({[](uint32_t& n, uint32_t& d) { n = 1; d = 0; return true; },
                                     [] { return uint64_t(5); }});
  EXPECT_EQ(HYRuntime::runTimeBlock([&] { ran = true; }), 0);
  EXPECT_TRUE(ran);
}

TEST(Runtime, RunTimeOfASleep) {
  double seconds = HYRuntime::runTimeBlock([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  EXPECT_GE(seconds, 0.19);
  EXPECT_LT(seconds, 10.0);  // generous for a loaded machine
}

TEST(Runtime, ClassNamesAndAllocation) {
  EXPECT_EQ(HYRuntime::getClassName(nullptr), nullptr);
  EXPECT_EQ(text(HYRuntime::getClassName(HYCallFrame::unknown())), "HYCallFrame");
  EXPECT_EQ(text(HYRuntime::getClassName(HYCallFrame::classObject().self())), "HYCallFrame");

  HYCallFrame::classObject();  // registered on first use
  EXPECT_EQ(HYRuntime::allocByClassName(""), nullptr);
  EXPECT_EQ(HYRuntime::allocByClassName("NoSuchClassAnywhere"), nullptr);
  EXPECT_EQ(HYRuntime::allocByClass(nullptr), nullptr);
  auto made = HYRuntime::allocByClassName("HYCallFrame");
  ASSERT_TRUE(rt::cast<HYCallFrame>(made));
  EXPECT_NE(made, HYRuntime::allocByClass(&HYCallFrame::classObject()));
}
