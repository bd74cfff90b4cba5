// What the modules share to answer: the two answer forms and the readers of
// the values that the page and the API send.
#include "app/answers/ModuleAnswer.h"

#include <gtest/gtest.h>

#include "platform/foundation/trace.h"
#include "tests/app/payment/app_test_support.h"

namespace {

// Each case parses a one-element JSON array and reads its value three ways. Fractions are cut
// toward zero: 12.9 gives 12 and -12.9 gives -12. A text is read by its leading digits, so "
// 42abc" gives 42 and "abc" gives 0, while a text of twenty nines clamps to INT64_MAX. Out of
// range gives no value rather than a wrapped one: 2147483648 fits int64 but not int32, and
// 18446744073709551615 or 1e300 fits neither.
TEST(AnswerReadings, NumbersAndTextsAreReadWithoutWrapping) {
  struct Case {
    const char* json;  // an array holding the one value
    std::optional<int64_t> integer;
    std::optional<int32_t> int32;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"[12]", 12, 12, "12"},
      {"[12.9]", 12, 12, "12.9"},
      {"[-12.9]", -12, -12, "-12.9"},
      {R"([" 42abc"])", 42, 42, " 42abc"},
      {R"(["abc"])", 0, 0, "abc"},
      {"[2147483647]", 2147483647, 2147483647, "2147483647"},
      {"[2147483648]", 2147483648, std::nullopt, "2147483648"},
      {"[-2147483649]", -2147483649, std::nullopt, "-2147483649"},
      {R"(["99999999999999999999"])", INT64_MAX, std::nullopt, "99999999999999999999"},
      {"[18446744073709551615]", std::nullopt, std::nullopt, "18446744073709551615"},
      {"[1e300]", std::nullopt, std::nullopt, "1e+300"},
      {"[true]", 1, 1, std::nullopt},
      {"[null]", std::nullopt, 0, std::nullopt},
      {"[{}]", std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto array = ns::as<ns::Array>(ns::JSON::parse(c.json));
    ASSERT_TRUE(array && array->count() == 1);
    rt::Id value = array->objectAtIndex(0);
    EXPECT_EQ(answers::integerOf(value), c.integer);
    EXPECT_EQ(answers::int32Of(value), c.int32);
    EXPECT_EQ(answers::textOrNumberOf(value), c.text);
  }
  // For a null value integerOf gives no value but int32Of gives 0, as the [null] and [{}] cases
  // do.
  EXPECT_EQ(answers::integerOf(nullptr), std::nullopt);
  EXPECT_EQ(answers::int32Of(nullptr), 0);
}

// Of four calls only three callbacks arrive: answer sends nothing when the arguments lack a
// callbackId, while answerEvenWithoutCallbackId sends with empty or null arguments and its
// callbacks carry the id "(null)".
TEST(ModuleAnswer, OneFormNeedsTheCallbackIdAndIsTracedTheOtherAnswersWithout) {
  ns::Trace::Capture trace;
  auto result = ns::dict({{"code", ns::num(0)}, {"msg", ns::str("取消分享")}, {"sharedId", ns::str("S-9")}});
  auto view = apptest::fakeWebView();
  answers::answer(apptest::argList(R"({"callbackId":3})"), view, result, "share");
  answers::answer(apptest::argList("{}"), view, result, "share");
  answers::answerEvenWithoutCallbackId(view, apptest::argList("{}"), result);
  answers::answerEvenWithoutCallbackId(view, nullptr, result);

  auto heard = apptest::callbacks(view);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].id, "3");
  EXPECT_EQ(heard[1].id, "(null)");
  EXPECT_EQ(heard[2].id, "(null)");
  for (const auto& c : heard) EXPECT_EQ(apptest::textOf(c.dict(), "sharedId"), "S-9");
  // One line for the one traced answer, with its code and message only.
  std::vector<std::string> lines;
  for (const auto& line : trace.lines())
    if (line.find("answer") != std::string::npos) lines.push_back(line);
  // Exactly one trace line: only the answer sent with its callbackId leaves one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("share answer code 0 取消分享"), std::string::npos) << lines[0];
  // The line holds the code and message but no other field of the result, so sharedId's value must
  // not appear in it.
  EXPECT_EQ(lines[0].find("S-9"), std::string::npos);
}

}  // namespace
