/*
 * Tests JSON::parse, JSON::write and JSON::isValidObject. Read rows pair a text and allowFragments
 * with an expected value, where nullptr means refusal with kReadCorruptError in kErrorDomain.
 * Further read tests cover number kinds, key order with duplicate keys, and the nesting limit.
 * Write rows compare compact output under given WriteOptions, and error rows expect nullopt with
 * kWriteInvalidError. Round-trip tests require canonical texts and values to survive parse and
 * write in both directions.
 */
#include "platform/foundation/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ns;

namespace {

// Read options that accept a bare top-level value such as a text or a number.
JSON::ReadOptions fragments() {
  JSON::ReadOptions o;
  o.allowFragments = true;
  return o;
}

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* name;
  std::string text;
  // When false, a top-level number, text or null is refused.
  bool allowFragments;
  Id expected;  // nullptr: the text must be refused
};
// Lets gtest print only the row's name for a failing parameter.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class JsonRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonRead, ParsesOrRefusesCleanly) {
  const auto& c = GetParam();
  JSON::ReadOptions options;
  options.allowFragments = c.allowFragments;
  Ref<Error> error;
  Id value = JSON::parse(c.text, options, &error);
  // Every refused text, whatever its fault, must report the same domain and the corrupt-read code.
  if (!c.expected) {
    EXPECT_EQ(value, nullptr) << describe(value);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), JSON::kErrorDomain);
    EXPECT_EQ(error->code(), JSON::kReadCorruptError);
  } else {
    ASSERT_NE(value, nullptr) << (error ? error->description() : "");
    // equalObjects compares content, so the parsed tree and the expected tree are separate objects
    // compared by value.
    EXPECT_TRUE(equalObjects(value, c.expected)) << describe(value);
    // A successful parse must leave the error slot empty.
    EXPECT_EQ(error, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, JsonRead,
    ::testing::Values(
        ReadCase{"object", R"({"clz":"ZShell","method":"getProfile","args":{"callbackId":7}})", false,
                 dict({{"clz", str("ZShell")}, {"method", str("getProfile")}, {"args", dict({{"callbackId", num(7)}})}})},
        ReadCase{"array", " [1, \"a\", null, true, [], {}] ", false,
                 array({num(1), str("a"), Null::null(), boolean(true), array({}), Dictionary::make()})},
        ReadCase{"escapes", R"(["\u00e9\ud83d\ude00\/\n\"\\"])", false,
                 array({str("\xC3\xA9\xF0\x9F\x98\x80/\n\"\\")})},
        ReadCase{"nulInText", R"(["a\u0000b"])", false, array({str(std::string("a\0b", 3))})},
        ReadCase{"fragmentNumber", "12", true, num(12)},
        ReadCase{"fragmentText", "\"x\"", true, str("x")},
        ReadCase{"fragmentNull", "null", true, Null::null()},
        ReadCase{"fragmentWithBlanks", "  2.5\n", true, num(2.5)},
        ReadCase{"utf8ByteOrderMark", "\xEF\xBB\xBF[1]", false, array({num(1)})}),
    [](const auto& info) { return std::string(info.param.name); });

