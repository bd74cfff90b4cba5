/*
 * Checks the printf-style formatter formatList, its variadic wrapper format, and escapedForLog
 * against exact expected text. Each FormatCase pairs a format string and a list of FormatArg
 * values with the output. The parameterised Formats test feeds every row to formatList. Four
 * instantiations group the rows into object, integer, double and edge conversions. A locale test
 * switches the thread to a decimal-comma locale, checks that output stays in the C form, and
 * checks that the locale is left in place. The last test drives escapedForLog over control bytes,
 * invalid UTF-8 and clipping limits.
 */
#include "platform/foundation/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale.h>

#include "platform/foundation/value.h"

using namespace ns;

namespace {

// One table row: name becomes the instance suffix through caseName, the conversions in format take
// args in order, and expected is compared byte for byte.
struct FormatCase {
  const char* name;
  std::string format;
  std::vector<FormatArg> args;
  std::string expected;
};
// gtest finds this by argument-dependent lookup when it prints a failing parameter, so a failure
// names the row instead of dumping its fields.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Empty fixture: everything a case needs travels in its FormatCase parameter.
class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ProduceExpectedText) {
  // The format string is streamed into the failure message, so the failing pattern shows even in a
  // long table.
  EXPECT_EQ(formatList(GetParam().format, GetParam().args), GetParam().expected) << GetParam().format;
}

// gtest uses the returned text as the instance name, so every row in one instantiation needs a
// distinct, identifier-like name.
std::string caseName(const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; }

// %@ prints an object's description. nullptr gives (null), Null gives <null>, and plain numbers
// and booleans print as numbers, with true as 1. Width and precision act as for %s. Percent signs
// inside an argument's text are copied and never expanded, so a%20b%d%@ comes out unchanged. In
// the precision row the last character takes two UTF-16 units, and a precision of 2 would split
// it, so only "a" remains.
INSTANTIATE_TEST_SUITE_P(
    Objects, Formats,
    ::testing::Values(
        FormatCase{"nilObject", "id=%@", {nullptr}, "id=(null)"},
        FormatCase{"nullObject", "%@", {Null::null()}, "<null>"},
        FormatCase{"textObject", "ApiBridge.onCallback(%@, %@)", {num(12), str("{\"a\":1}")},
                   "ApiBridge.onCallback(12, {\"a\":1})"},
        FormatCase{"percentInsideArgumentIsNotReformatted", "%@ %s", {str("a%20b%d%@"), "100%"}, "a%20b%d%@ 100%"},
        FormatCase{"nullCText", "[%s]", {static_cast<const char*>(nullptr)}, "[(null)]"},
        FormatCase{"textObjectToS", "%s", {str("x y")}, "x y"},
        FormatCase{"numberToObject", "%@|%@|%@", {1.5, 7, true}, "1.5|7|1"},
        FormatCase{"objectWidthPadsLikeS", "[%5@][%-5@][%5s]", {str("ab"), str("ab"), "ab"}, "[   ab][ab   ][   ab]"},
        FormatCase{"objectPrecisionCuts", "[%.2@][%.3s]", {str("abcdef"), "abcdef"}, "[ab][abc]"},
        // Width counts UTF-16 units; a cut never splits a character.
        FormatCase{"widthCountsUtf16", "[%3@]", {str("\xC3\xA9")}, "[  \xC3\xA9]"},
        FormatCase{"precisionKeepsSurrogatePairWhole", "[%.2@]", {str("a\xF0\x9F\x98\x80")}, "[a]"},
        FormatCase{"arrayObject", "%@", {array({num(1)})}, "(\n    1\n)"},
        FormatCase{"functionAndLine", "%s #%d\n\t\t[JS] %@", {"+[HYApiBridge JSLog:argList:]", 42, str("hi")},
                   "+[HYApiBridge JSLog:argList:] #42\n\t\t[JS] hi"}),
    caseName);

