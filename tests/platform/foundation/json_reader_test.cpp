// JSON::parse reads most texts with its fast reader and leaves the rest to
// the general reader: every text of the table must give the same values
// (kinds of numbers included, key order, the last of duplicate keys) or the
// same error as the general reader alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/json.h"
#include "tests/support/value_form.h"

namespace {

// Values are compared through their valueForm strings, so a mismatch prints both renderings.
std::string form(const ns::Id& value) { return zolvan_test::valueForm(value); }

// Bracket nesting of the given depth; for example nested(2) is [[]].
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// fragments sets ReadOptions::allowFragments, which lets the same text 12 appear once refused and
// once allowed.
struct ReadCase {
  const char* name;
  std::string text;
  bool fragments;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Holds valid and invalid texts alike. Only agreement between the two readers is checked, not
// which outcome they reach.
std::vector<ReadCase> readCases() {
  return {
      {"Batch", R"([{"clz":"ZShell","method":"getProfile","args":{"callbackId":1,"info":{}}}])", false},
      {"KeyOrder", R"({"b":1,"2":2,"1":3,"a":{"z":0,"y":1}})", false},
      {"DuplicateKeys", R"({"a":1,"b":2,"a":3})", false},
      {"Integers", "[0,-0,1,-1,9007199254740993,9223372036854775807,-9223372036854775808]", false},
      {"Unsigned", "[9223372036854775808,18446744073709551615]", false},
      {"BeyondSixtyFourBits", "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]", false},
      {"Doubles", "[0.1,-0.0,1.0,1e2,1E-7,2.5e-324,1.7976931348623157e308,-1e-400]", false},
      {"OutOfRange", "[1e400]", false},
      {"Texts", R"(["", "\u0000", "\/\"\\\b\f\n\r\t", "\ud83d\ude00", "é😀", "\u2028"])", false},
      {"LoneSurrogate", R"(["\ud800"])", false},
      {"RawControlCharacter", "[\"a\x01" "b\"]", false},
      {"InvalidUtf8", "[\"\xff\"]", false},
      {"Literals", "[true,false,null]", false},
      {"Whitespace", " \t\r\n[ 1 , {\"a\" : 2 } ]\n", false},
      {"ByteOrderMark", "\xEF\xBB\xBF[1]", false},
      {"TrailingText", "[1] x", false},
      {"TrailingComma", "[1,]", false},
      {"Empty", "", false},
      {"BareValueRefused", "12", false},
      {"BareValueAllowed", "12", true},
      {"BareTextAllowed", "\"x\"", true},
      {"AtTheDepthLimit", nested(512), false},
      {"BeyondTheDepthLimit", nested(513), false},
      {"DeepObjects", [] {
         // Each {"a": opens one level, so 600 of them closed by 600 braces nest objects deeper
         // than the array rows do.
         std::string s;
         for (int i = 0; i < 600; ++i) s += "{\"a\":";
         return s + "1" + std::string(600, '}');
       }(), false},
  };
}

class JsonReaders : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReaders, TheFastReaderAnswersAsTheGeneralReader) {
  const ReadCase& c = GetParam();
  // Both readers get the same options and each fills its own error slot.
  ns::JSON::ReadOptions options;
  options.allowFragments = c.fragments;
  ns::Ref<ns::Error> fastError, generalError;
  ns::Id fast = ns::JSON::parse(c.text, options, &fastError);
  ns::Id general = ns::JSON::parseWithGeneralReader(c.text, options, &generalError);
  EXPECT_EQ(form(fast), form(general));
  // Both must succeed or both must fail; their descriptions are compared only in the failing case.
  ASSERT_EQ(fastError == nullptr, generalError == nullptr);
  if (fastError) {
    EXPECT_EQ(fastError->localizedDescription(), generalError->localizedDescription());
  }
}

// Each instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Table, JsonReaders, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// 5000 records, each with a distinct id, a fractional price such as 3.25, an escaped character and
// a boolean, so a dropped or reordered record changes the form.
TEST(JsonReaders, ALargeBatchReadsTheSameAndKeepsEveryRecord) {
  std::string text = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) text += ",";
    text += R"({"clz":"M","method":"m","args":{"id":)" + std::to_string(i) +
            R"(,"price":)" + std::to_string(i) + R"(.25,"name":"item \u00e9 )" + std::to_string(i) + R"(","ok":true}})";
  }
  text += "]";
  ns::Id fast = ns::JSON::parse(text);
  ASSERT_TRUE(fast);
  // The count is checked first, so a lost record is reported plainly before the full comparison.
  EXPECT_EQ(ns::as<ns::Array>(fast)->count(), 5000u);
  EXPECT_EQ(form(fast), form(ns::JSON::parseWithGeneralReader(text)));
}

}  // namespace

namespace {

// A default view carries a null data pointer, which the fast reader's library
// must never be handed; the answer is the general reader's.
TEST(JsonReaders, AViewWithNoTextIsRefusedWithTheGeneralReadersError) {
  ns::Ref<ns::Error> fastError, generalError;
  // A default std::string_view has size zero; both readers must return nullptr and set an error.
  EXPECT_EQ(ns::JSON::parse(std::string_view{}, {}, &fastError), nullptr);
  EXPECT_EQ(ns::JSON::parseWithGeneralReader(std::string_view{}, {}, &generalError), nullptr);
  ASSERT_TRUE(fastError && generalError);
  // Matching descriptions make this refusal indistinguishable from the general reader's.
  EXPECT_EQ(fastError->localizedDescription(), generalError->localizedDescription());
}

}  // namespace
