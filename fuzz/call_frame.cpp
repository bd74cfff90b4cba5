// Symbol lines of a call stack (they carry names from loaded libraries and
// from the crash report file) read by HYCallFrame, one input line each. Short
// lines are also matched with std::regex against the two frame patterns (the
// case-insensitive letters written out as ranges): both readings must agree.
#include <regex>

#include "brivel/log/HYRuntime.h"
#include "fuzz/fuzz_check.h"

namespace {

// Long lines would only make std::regex recurse deeply.
constexpr size_t kOracleMaxLine = 256;

const std::regex& methodPattern() {
  static const std::regex re(
      R"(^[0-9]*\s*([A-Za-z0-9_]+)\s+(0[xX][0-9a-fA-F]+)\s+-\[([A-Za-z0-9_]+)\s+([A-Za-z0-9_:]+)\]\s+\+\s+([0-9]+)$)");
  return re;
}
const std::regex& functionPattern() {
  static const std::regex re(
      R"(^[0-9]*\s*([A-Za-z0-9_]+)\s+(0[xX][0-9a-fA-F]+)\s+([A-Za-z0-9_]+)\s+\+\s+([0-9]+)$)");
  return re;
}

bool sameText(const rt::Ref<ns::String>& text, const std::string& expected) {
  return text && text->utf8() == expected;
}

void checkOffset(const HYCallFrame& frame, const std::string& digits) {
  // The 32-bit reading of offsets that fit in it.
  if (digits.size() <= 9) FUZZ_CHECK(frame.offset == std::stoull(digits), "the offset is the decimal number");
}

void compareWithPatterns(std::string_view line, const HYCallFrame& frame) {
  std::string text(line);
  std::smatch m;
  if (std::regex_match(text, m, methodPattern())) {
    FUZZ_CHECK(frame.type == HYCallFrame::kMethod, "a line of the first pattern is a method frame");
    FUZZ_CHECK(sameText(frame.process, m[1]) && sameText(frame.clazz, m[3]) && sameText(frame.method, m[4]),
               "a method frame's names are the pattern's groups");
    FUZZ_CHECK(frame.entry == HYCallFrame::hex(m.str(2)), "a method frame's entry is the pattern's address");
    checkOffset(frame, m[5]);
  } else if (std::regex_match(text, m, functionPattern())) {
    FUZZ_CHECK(frame.type == HYCallFrame::kFunction, "a line of the second pattern is a function frame");
    FUZZ_CHECK(sameText(frame.process, m[1]) && sameText(frame.method, m[3]) && !frame.clazz,
               "a function frame's names are the pattern's groups");
    FUZZ_CHECK(frame.entry == HYCallFrame::hex(m.str(2)), "a function frame's entry is the pattern's address");
    checkOffset(frame, m[4]);
  } else {
    FUZZ_CHECK(frame.type == HYCallFrame::kUnknown && frame.entry == 0 && frame.offset == 0 && !frame.process,
               "a line of neither pattern is the unknown frame");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (std::string_view line : fuzz::lines(fuzz::text(data, size))) {
    rt::Ref<HYCallFrame> frame = HYCallFrame::parse(line);
    FUZZ_CHECK(static_cast<bool>(frame) == !line.empty(), "only the empty line gives no frame");
    if (!frame) continue;
    (void)frame->description();
    if (line.size() <= kOracleMaxLine) compareWithPatterns(line, *frame);
    (void)HYCallFrame::parseFormat1(line);
    (void)HYCallFrame::parseFormat2(line);
    (void)HYCallFrame::hex(line);
  }
  return 0;
}