// Doubles given to %d truncate toward zero (2.9 gives 2, -2.9 gives -2), NaN gives 0, and 1e300
// clamps to the largest long long. Text gives its leading digits, so 12px gives 12. A negative int
// under %x prints as 32 bits and a negative long under %lx as 64. A negative star width
// left-aligns, as in C. %C takes a UTF-16 unit and writes its UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Integers, Formats,
    ::testing::Values(FormatCase{"plain", "%d %i %u", {-5, 6, 7u}, "-5 6 7"},
                      FormatCase{"longForms", "%ld %lu %lld %llu %zu %qd",
                                 {-1L, 2UL, -3LL, 18446744073709551615ULL, size_t{5}, 6LL},
                                 "-1 2 -3 18446744073709551615 5 6"},
                      FormatCase{"hexOfNegativeIntIs32Bits", "%x %X", {-1, 255}, "ffffffff FF"},
                      FormatCase{"hexOfNegativeLongIs64Bits", "%lx", {-1L}, "ffffffffffffffff"},
                      FormatCase{"zeroPaddedHex", "0x%08lx %02X:%02X", {0xbeefUL, static_cast<unsigned char>(0x0a), 255},
                                 "0x0000beef 0A:FF"},
                      FormatCase{"flags", "[%+d][% d][%-4d][%04d][%#x][%#o][%o]", {5, 5, 5, -5, 255, 8, 8},
                                 "[+5][ 5][5   ][-005][0xff][010][10]"},
                      FormatCase{"integerPrecision", "%.3d", {7}, "007"},
                      FormatCase{"starWidth", "[%*d][%-*d]", {4, 7, 3, 1}, "[   7][1  ]"},
                      FormatCase{"negativeStarWidthAlignsLeft", "[%*d]", {-3, 1}, "[1  ]"},
                      FormatCase{"starPrecision", "[%.*f]", {2, 3.14159}, "[3.14]"},
                      FormatCase{"doubleToIntegerTruncates", "%d %d %d", {2.9, -2.9, std::nan("")}, "2 -2 0"},
                      FormatCase{"hugeDoubleToIntegerClamps", "%lld", {1e300}, "9223372036854775807"},
                      FormatCase{"numberObjectToInteger", "%d %lu", {num(41), num(3.7)}, "41 3"},
                      FormatCase{"textToInteger", "%d", {str("12px")}, "12"},
                      FormatCase{"characters", "%c%c%C", {'o', 'k', static_cast<unsigned short>(0x4e2d)},
                                 "ok\xE4\xB8\xAD"}),
    caseName);

// %.f rounds to the nearest integer (2.6 gives 3, 0.4 gives 0). Integer arguments convert for %f
// and %e, so 1500 under %.1e gives 1.5e+03. Infinity prints as inf. The runtime row shows that an
// empty object contributes no text before the literal.
INSTANTIATE_TEST_SUITE_P(
    Doubles, Formats,
    ::testing::Values(FormatCase{"sixDecimals", "%f", {1.5}, "1.500000"},
                      FormatCase{"noDecimals", "%.f|%.0f", {2.6, 0.4}, "3|0"},
                      FormatCase{"widthAndPrecision", "[%4.2f %@][%4.0f]", {1.5, str("MB"), 12.0}, "[1.50 MB][  12]"},
                      FormatCase{"scroll", "onPageScroll(%f,%f,%f,%f)", {0.0, 12.5, 320.0, 480.0},
                                 "onPageScroll(0.000000,12.500000,320.000000,480.000000)"},
                      FormatCase{"integerToDoubleConversions", "%f %.1e", {3, 1500}, "3.000000 1.5e+03"},
                      FormatCase{"exponentAndGeneral", "%e %g %g %G", {12345.678, 0.0001, 1e20, 1e-10},
                                 "1.234568e+04 0.0001 1e+20 1E-10"},
                      FormatCase{"nonFinite", "%f %f", {INFINITY, -INFINITY}, "inf -inf"},
                      FormatCase{"runtime", "%@Runtime is:%f s", {str(""), 0.25}, "Runtime is:0.250000 s"}),
    caseName);

// A conversion with no argument left is copied as it stands, and so is one with an unknown letter;
// the unknown one does not consume its argument, so x goes to the following %@. %n is copied,
// never written back. %5% gives a single percent sign. An oversized width is clamped to 65535, so
// the output is 65535 spaces and the digit. %p writes 0x0 for null, and its zero padding goes
// after the 0x prefix.
INSTANTIATE_TEST_SUITE_P(
    Edges, Formats,
    ::testing::Values(FormatCase{"percentPercent", "100%% %5%", {}, "100% %"},
                      FormatCase{"missingArgumentWrittenAsItStands", "%@ and %d and %08lx", {str("one")},
                                 "one and %d and %08lx"},
                      FormatCase{"missingStarArgument", "%*d", {5}, "%*d"},
                      FormatCase{"unknownConversionKeepsArgument", "%y %@", {str("x")}, "%y x"},
                      FormatCase{"writeBackConversionIsNotSupported", "%n%@", {str("x")}, "%nx"},
                      FormatCase{"trailingPercent", "50%", {}, "50%"},
                      FormatCase{"trailingSpec", "a%-08l", {1}, "a%-08l"},
                      FormatCase{"nullPointer", "<%s: %p>", {"HYWebView", static_cast<const void*>(nullptr)},
                                 "<HYWebView: 0x0>"},
                      FormatCase{"pointer", "%p", {reinterpret_cast<const void*>(0x1a2b)}, "0x1a2b"},
                      FormatCase{"pointerWidths", "[%8p][%-8p][%08p]",
                                 {reinterpret_cast<const void*>(0xab), reinterpret_cast<const void*>(0xab),
                                  reinterpret_cast<const void*>(0xab)},
                                 "[    0xab][0xab    ][0x0000ab]"},
                      FormatCase{"hugeWidthIsClamped", "%99999999999d", {1}, std::string(65535, ' ') + "1"}),
    caseName);

