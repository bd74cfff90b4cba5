#include "brivel/log/HYRuntime.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/foundation/format.h"

RT_DEFINE_CLASS(HYCallFrame, [](rt::ClassBuilder<HYCallFrame>& b) {
  b.property("type", &HYCallFrame::type, "N");
  b.property("process", &HYCallFrame::process, "&,N");
  b.property("entry", &HYCallFrame::entry, "N");
  b.property("offset", &HYCallFrame::offset, "N");
  b.property("clazz", &HYCallFrame::clazz, "&,N");
  b.property("method", &HYCallFrame::method, "&,N");
})
RT_DEFINE_CLASS_PLAIN(HYRuntime)

// ---------------------------------------------------------------------------
// Frame parsing.
//
// A frame line is matched (case-insensitively, against the whole line) by one
// of two patterns:
//   method:   ^[0-9]*\s*([a-z0-9_]+)\s+(0x[0-9a-f]+)\s+-\[([a-z0-9_]+)\s+([a-z0-9_:]+)]\s+\+\s+([0-9]+)$
//   function: ^[0-9]*\s*([a-z0-9_]+)\s+(0x[0-9a-f]+)\s+([a-z0-9_]+)\s+\+\s+([0-9]+)$
// Both are plain runs of tokens between whitespace, so they are applied here
// by splitting the line into tokens. std::regex is not used: its matcher
// recurses once per character, and a long enough line overflows the stack.

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool allOf(std::string_view s, Pred pred) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

bool isWord(std::string_view s) { return allOf(s, isWordChar); }
bool isDigits(std::string_view s) { return allOf(s, isDigit); }
bool isHexEntry(std::string_view s) {
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && allOf(s.substr(2), isHexDigit);
}

// The common head of both patterns: the tokens after the image name, with the
// image name itself; false when the head does not match.
bool splitFrameLine(std::string_view line, std::string_view& process, std::vector<std::string_view>& rest,
                    size_t restCount) {
  if (line.empty() || isSpace(line.back())) return false;  // "$" follows the last digit
  bool leadingSpace = isSpace(line.front());
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  if (tokens.size() == restCount + 2) {
    // Frame number and image name as two tokens; the number must open the
    // line, so a line that starts with blanks cannot have one.
    if (leadingSpace || !isDigits(tokens[0]) || !isWord(tokens[1])) return false;
    process = tokens[1];
  } else if (tokens.size() == restCount + 1) {
    // The image name alone, possibly glued to a frame number: the number
    // takes the leading digits, the name keeps at least one character.
    if (!isWord(tokens[0])) return false;
    std::string_view t = tokens[0];
    size_t digits = 0;
    if (!leadingSpace) {
      while (digits + 1 < t.size() && isDigit(t[digits])) ++digits;
    }
    process = t.substr(digits);
  } else {
    return false;
  }
  rest.assign(tokens.end() - static_cast<std::ptrdiff_t>(restCount), tokens.end());
  return true;
}

uint64_t readOffset(std::string_view digits) {
  // Read as the platform's 32-bit integer reading of a text.
  return static_cast<uint64_t>(ns::String(std::string(digits)).intValue());
}

}  // namespace

uint64_t HYCallFrame::hex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (; i < text.size() && isHexDigit(text[i]); ++i) {
    char c = text[i];
    uint64_t digit = isDigit(c) ? uint64_t(c - '0') : uint64_t((c | 0x20) - 'a' + 10);
    if (value > (UINT64_MAX >> 4)) return UINT64_MAX;  // saturates, like the platform's scanner
    value = (value << 4) | digit;
  }
  return value;
}

