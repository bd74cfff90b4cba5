/*
 * Checks the percent-escape helpers against tables of cases. addPercentEscapes is tried with an
 * extra set that forces legal characters to be escaped and with a set that keeps characters as
 * they are. removePercentEscapes must give nothing for a malformed escape or for bytes that are
 * not valid UTF-8. A round trip runs over every ASCII byte and some multibyte text, and
 * isValidUtf8 is checked at UTF-8's edges. Each row carries a name, which PrintTo and the suite's
 * name generator use, so a failing row is reported by that name rather than by its raw bytes.
 */
#include "platform/net/escape.h"

#include <gtest/gtest.h>

#include "platform/net/url.h"

namespace {

// Per row, extra lists characters to escape even though they are legal, and leave lists characters
// to keep even though they would be escaped. The LeaveUnescapedWins row shows that leave takes
// priority over the default escaping of the blank and the brackets.
struct EscapeCase {
  const char* name;
  std::string input;
  std::string extra;
  std::string leave;
  std::string expected;
};
// gtest finds this overload through argument-dependent lookup and prints only the name, so control
// bytes and non-ASCII bytes in a row never reach the test output.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class AddPercentEscapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(AddPercentEscapes, EscapesByTheRfc2396Tables) {
  const auto& c = GetParam();
  EXPECT_EQ(net::addPercentEscapes(c.input, c.extra, c.leave), c.expected);
}

// The Controls row adds its NUL with std::string(1, '\0') and takes the other four bytes by
// explicit length, because a plain literal would stop at the NUL. The closing lambda turns each
// row's name into the test's name, so the names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddPercentEscapes,
    testing::Values(
        EscapeCase{"LegalCharactersStay", "AZaz09-_.!~*'();/?:@&=+$,", "", "", "AZaz09-_.!~*'();/?:@&=+$,"},
        EscapeCase{"PercentAndHashStay", "50%#top", "", "", "50%#top"},
        EscapeCase{"Blank", "a b", "", "", "a%20b"},
        EscapeCase{"UnsafeMarks", "\"<>\\^`{|}[]", "", "", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
        EscapeCase{"Controls", std::string("\x01\t\n\x7f", 4) + std::string(1, '\0'), "", "", "%01%09%0A%7F%00"},
        EscapeCase{"NonAsciiUpperCaseHex", "\xE4\xB8\xAD\xC3\xA9", "", "", "%E4%B8%AD%C3%A9"},
        EscapeCase{"StrayByte", "a\xFFz", "", "", "a%FFz"},
        EscapeCase{"ExtraSetEscapesLegalCharacters", "a:b@c/d", ":@", "", "a%3Ab%40c/d"},
        EscapeCase{"ExtraPercentAndHash", "100%#", "%#", "", "100%25%23"},
        EscapeCase{"QueryKeyExtraSet", "a+b=c&d#", "+=&#", "", "a%2Bb%3Dc%26d%23"},
        EscapeCase{"LeaveUnescapedWins", "a b[c]", "", " []", "a b[c]"},
        EscapeCase{"LeaveUnescapedNonAscii", "\xE4\xB8\xADx y", "", "\xE4\xB8\xAD", "\xE4\xB8\xADx%20y"},
        EscapeCase{"Empty", "", ":", "", ""}),
    [](const auto& info) { return info.param.name; });

// An expected value of nullopt means the decoder must refuse the input instead of returning a
// partial result.
struct DecodeCase {
  const char* name;
  std::string input;
  std::optional<std::string> expected;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class RemovePercentEscapes : public testing::TestWithParam<DecodeCase> {};

TEST_P(RemovePercentEscapes, DecodesUtf8OrGivesNothing) {
  const auto& c = GetParam();
  EXPECT_EQ(net::removePercentEscapes(c.input), c.expected);
}

// Lower-case hex digits decode. An escape that is incomplete or not hex, or that decodes to
// invalid UTF-8 (a stray byte, a truncated sequence, an overlong form or a surrogate), gives
// nullopt. The last row shows that unescaped raw bytes are checked too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovePercentEscapes,
    testing::Values(DecodeCase{"Plain", "a+b", "a+b"},  // "+" is not a blank here
                    DecodeCase{"Empty", "", ""},
                    DecodeCase{"Blank", "a%20b", "a b"},
                    DecodeCase{"LowerCaseHex", "%e4%b8%ad", "\xE4\xB8\xAD"},
                    DecodeCase{"Nul", "a%00b", std::string("a\0b", 3)},
                    DecodeCase{"LonePercent", "%", std::nullopt},
                    DecodeCase{"OneDigit", "ab%2", std::nullopt},
                    DecodeCase{"NotHex", "%zz", std::nullopt},
                    DecodeCase{"HalfHex", "%4g", std::nullopt},
                    DecodeCase{"InvalidByte", "%FF", std::nullopt},
                    DecodeCase{"TruncatedSequence", "%E4%B8", std::nullopt},
                    DecodeCase{"Overlong", "%C0%AF", std::nullopt},
                    DecodeCase{"Surrogate", "%ED%A0%80", std::nullopt},
                    DecodeCase{"RawInvalidUtf8", "\xC3", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Adding "%" and "#" to the extras makes escaping followed by decoding give back the input, even
// for NUL and for "%41%". Without "%" in the extras, "%41" would decode to another character.
TEST(PercentEscapes, RoundTripGivesTheTextBackAndAValidUrl) {
  std::string everyAscii;
  for (int c = 0; c < 128; ++c) everyAscii += static_cast<char>(c);
  const std::string texts[] = {everyAscii, "\xE4\xB8\xAD\xE6\x96\x87 text", "\xF0\x9F\x98\x80", "%41%", "#a#b#", ""};
  for (const auto& text : texts) {
    std::string escaped = net::addPercentEscapes(text, "%#");
    EXPECT_EQ(net::removePercentEscapes(escaped), text) << escaped;
    // Escaped with "%" and "#" as extras, any text is a valid URL path.
    EXPECT_NE(net::URL::URLWithString("x:/" + escaped), nullptr) << escaped;
  }
}

// The rows sit on UTF-8's boundaries: the highest code point is accepted, while the next one up,
// overlong encodings, surrogates, a lone continuation byte, a cut-off sequence and a bad
// continuation byte are all refused.
TEST(PercentEscapes, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xBF\xBF", false},      // surrogate
      {"\x80", false},
      {"\xE4\xB8", false},
      {"\xE4\x41\xAD", false},
  };
  // PrintToString shows the row's bytes in readable form in the failure message.
  for (const auto& c : cases) EXPECT_EQ(net::isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