TEST(FormatVariadic, ForwardsTypedArguments) {
  std::string s = "key";
  // std::string, a text object, an unsigned long and a std::string_view are all accepted in one
  // call; each is turned into a FormatArg in order.
  EXPECT_EQ(format("%@=%@ %lu%@", s, str("v"), 3UL, std::string_view("id")), "key=v 3id");
  // With no arguments the format passes through unchanged.
  EXPECT_EQ(format("no conversions"), "no conversions");
}

// Under a locale whose decimal mark is a comma the output stays in the C
// form, and the caller's locale is left as it was.
TEST(FormatLocale, AlwaysWritesTheCLocale) {
  // Tries several decimal-comma locales in turn. newlocale returns null for one that is not
  // installed, and the loop stops at the first that is.
  locale_t german = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"})
    if ((german = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr)))) break;
  // Skipped rather than failed on systems that have none of these locales.
  if (!german) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // uselocale changes only this thread's locale and returns the previous one, which is kept for
  // the restore below.
  locale_t before = uselocale(german);
  char probe[32];
  // snprintf follows the thread locale, so this probe proves the comma locale is really active and
  // the next check is not passing trivially.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is really in force
  // Plain doubles, number objects and %g all come out with a decimal point.
  EXPECT_EQ(format("%.2f %@ %g", 1.25, num(0.5), 2.5), "1.25 0.5 2.5");
  // A null argument only queries, so this shows the thread still has the comma locale after format
  // returned.
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), german);
  // The previous locale is restored before freeing, since a locale must not be freed while a
  // thread still uses it.
  uselocale(before);
  freelocale(german);
}

}  // namespace

// Outside text in a log line: one line, no terminal controls, bounded.
TEST(EscapedForLog, EscapesControlsAndClipsOnACharacterBoundary) {
  // max is the limit passed to escapedForLog; logged is the exact expected result.
  struct Case {
    std::string text;
    size_t max;
    std::string logged;
  };
  const Case cases[] = {
      {"plain text, 中文", 100, "plain text, 中文"},
      {"\n[INFO]  signal forged", 100, "\\n[INFO]  signal forged"},
      {"a\r\tb", 100, "a\\r\\tb"},
      {"\x1b[31mred\x1b[0m", 100, "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0byte", 8), 100, "nul\\x00byte"},
      {"del\x7f", 100, "del\\x7f"},
      {"back\\slash", 100, "back\\\\slash"},
      {"c1 \xc2\x9b" "31m", 100, "c1 \\u009b31m"},
      {"bad \x9b\xff utf-8", 100, "bad \\x9b\\xff utf-8"},
      {"\xef\xbf\xbd kept", 100, "\xef\xbf\xbd kept"},
      {"abcdef", 3, "abc ... (6 bytes)"},
      {"ab中文", 3, "ab中 ... (8 bytes)"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    // The rows carry no name, so the expected text labels any failure.
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(ns::escapedForLog(c.text, c.max), c.logged);
  }
  // 20 MiB of newlines, 20971520 bytes, exercises the default limit kMaxLogTextBytes. The result
  // reports the input size and contains no raw newline.
  std::string huge(20 * 1024 * 1024, '\n');
  std::string clipped = ns::escapedForLog(huge);
  // 32 bytes of slack covers the " ... (N bytes)" suffix added after the clipped text.
  EXPECT_LE(clipped.size(), ns::kMaxLogTextBytes + 32);
  EXPECT_TRUE(clipped.ends_with(" ... (20971520 bytes)"));
  EXPECT_EQ(clipped.find('\n'), std::string::npos);
}