rt::Ref<HYCallFrame> HYCallFrame::parseFormat1(std::string_view line) {
  std::string_view process;
  std::vector<std::string_view> rest;
  if (!splitFrameLine(line, process, rest, 5)) return nullptr;
  std::string_view entry = rest[0], open = rest[1], close = rest[2], plus = rest[3], off = rest[4];
  if (!isHexEntry(entry) || plus != "+" || !isDigits(off)) return nullptr;
  if (open.size() < 3 || open.substr(0, 2) != "-[" || !isWord(open.substr(2))) return nullptr;
  if (close.size() < 2 || close.back() != ']') return nullptr;
  std::string_view name = close.substr(0, close.size() - 1);
  if (!allOf(name, [](char c) { return isWordChar(c) || c == ':'; })) return nullptr;
  auto frame = std::make_shared<HYCallFrame>();
  frame->type = kMethod;
  frame->process = ns::str(std::string(process));
  frame->entry = hex(entry);
  frame->clazz = ns::str(std::string(open.substr(2)));
  frame->method = ns::str(std::string(name));
  frame->offset = readOffset(off);
  return frame;
}

rt::Ref<HYCallFrame> HYCallFrame::parseFormat2(std::string_view line) {
  std::string_view process;
  std::vector<std::string_view> rest;
  if (!splitFrameLine(line, process, rest, 4)) return nullptr;
  std::string_view entry = rest[0], function = rest[1], plus = rest[2], off = rest[3];
  if (!isHexEntry(entry) || !isWord(function) || plus != "+" || !isDigits(off)) return nullptr;
  auto frame = std::make_shared<HYCallFrame>();
  frame->type = kFunction;
  frame->process = ns::str(std::string(process));
  frame->entry = hex(entry);
  frame->method = ns::str(std::string(function));
  frame->offset = readOffset(off);
  return frame;
}

rt::Ref<HYCallFrame> HYCallFrame::unknown() { return std::make_shared<HYCallFrame>(); }

rt::Ref<HYCallFrame> HYCallFrame::parse(std::string_view line) {
  if (line.empty()) return nullptr;
  if (auto frame = parseFormat1(line)) return frame;
  if (auto frame = parseFormat2(line)) return frame;
  return unknown();
}

std::string HYCallFrame::description() const {
  switch (type) {
    case kMethod:
      return ns::format("[O] %@(0x%08lx + %lu) -> [%@ %@]", process, entry, offset, clazz, method);
    case kFunction:
      return ns::format("[C] %@(0x%08lx + %lu) -> %@", process, entry, offset, method);
    default:
      return ns::format("[X] <unknown>(0x%08lx + %lu)", entry, offset);
  }
}

// ---------------------------------------------------------------------------
// Call stacks.

