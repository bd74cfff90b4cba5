// The payment answers: the API answer test and the answer helpers.
#include "app/payment/PayAnswer.h"

#include <gtest/gtest.h>

#include "app_test_support.h"

namespace {

using apptest::callbacks;

TEST(PayAnswerApiTest, AcceptsOnlySuccessWithTheIntegerValueOne) {
  struct Case {
    const char* answer;
    bool accepted;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {R"({"response_status":{"success":1,"message":"OK"},"tn":"1"})", true, "OK"},
      {R"({"response_status":{"success":"1"}})", true, std::nullopt},
      {R"({"response_status":{"success":1.0}})", true, std::nullopt},
      {R"({"response_status":{"success":0,"message":"余额不足"}})", false, "余额不足"},
      {R"({"response_status":{"success":2,"message":"x"}})", false, "x"},
      {R"({"response_status":{"success":null,"message":5}})", false, std::nullopt},
      {R"({"response_status":{"message":"no flag"}})", false, "no flag"},
      // 2^32 + 1 is not 1 (a 32-bit reading would wrap it there).
      {R"({"response_status":{"success":4294967297,"message":"x"}})", false, "x"},
      {R"({"response_status":{"success":true}})", true, std::nullopt},
      {R"({"response_status":"ok","success":1})", false, std::nullopt},
      {R"({"success":1})", false, std::nullopt},
      {R"([{"response_status":{"success":1}}])", false, std::nullopt},
  };
  for (const auto& c : cases) {
    rt::Id answer = ns::JSON::parse(c.answer);
    EXPECT_EQ(pay::isAccepted(answer), c.accepted) << c.answer;
    EXPECT_EQ(pay::apiMessage(answer), c.message) << c.answer;
  }
  EXPECT_FALSE(pay::isAccepted(nullptr));
  EXPECT_EQ(pay::apiMessage(nullptr), std::nullopt);
  EXPECT_EQ(pay::refusalMessage(ns::JSON::parse(R"({"response_status":{"success":0,"message":"余额不足"}})"), "x"),
            "余额不足");
  EXPECT_EQ(pay::refusalMessage(ns::JSON::parse(R"({"response_status":{"success":0}})"), "访问网络失败"), "访问网络失败");
  EXPECT_EQ(pay::refusalMessage(nullptr, "访问网络失败"), "访问网络失败");
}

TEST(PayAnswerReadings, NumbersAndTextsAreReadWithoutWrapping) {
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
    EXPECT_EQ(pay::integerOf(value), c.integer);
    EXPECT_EQ(pay::int32Of(value), c.int32);
    EXPECT_EQ(pay::textOf(value), c.text);
  }
  EXPECT_EQ(pay::integerOf(nullptr), std::nullopt);
  EXPECT_EQ(pay::int32Of(nullptr), 0);
}

TEST(PayAnswerReadings, APaidOrderReadsWhatTheAnswerHas) {
  struct Case {
    const char* answer;
    int64_t orderId;
    std::string orderNo;
  };
  const Case cases[] = {
      {R"({"order_id":1001,"order_no":"ZV-1"})", 1001, "ZV-1"},
      {R"({"order_id":"1002","order_no":77})", 1002, "77"},
      {R"({"order_id":8589934592,"order_no":"ZV-2"})", 8589934592, "ZV-2"},  // beyond 32 bits: as it is
      {R"({"order_no":null})", 0, ""},
      {R"({"order_id":[1],"order_no":{"a":1}})", 0, ""},
      {"[]", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    pay::PaidOrder order = pay::paidOrderOf(ns::JSON::parse(c.answer));
    EXPECT_EQ(order.orderId, c.orderId);
    EXPECT_EQ(order.orderNo, c.orderNo);
  }
}

TEST(PayAnswerHelpers, AnswerTheCallbackIdWithTheCodeTableShape) {
  auto view = apptest::fakeWebView();
  auto args = apptest::argList(R"({"info":{"event":"BOOKING"},"callbackId":7})");

  pay::visitFailedManage(args, view, "访问网络出错");
  pay::visitFailedManage(args, view, "取消支付", pay::kCodeCancelled);
  pay::paySuccessCallBackHandle(1234, "NO-77", args, view);

  auto heard = callbacks(view);
  ASSERT_EQ(heard.size(), 3u);
  for (const auto& c : heard) EXPECT_EQ(c.id, "7");
  EXPECT_EQ(apptest::intOf(heard[0].dict(), "code"), -2);
  EXPECT_EQ(apptest::textOf(heard[0].dict(), "msg"), "访问网络出错");
  EXPECT_EQ(heard[0].dict()->count(), 2u);
  EXPECT_EQ(apptest::intOf(heard[1].dict(), "code"), 0);
  EXPECT_EQ(apptest::intOf(heard[2].dict(), "order_id"), 1234);
  EXPECT_EQ(apptest::textOf(heard[2].dict(), "order_no"), "NO-77");
  EXPECT_EQ(apptest::intOf(heard[2].dict(), "code"), 1);
  EXPECT_EQ(apptest::textOf(heard[2].dict(), "msg"), "支付完成");
  EXPECT_EQ(heard[2].dict()->count(), 4u);
}

TEST(PayAnswerHelpers, ACallWithoutCallbackIdHearsNothing) {
  auto view = apptest::fakeWebView();
  for (const char* json : {R"({"info":{}})", "{}"}) {
    auto args = apptest::argList(json);
    pay::visitFailedManage(args, view, "x");
    pay::paySuccessCallBackHandle(1, "N", args, view);
    pay::answer(args, view, ns::dict({{"code", ns::num(1)}}));
  }
  pay::visitFailedManage(nullptr, view, "x");
  EXPECT_TRUE(apptest::engineOf(view).evaluatedScripts().empty());
}

TEST(PayAnswerHelpers, LineSeparatorsInAMessageAreEscapedInTheScript) {
  auto view = apptest::fakeWebView();
  auto args = apptest::argList(R"({"callbackId":"cb_1"})");
  pay::visitFailedManage(args, view, "line\u2028next\u2029end");
  const auto& scripts = apptest::engineOf(view).evaluatedScripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].find("\u2028"), std::string::npos);
  EXPECT_EQ(scripts[0].find("\u2029"), std::string::npos);
  EXPECT_NE(scripts[0].find("line\\u2028next\\u2029end"), std::string::npos) << scripts[0];
  auto heard = callbacks(view);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(apptest::textOf(heard[0].dict(), "msg"), "line\u2028next\u2029end");
}

}  // namespace
