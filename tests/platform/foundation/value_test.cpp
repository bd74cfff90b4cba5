/*
 * Tests the value types and their shared helpers: describe() text forms, equality and hashing,
 * numeric readings and dictionary lookups. Parameterized suites pair each value with its expected
 * description, and each text with its bool, int and double readings. The other tests cover number
 * kinds, NaN for numbers and dates, saturating conversions, UTF-16 indexing, and dictionary order
 * and lookups across growing, shrinking and copying.
 */
#include "platform/foundation/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/case_names.h"

using namespace ns;

namespace {

struct DescriptionCase {
  const char* name;
  Id value;
  std::string expected;
};
// Makes gtest name each parameter by its name field rather than by a dump of its bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class DescriptionForms : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionForms, MatchPlatformText) { EXPECT_EQ(describe(GetParam().value), GetParam().expected); }

// Doubles print in their shortest round-tripping form. Integral values have no decimal point,
// exponents appear only for very large or very small magnitudes, 0.1+0.2 needs 17 digits, and a
// float prints as short as its own precision allows. Data prints in hex groups of four bytes, so
// the five bytes of "Hello" become "48656c6c" and "6f". A NaN date, or one beyond the clock or the
// calendar, reads "(invalid date)".
INSTANTIATE_TEST_SUITE_P(
    Scalars, DescriptionForms,
    ::testing::Values(
        DescriptionCase{"nil", nullptr, "(null)"},
        DescriptionCase{"nullObject", Null::null(), "<null>"},
        DescriptionCase{"int", num(12), "12"},
        DescriptionCase{"negative", num(-7L), "-7"},
        DescriptionCase{"uint64Max", num(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
        DescriptionCase{"half", num(0.5), "0.5"},
        DescriptionCase{"integralDouble", num(3.0), "3"},
        DescriptionCase{"noExponentBelow17Digits", num(100000.0), "100000"},
        DescriptionCase{"largeUsesExponent", num(1e21), "1e+21"},
        DescriptionCase{"smallUsesExponent", num(1e-7), "1e-07"},
        DescriptionCase{"smallFixed", num(0.0001), "0.0001"},
        DescriptionCase{"shortestRoundTrip", num(0.1 + 0.2), "0.30000000000000004"},
        DescriptionCase{"floatShortest", num(0.1f), "0.1"},
        DescriptionCase{"boolTrue", boolean(true), "1"},
        DescriptionCase{"boolFalse", boolean(false), "0"},
        DescriptionCase{"textUnquotedAtTop", str("a b"), "a b"},
        DescriptionCase{"data", Data::fromString("Hello"), "<48656c6c 6f>"},
        DescriptionCase{"date", Date::fromReference(0), "2001-01-01 00:00:00 +0000"},
        DescriptionCase{"dateNotFinite", Date::fromReference(std::nan("")), "(invalid date)"},
        DescriptionCase{"dateBeyondTheClock", Date::fromReference(1.6e267), "(invalid date)"},
        DescriptionCase{"dateBeyondTheCalendar", Date::fromReference(-1e18), "(invalid date)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Items are indented four spaces per level. A nested collection's opening bracket carries its own
// level's indentation, which is why extra spaces follow "data =". Non-ASCII is escaped as UTF-16
// units, so the emoji becomes the pair d83d de00. Keys sort with "B" before "a".
INSTANTIATE_TEST_SUITE_P(
    Collections, DescriptionForms,
    ::testing::Values(
        DescriptionCase{"emptyArray", array({}), "(\n)"},
        DescriptionCase{"emptyDictionary", Dictionary::make(), "{\n}"},
        DescriptionCase{"flatArray", array({str("x"), num(1), str("a b")}), "(\n    x,\n    1,\n    \"a b\"\n)"},
        // Items other than plain words are quoted: texts, but also the text
        // forms of numbers, the null object and dates.
        DescriptionCase{"quotedItems",
                        array({str(""), str("1.0"), num(-1), num(2.5), Null::null(), str("com.example.app"),
                               str("a_b"), str("say \"hi\"\n"), str("back\\slash")}),
                        "(\n    \"\",\n    \"1.0\",\n    \"-1\",\n    \"2.5\",\n    \"<null>\",\n"
                        "    \"com.example.app\",\n    \"a_b\",\n    \"say \\\"hi\\\"\\n\",\n"
                        "    \"back\\\\slash\"\n)"},
        DescriptionCase{"nonAsciiEscaped", array({str("caf\xC3\xA9"), str("\xF0\x9F\x98\x80")}),
                        "(\n    \"caf\\U00e9\",\n    \"\\Ud83d\\Ude00\"\n)"},
        DescriptionCase{"dataStaysBare", array({Data::fromString("ab")}), "(\n    <6162>\n)"},
        DescriptionCase{"sortedTextKeys", dict({{"b", str("x")}, {"a", num(1)}, {"B", num(2)}}),
                        "{\n    B = 2;\n    a = 1;\n    b = x;\n}"},
        DescriptionCase{"nestedArrayInArray", array({array({num(1), num(2)}), str("z")}),
                        "(\n        (\n        1,\n        2\n    ),\n    z\n)"},
        DescriptionCase{"nestedInDictionary",
                        dict({{"data", array({dict({{"id", num(1)}}), num(2)})}, {"meta", dict({{"k", str("v")}})}}),
                        "{\n"
                        "    data =     (\n"
                        "                {\n"
                        "            id = 1;\n"
                        "        },\n"
                        "        2\n"
                        "    );\n"
                        "    meta =     {\n"
                        "        k = v;\n"
                        "    };\n"
                        "}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictionaryDescription, NumberKeysSortNumerically) {
  auto d = Dictionary::make();
  d->setObject(str("ten"), num(10));
  d->setObject(str("two"), num(2));
  // Number keys sort by value, so 2 comes before 10, where text order would put 10 first.
  EXPECT_EQ(d->description(), "{\n    2 = two;\n    10 = ten;\n}");
}

TEST(Numbers, KindsStayApart) {
  EXPECT_TRUE(boolean(true)->isBool());
  EXPECT_FALSE(num(1)->isBool());
  EXPECT_EQ(num(1.0)->kind(), Number::Kind::Double);
  EXPECT_EQ(num(1)->kind(), Number::Kind::Int);
  EXPECT_EQ(num(1UL)->kind(), Number::Kind::UInt);
  // Equal by value across kinds, as the platform compares numbers.
  EXPECT_TRUE(equalObjects(num(1), num(1.0)));
  EXPECT_FALSE(equalObjects(num(1), num(1.5)));
  EXPECT_FALSE(equalObjects(num(std::nan("")), num(5)));
  EXPECT_TRUE(equalObjects(num(std::nan("")), num(std::nan(""))));
  // NaN sorts below every number, even -1e300.
  EXPECT_LT(num(std::nan(""))->compare(*num(-1e300)), 0);
  // nil and the Null object are different values.
  EXPECT_FALSE(equalObjects(nullptr, Null::null()));
}

// Dates compare like numbers: every NaN is one value, equal to itself, with
// one hash whatever its payload, so a dictionary keyed by it finds it again.
TEST(Dates, CompareLikeNumbers) {
  const double quiet = std::nan(""), other = std::nan("7");
  EXPECT_TRUE(equalObjects(Date::fromReference(quiet), Date::fromReference(quiet)));
  // NaNs with different payloads still compare equal.
  EXPECT_TRUE(equalObjects(Date::fromReference(quiet), Date::fromReference(other)));
  EXPECT_EQ(Date::fromReference(quiet)->hash(), Date::fromReference(other)->hash());
  EXPECT_EQ(num(quiet)->hash(), num(other)->hash());
  EXPECT_FALSE(equalObjects(Date::fromReference(quiet), Date::fromReference(0)));
  EXPECT_FALSE(equalObjects(Date::fromReference(0), Date::fromReference(quiet)));
  // 0.0 and -0.0 are one date with one hash.
  EXPECT_TRUE(equalObjects(Date::fromReference(0.0), Date::fromReference(-0.0)));
  EXPECT_EQ(Date::fromReference(0.0)->hash(), Date::fromReference(-0.0)->hash());
  // A date never equals a number with the same value.
  EXPECT_FALSE(equalObjects(Date::fromReference(1), num(1)));

  auto d = Dictionary::make();
  d->setObject(str("found"), Date::fromReference(quiet));
  EXPECT_TRUE(equalObjects(d->objectForKey(Date::fromReference(quiet)), str("found")));
  // Setting under a NaN with another payload replaces the entry, so the count stays 1.
  d->setObject(str("replaced"), Date::fromReference(other));
  EXPECT_EQ(d->count(), 1u);
}

TEST(Numbers, ReadingsSaturateInsteadOfOverflowing) {
  // Readings clamp: out-of-range doubles give the int64 limits, NaN gives 0, and intValue drops
  // the fraction, so 2.9 gives 2.
  EXPECT_EQ(num(1e300)->longLongValue(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(num(-1e300)->longLongValue(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(num(std::nan(""))->longLongValue(), 0);
  EXPECT_EQ(num(2.9)->intValue(), 2);
}

TEST(Text, LengthsAndPositionsCountUtf16Units) {
  auto s = str("h\xC3\xA9\xF0\x9F\x98\x80");  // h, e-acute, one emoji (a surrogate pair)
  // Four units: h, é, and the emoji's two surrogates, though the UTF-8 form is 7 bytes.
  EXPECT_EQ(s->length(), 4u);
  EXPECT_EQ(s->characterAtIndex(1), u'\u00e9');
  EXPECT_EQ(s->characterAtIndex(2), 0xD83D);
  EXPECT_EQ(s->characterAtIndex(3), 0xDE00);
  // Index 4 is past the last unit and throws rt::Exception.
  EXPECT_THROW(s->characterAtIndex(4), rt::Exception);
  // A round trip through UTF-16 returns the same UTF-8.
  EXPECT_EQ(String::fromUTF16(s->utf16())->utf8(), s->utf8());
  // A lone surrogate has no UTF-8 form and becomes U+FFFD.
  EXPECT_EQ(String::fromUTF16(std::u16string(1, char16_t(0xD800)))->utf8(), "\xEF\xBF\xBD");
}

struct TextReadingCase {
  const char* text;
  bool boolValue;
  int32_t intValue;
  double doubleValue;
};
void PrintTo(const TextReadingCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class TextReadings : public ::testing::TestWithParam<TextReadingCase> {};

TEST_P(TextReadings, FollowThePlatformsLeadingNumberRules) {
  auto s = str(GetParam().text);
  EXPECT_EQ(s->boolValue(), GetParam().boolValue) << GetParam().text;
  EXPECT_EQ(s->intValue(), GetParam().intValue) << GetParam().text;
  EXPECT_DOUBLE_EQ(s->doubleValue(), GetParam().doubleValue) << GetParam().text;
}

// Readings take the leading number after optional spaces and sign. "40px" gives 40, and
// "99999999999" saturates int at 2147483647. "1e3" gives int 1 but double 1000, so the int reading
// stops at the "e". "true" and "YES" read true with zero numbers.
INSTANTIATE_TEST_SUITE_P(Cases, TextReadings,
                         ::testing::Values(TextReadingCase{"true", true, 0, 0}, TextReadingCase{"YES", true, 0, 0},
                                           TextReadingCase{"1", true, 1, 1}, TextReadingCase{" +01", true, 1, 1},
                                           TextReadingCase{"false", false, 0, 0}, TextReadingCase{"no", false, 0, 0},
                                           TextReadingCase{"0", false, 0, 0}, TextReadingCase{"", false, 0, 0},
                                           TextReadingCase{"-0.5abc", false, 0, -0.5},
                                           TextReadingCase{"40px", true, 40, 40},
                                           TextReadingCase{"99999999999", true, 2147483647, 99999999999.0},
                                           TextReadingCase{"1e3", true, 1, 1000},
                                           // Out of range: a tiny magnitude is zero, a huge one infinity.
                                           TextReadingCase{"1e-999", true, 1, 0},
                                           TextReadingCase{"-1e999", true, -1, -HUGE_VAL}),
    zolvan_test::ByField<&TextReadingCase::text>());

TEST(Dictionary, KeepsInsertionOrderAndReplacesInPlace) {
  auto d = dict({{"z", num(1)}, {"a", num(2)}});
  // Replacing "z" keeps it first in key order.
  d->setObject(num(3), "z");
  ASSERT_EQ(d->count(), 2u);
  EXPECT_EQ(*textOf(d->allKeys()[0]), "z");
  EXPECT_TRUE(equalObjects(d->objectForKey("z"), num(3)));
  d->removeObjectForKey("z");
  EXPECT_EQ(d->objectForKey("z"), nullptr);
  EXPECT_TRUE(equalObjects(d->objectForKey("a"), num(2)));  // the index survives removal
  // A nil value throws here, whereas UserDefaults treats nil as a removal.
  EXPECT_THROW(d->setObject(nullptr, "k"), rt::Exception);
}

// Lookups stay right while a dictionary grows past the size at which its
// text keys get an index and shrinks below it again, with keys of other
// kinds mixed in, and in a copy that changes apart from its original.
TEST(Dictionary, LookupsHoldAcrossGrowingShrinkingAndCopying) {
  auto d = Dictionary::make();
  // Checks keys k0 to k29: those in [from, to) must map to their number and the rest must be
  // absent. The number key 7 must stay findable in every phase.
  auto expectAll = [](const Ref<Dictionary>& dict, int from, int to, const char* when) {
    for (int i = 0; i < 30; ++i) {
      Id value = dict->objectForKey("k" + std::to_string(i));
      if (i >= from && i < to) {
        EXPECT_TRUE(equalObjects(value, num(i))) << when << " k" << i;
      } else {
        EXPECT_EQ(value, nullptr) << when << " k" << i;
      }
    }
    EXPECT_TRUE(equalObjects(dict->objectForKey(Id(num(7))), str("seven"))) << when;
  };
  // A number key is mixed in, so lookups cannot assume that every key is text.
  d->setObject(str("seven"), Id(num(7)));  // a number key, found by equality
  for (int i = 0; i < 20; ++i) {
    d->setObject(num(i), "k" + std::to_string(i));
    expectAll(d, 0, i + 1, "growing");
  }
  // The copy is taken at 20 text keys, and removals from d afterwards must not reach it.
  auto copy = std::static_pointer_cast<Dictionary>(d->copy());
  for (int i = 0; i < 16; ++i) d->removeObjectForKey("k" + std::to_string(i));
  expectAll(d, 16, 20, "shrunk");
  expectAll(copy, 0, 20, "copy");
  d->setObject(num(99), "k17");  // replaced in place, order kept
  // After the removals the order is 7, k16, k17, k18, k19, so k17 sits at index 2 and keeps it
  // when replaced, and the count is 5.
  EXPECT_EQ(*textOf(d->allKeys()[2]), "k17");
  EXPECT_EQ(d->count(), 5u);
}

}  // namespace