std::string HYRuntime::symbolLine(size_t index, const void* returnAddress) {
  auto address = reinterpret_cast<uintptr_t>(returnAddress);
  Dl_info info{};
  std::string image = "???";
  std::string symbol;
  uintptr_t offset = 0;
  if (::dladdr(returnAddress, &info) != 0) {
    if (info.dli_fname && *info.dli_fname) {
      std::string_view path = info.dli_fname;
      auto slash = path.rfind('/');
      image = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    // The raw (mangled) symbol name is kept on purpose: mangled C++ names use
    // only [A-Za-z0-9_], which is what the frame patterns accept, while a
    // demangled name ("ns::f(int)") would match neither pattern.
    if (info.dli_sname && info.dli_saddr) {
      symbol = info.dli_sname;
      offset = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
    } else if (info.dli_fbase) {
      // No symbol: the image name and the offset into the image, as the
      // platform prints an unsymbolicated frame.
      symbol = image;
      offset = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
  }
  if (symbol.empty()) {
    symbol = ns::format("0x%lx", static_cast<unsigned long>(address));
    offset = 0;
  }
  char head[64];
  std::snprintf(head, sizeof head, "%-4zu", index);
  std::string padded = image;
  if (padded.size() < 35) padded.resize(35, ' ');
  char addr[32];
  std::snprintf(addr, sizeof addr, "0x%016" PRIxPTR, address);
  return std::string(head) + padded + " " + addr + " " + symbol + " + " + std::to_string(offset);
}

namespace {

constexpr uint64_t kMaxFrames = 64;
// Room for the frames of the capture itself: this function's, and those of a
// wrapper of backtrace() (a sanitizer's interceptor adds one).
constexpr int kOwnFramesRoom = 8;

// Symbol lines of the function that called captureLines (callstack: itself)
// and of its callers: at most `depth` (at most 64) lines, the first being
// that function's own frame. The capture's own frames are found by address,
// not counted, since a wrapper of backtrace() may add frames of its own.
[[gnu::noinline]] std::vector<std::string> captureLines(uint64_t depth) {
  int wanted = static_cast<int>(std::min(depth, kMaxFrames));
  if (wanted <= 0) return {};
  void* const caller = __builtin_return_address(0);
  void* frames[kMaxFrames + kOwnFramesRoom];
  int n = ::backtrace(frames, wanted + kOwnFramesRoom);
  int first = 0;
  while (first < n && frames[first] != caller) ++first;
  if (first == n) first = 1;  // not found: only this function's own frame precedes
  int end = std::min(n, first + wanted);
  std::vector<std::string> lines;
  for (int i = first; i < end; ++i) lines.push_back(HYRuntime::symbolLine(static_cast<size_t>(i - first), frames[i]));
  return lines;
}

// The lines a call stack answers: without the first (the frame of the
// operation that took the stack) and without empty lines.
std::vector<std::string> callerLines(std::vector<std::string> lines) {
  std::vector<std::string> out;
  if (lines.size() < 2) return out;
  for (size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) out.push_back(std::move(lines[i]));
  return out;
}

}  // namespace

[[gnu::noinline]] rt::Ref<ns::Array> HYRuntime::callstack(uint64_t depth) {
  auto out = ns::Array::make();
  for (auto& line : callerLines(captureLines(depth))) {
    auto open = line.find('[');
    auto close = line.find(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
      out->addObject(ns::str(line.substr(open, close - open + 1)));
    else
      out->addObject(ns::str(line));
  }
  return out;
}

[[gnu::noinline]] rt::Ref<ns::Array> HYRuntime::callframes(uint64_t depth) {
  auto out = ns::Array::make();
  for (auto& line : callerLines(captureLines(depth)))
    if (auto frame = HYCallFrame::parse(line)) out->addObject(frame);
  return out;
}

// ---------------------------------------------------------------------------
// Timing.

namespace {

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}

HYRuntime::TickClock& clockOverride() {
  static HYRuntime::TickClock clock;
  return clock;
}

bool monotonicTimebase(uint32_t& numer, uint32_t& denom) {
  timespec res{};
  if (::clock_getres(CLOCK_MONOTONIC, &res) != 0) return false;
  numer = 1;  // ticks are nanoseconds
  denom = 1;
  return true;
}

uint64_t monotonicTicks() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

void HYRuntime::setTickClockForTesting(TickClock clock) {
  std::lock_guard lock(clockMutex());
  clockOverride() = std::move(clock);
}

double HYRuntime::runTimeBlock(const std::function<void()>& work) {
  TickClock clock;
  {
    std::lock_guard lock(clockMutex());
    clock = clockOverride();
  }
  if (!clock.timebase) clock.timebase = monotonicTimebase;
  if (!clock.ticks) clock.ticks = monotonicTicks;

  uint32_t numer = 0, denom = 0;
  if (!clock.timebase(numer, denom)) return -1;
  uint64_t start = clock.ticks();
  if (work) work();
  uint64_t end = clock.ticks();
  if (denom == 0) return 0;
  uint64_t nanos = (end - start) * numer / denom;
  return static_cast<double>(nanos) / 1e9;
}

// ---------------------------------------------------------------------------
// Classes.

rt::Ref<ns::String> HYRuntime::getClassName(const rt::Id& object) {
  if (!object) return nullptr;
  // A class object answers its own name, as the platform's class of a class
  // is that class.
  return ns::str(rt::classNameOf(object));
}

rt::Id HYRuntime::allocByClass(const rt::Class* cls) {
  if (!cls) return nullptr;
  return cls->createInstance();
}

rt::Id HYRuntime::allocByClassName(std::string_view name) {
  if (name.empty()) return nullptr;
  return allocByClass(rt::classNamed(name));
}
