// The payment answers: the paid order and the answer helpers.
#include "app/payment/PayAnswer.h"

#include <gtest/gtest.h>

#include "app/answers/ModuleAnswer.h"
#include "app_test_support.h"

namespace {

using apptest::callbacks;

// Each case parses an answer and reads it with paidOrderOf. order_id is taken from a number or
// from numeric text, and order_no is taken from text or from a number. A missing, null, array or
// object value, or a top-level array, gives 0 and empty text. For example, "1002" reads as 1002,
// 77 reads as "77", and 8589934592 (2^33) must come back unchanged rather than cut to 32 bits.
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
    // SCOPED_TRACE adds the answer text to any failure, so a failing case can be told apart from
    // the other five.
    SCOPED_TRACE(c.answer);
    pay::PaidOrder order = pay::paidOrderOf(ns::JSON::parse(c.answer));
    EXPECT_EQ(order.orderId, c.orderId);
    EXPECT_EQ(order.orderNo, c.orderNo);
  }
}

// Three helper calls on the same args must each evaluate one script addressed to callbackId 7,
// read back in call order. A failure with no code gives code -2 and msg only, two keys in all. A
// failure given kCodeCancelled gives code 0. A success adds order_id and order_no to code 1 and
// its fixed msg, four keys in all.
TEST(PayAnswerHelpers, AnswerTheCallbackIdWithTheCodeTableShape) {
  auto view = apptest::fakeWebView();
  auto args = apptest::argList(R"({"info":{"event":"BOOKING"},"callbackId":7})");

  pay::visitFailedManage(args, view, "访问网络出错");
  pay::visitFailedManage(args, view, "取消支付", pay::kCodeCancelled);
  pay::paySuccessCallBackHandle(1234, "NO-77", args, view);

  auto heard = callbacks(view);
  ASSERT_EQ(heard.size(), 3u);
  // The numeric callbackId 7 is compared as "7", because Callback::id is the raw script text
  // before the first ", ".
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

// An args object without callbackId, an empty object, and null args must all produce no script.
// This holds for both pay helpers and for answers::answer with the pay trace.
TEST(PayAnswerHelpers, ACallWithoutCallbackIdHearsNothing) {
  auto view = apptest::fakeWebView();
  for (const char* json : {R"({"info":{}})", "{}"}) {
    auto args = apptest::argList(json);
    pay::visitFailedManage(args, view, "x");
    pay::paySuccessCallBackHandle(1, "N", args, view);
    answers::answer(args, view, ns::dict({{"code", ns::num(1)}}), pay::kAnswerTrace);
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