// The zero-byte rows use explicit lengths so the NUL and anything after it reach the parser; a NUL
// after a complete value counts as trailing text, even after blanks. Invalid, overlong and
// surrogate input is refused, as are raw control characters, comments, single quotes and 1e400,
// which is beyond double range. Blank text is refused even with fragments allowed.
INSTANTIATE_TEST_SUITE_P(
    Refused, JsonRead,
    ::testing::Values(ReadCase{"empty", "", true, nullptr}, ReadCase{"blank", "   ", true, nullptr},
                      ReadCase{"fragmentWithoutOption", "12", false, nullptr},
                      ReadCase{"textFragmentWithoutOption", "\"x\"", false, nullptr},
                      ReadCase{"unclosed", "[1,2", false, nullptr}, ReadCase{"trailingComma", "[1,]", false, nullptr},
                      ReadCase{"missingValue", R"({"a":})", false, nullptr},
                      ReadCase{"nonTextKey", "{1:2}", false, nullptr},
                      ReadCase{"trailingGarbage", "[1] x", false, nullptr},
                      ReadCase{"zeroByteThenGarbage", std::string("{}\0garbage", 10), false, nullptr},
                      ReadCase{"zeroByteAfterValue", std::string("[1]\0", 4), false, nullptr},
                      ReadCase{"zeroByteAfterBlanks", std::string("[1] \n\0", 6), false, nullptr},
                      ReadCase{"zeroByteAfterFragment", std::string("1\0x", 3), true, nullptr},
                      ReadCase{"zeroByteBetweenValues", std::string("[1,\0 2]", 7), false, nullptr},
                      ReadCase{"twoValues", "1 2", true, nullptr}, ReadCase{"badLiteral", "[nul]", false, nullptr},
                      ReadCase{"singleQuotes", "['a']", false, nullptr},
                      ReadCase{"invalidUtf8InText", "[\"\xFF\"]", false, nullptr},
                      ReadCase{"overlongUtf8InText", "[\"\xC0\xAF\"]", false, nullptr},
                      ReadCase{"loneSurrogateEscape", R"(["\ud800"])", false, nullptr},
                      ReadCase{"controlCharacterInText", "[\"a\nb\"]", false, nullptr},
                      ReadCase{"numberOverflow", "[1e400]", false, nullptr},
                      ReadCase{"comment", "[1 /* c */]", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Each element's Number::Kind shows how its literal was classified. true is Bool, and integers
// within long long are Int. 18446744073709551615 fits only unsigned 64 bits and becomes UInt,
// while one more falls to Double. 1.0 and 1e2 are Double even though they are integral.
TEST(JsonReadNumbers, KeepBooleansIntegersAndDoublesApart) {
  auto a = as<Array>(JSON::parse(
      "[true, 0, -9223372036854775808, 9223372036854775807, 18446744073709551615, 1.0, 1e2, 18446744073709551616]"));
  ASSERT_TRUE(a);
  struct Expect {
    Number::Kind kind;
    std::string text;
  };
  std::vector<Expect> expected = {{Number::Kind::Bool, "1"},
                                  {Number::Kind::Int, "0"},
                                  {Number::Kind::Int, "-9223372036854775808"},
                                  {Number::Kind::Int, "9223372036854775807"},
                                  {Number::Kind::UInt, "18446744073709551615"},
                                  {Number::Kind::Double, "1"},
                                  {Number::Kind::Double, "100"},
                                  {Number::Kind::Double, "1.8446744073709552e+19"}};
  ASSERT_EQ(a->count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    auto n = as<Number>(a->objectAtIndex(i));
    ASSERT_TRUE(n) << i;
    EXPECT_EQ(n->kind(), expected[i].kind) << i;
    // A Double's description drops a trailing .0, so 1.0 prints as 1 and 1e2 as 100.
    EXPECT_EQ(n->description(), expected[i].text) << i;
  }
}

TEST(JsonReadObjects, KeepKeyOrderAndLetTheLastDuplicateWin) {
  auto d = as<Dictionary>(JSON::parse(R"({"z":1,"a":2,"z":3,"m":{"k":[1,{"x":null}]}})"));
  ASSERT_TRUE(d);
  // The duplicate z keeps its first position but takes its last value, 3, so there are three keys,
  // not four.
  ASSERT_EQ(d->count(), 3u);
  EXPECT_EQ(*textOf(d->allKeys()[0]), "z");
  EXPECT_EQ(*textOf(d->allKeys()[1]), "a");
  EXPECT_TRUE(equalObjects(d->objectForKey("z"), num(3)));
  auto inner = as<Array>(as<Dictionary>(d->objectForKey("m"))->objectForKey("k"));
  ASSERT_TRUE(inner);
  // Walks m.k[1].x to check that null read deep inside containers becomes the Null object.
  EXPECT_TRUE(isNull(as<Dictionary>(inner->objectAtIndex(1))->objectForKey("x")));
}

TEST(JsonReadNesting, DeepInputIsACleanErrorNotAStackOverflow) {
  Ref<Error> error;
  // 100000 open brackets must give an error, not deep recursion, and the message must mention
  // nesting.
  EXPECT_EQ(JSON::parse(std::string(100000, '['), {}, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find("nested"), std::string::npos) << error->description();

  std::string bomb;
  // An unclosed chain of 100000 objects is refused the same way.
  for (int i = 0; i < 100000; ++i) bomb += "{\"a\":";
  EXPECT_EQ(JSON::parse(bomb), nullptr);
}

// By default 512 levels pass and 513 fail. With maxDepth 2, [[1]] has two levels and passes, while
// three levels fail whether they are all arrays or an object inside an array holding an array.
TEST(JsonReadNesting, LimitIsExactAndAdjustable) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NE(JSON::parse(nested(512)), nullptr);
  EXPECT_EQ(JSON::parse(nested(513)), nullptr);
  JSON::ReadOptions shallow;
  shallow.maxDepth = 2;
  EXPECT_NE(JSON::parse("[[1]]", shallow), nullptr);
  EXPECT_EQ(JSON::parse("[[[1]]]", shallow), nullptr);
  EXPECT_EQ(JSON::parse("[{\"a\":[]}]", shallow), nullptr);
}

// ---------------------------------------------------------------------------
// Writing

struct WriteCase {
  const char* name;
  Id value;
  bool escapeLineSeparators;
  std::string expected;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class JsonWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(JsonWrite, MatchesThePlatformsCompactForm) {
  JSON::WriteOptions options;
  // Fragments are allowed so bare values such as num(2.5) can be written.
  options.allowFragments = true;
  options.escapeLineSeparators = GetParam().escapeLineSeparators;
  Ref<Error> error;
  auto text = JSON::write(GetParam().value, options, &error);
  ASSERT_TRUE(text) << (error ? error->description() : "");
  EXPECT_EQ(*text, GetParam().expected);
}

// Integral doubles drop the fraction, so 1.0 writes 1. Other doubles use the shortest text that
// reads back the same, and a float keeps its short form 0.1. Exponents appear for 1e21 and
// 1.5e-07, while 123456789012 stays plain. The full signed and unsigned 64-bit ranges are written
// exactly. In the last row, -2.5e-320 * 1e-10 is below the smallest subnormal and rounds to
// negative zero.
INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonWrite,
    ::testing::Values(WriteCase{"integralDouble", array({num(1.0), num(-0.0 + 100.0)}), false, "[1,100]"},
                      WriteCase{"shortestDouble", array({num(0.1), num(1.0 / 3.0), num(0.1 + 0.2)}), false,
                                "[0.1,0.3333333333333333,0.30000000000000004]"},
                      WriteCase{"floatKeepsItsShortForm", array({num(0.1f)}), false, "[0.1]"},
                      WriteCase{"largeAndSmall", array({num(1e21), num(1.5e-7), num(123456789012.0)}), false,
                                "[1e+21,1.5e-07,123456789012]"},
                      WriteCase{"integers",
                                array({num(-5), num(std::numeric_limits<long long>::min()),
                                       num(std::numeric_limits<unsigned long long>::max())}),
                                false, "[-5,-9223372036854775808,18446744073709551615]"},
                      WriteCase{"booleansAndNull", array({boolean(true), boolean(false), Null::null()}), false,
                                "[true,false,null]"},
                      WriteCase{"fragmentNumber", num(2.5), false, "2.5"},
                      // "-0" would read back as the integer 0 and then write differently.
                      WriteCase{"negativeZero", array({num(-0.0), num(-2.5e-320 * 1e-10)}), false, "[0,0]"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonWrite,
    ::testing::Values(
        WriteCase{"slashAndQuotes", str("a/b\"c\\d"), false, R"("a\/b\"c\\d")"},
        WriteCase{"controlCharacters", str(std::string("\b\f\n\r\t\x01\x1f\x7f", 8)), false,
                  "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        WriteCase{"nulCharacter", str(std::string("a\0b", 3)), false, R"("a\u0000b")"},
        WriteCase{"nonAsciiAsItStands", str("\xE6\x8F\x90\xE7\xA4\xBA\xF0\x9F\x98\x80"), false,
                  "\"\xE6\x8F\x90\xE7\xA4\xBA\xF0\x9F\x98\x80\""},
        WriteCase{"lineSeparatorsKeptByDefault", str("a\xE2\x80\xA8" "b\xE2\x80\xA9"), false,
                  "\"a\xE2\x80\xA8" "b\xE2\x80\xA9\""},
        WriteCase{"lineSeparatorsEscapedForScripts", str("a\xE2\x80\xA8" "b\xE2\x80\xA9"), true,
                  R"("a\u2028b\u2029")"},
        WriteCase{"compactNesting",
                  dict({{"code", num(1)}, {"msg", str("OK")}, {"defaults", dict({{"list", array({})}})},
                        {"empty", Dictionary::make()}}),
                  false, R"({"code":1,"msg":"OK","defaults":{"list":[]},"empty":{}})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteErrorCase {
  const char* name;
  Id value;
  // With allowFragments on, a row isolates one fault; the bare negative infinity then fails for
  // being non-finite, not for being a fragment.
  bool allowFragments;
};
void PrintTo(const WriteErrorCase& c, std::ostream* os) { *os << c.name; }

class JsonWriteErrors : public ::testing::TestWithParam<WriteErrorCase> {};

TEST_P(JsonWriteErrors, AnswerNulloptWithAnError) {
  JSON::WriteOptions options;
  options.allowFragments = GetParam().allowFragments;
  Ref<Error> error;
  EXPECT_EQ(JSON::write(GetParam().value, options, &error), std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), JSON::kWriteInvalidError);
  // isValidObject must agree with write on every row.
  EXPECT_FALSE(JSON::isValidObject(GetParam().value));
}

// Builds the nonTextKey row's dictionary through setObject instead of the text-keyed dict helper.
Ref<Dictionary> numberKeyed() {
  auto d = Dictionary::make();
  d->setObject(str("v"), num(1));
  return d;
}

// NaN and the infinities fail, and so does UTF-8 that is invalid, cut short or encodes a
// surrogate, whether in values or keys. Non-text keys, Data and Date objects, a bare value without
// allowFragments, and nullptr all give kWriteInvalidError.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriteErrors,
    ::testing::Values(WriteErrorCase{"nan", array({num(std::nan(""))}), false},
                      WriteErrorCase{"infinity", dict({{"x", num(INFINITY)}}), false},
                      WriteErrorCase{"negativeInfinityFragment", num(-INFINITY), true},
                      WriteErrorCase{"invalidUtf8", array({str("ok\xFF")}), false},
                      WriteErrorCase{"truncatedUtf8", array({str("\xE6\x8F")}), false},
                      WriteErrorCase{"encodedSurrogate", array({str("\xED\xA0\x80")}), false},
                      WriteErrorCase{"invalidUtf8InKey", dict({{"\xC3", num(1)}}), false},
                      WriteErrorCase{"nonTextKey", numberKeyed(), false},
                      WriteErrorCase{"dataIsNotJson", array({Data::fromString("x")}), false},
                      WriteErrorCase{"dateIsNotJson", dict({{"d", Date::fromReference(0)}}), false},
                      WriteErrorCase{"fragmentWithoutOption", str("x"), false},
                      WriteErrorCase{"nil", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriteNesting, CyclicOrTooDeepCollectionsFailCleanly) {
  auto cyclic = Array::make();
  // The array holds itself, so a writer that follows elements without a guard would never finish.
  cyclic->addObject(cyclic);
  EXPECT_EQ(JSON::write(cyclic), std::nullopt);
  // Without this, the self-reference keeps the array alive after the test.
  cyclic->removeAllObjects();  // breaks the ownership cycle

  Id deep = array({});
  // Starting from one empty array, 600 more wraps make 601 levels.
  for (int i = 0; i < 600; ++i) deep = array({deep});
  EXPECT_EQ(JSON::write(deep), std::nullopt);
}

// Only a dictionary or an array qualifies at the top level; a bare text and nullptr do not.
TEST(JsonValidObject, AcceptsOnlyJsonCollections) {
  EXPECT_TRUE(JSON::isValidObject(dict({{"a", array({num(1), Null::null(), str("x"), boolean(false)})}})));
  EXPECT_TRUE(JSON::isValidObject(array({})));
  EXPECT_FALSE(JSON::isValidObject(str("bare")));
  EXPECT_FALSE(JSON::isValidObject(nullptr));
}

// ---------------------------------------------------------------------------
// Round trips

TEST(JsonRoundTrip, CanonicalTextsSurviveReadAndWrite) {
  // Each text is already in the writer's form, with escaped slashes, 1e+21 and no spaces, so
  // writing its parse must give the same bytes.
  for (const char* text : {
           R"({"code":1,"msg":"OK","defaults":{"use_native_refresher":0,"share_providers":["WE_CHAT","SINA"]}})",
           R"([0.5,-1,1e+21,18446744073709551615,true,null,"\/path\/to","\u0001","提示"])",
           R"([[],{},[[{"a":[]}]]])",
       }) {
    Id value = JSON::parse(text);
    ASSERT_TRUE(value) << text;
    // value_or gives a text that no case matches, so a failed write shows up in the comparison.
    EXPECT_EQ(JSON::write(value).value_or("<failed>"), text);
  }
}

TEST(JsonRoundTrip, ValuesSurviveWriteAndRead) {
  // 5e-324 is the smallest subnormal double and 1.7976931348623157e308 the largest finite one. The
  // text mixes a newline, a line separator, quotes, a slash and non-ASCII bytes.
  Id original = dict({{"id", num(42)},
                      {"price", num(9.99)},
                      {"tiny", num(5e-324)},
                      {"big", num(1.7976931348623157e308)},
                      {"text", str("line\nbreak \xE2\x80\xA8 \"quoted\" / \xF0\x9F\x98\x80")},
                      {"list", array({boolean(true), Null::null(), num(-0.25)})}});
  JSON::WriteOptions scriptSafe;
  scriptSafe.escapeLineSeparators = true;
  // With line separators escaped or not, reading the output must give back an equal value.
  for (const auto& options : {JSON::WriteOptions{}, scriptSafe}) {
    auto text = JSON::write(original, options);
    ASSERT_TRUE(text);
    Id back = JSON::parse(*text);
    EXPECT_TRUE(equalObjects(back, original)) << *text;
  }
  // Reading the bare text back needs fragments() as well, since the default read options refuse
  // it.
  EXPECT_TRUE(equalObjects(JSON::parse(JSON::write(str("x"), {true, false}).value(), fragments()), str("x")));
}

}  // namespace
