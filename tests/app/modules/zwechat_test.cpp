// The WeChat Pay module: the pay request from the signed fields, the
// WeChat app's verdict, the order look-up by charge number, the charge
// number's user default and the installed check.
#include "app/modules/ZWeChat.h"

#include <gtest/gtest.h>

#include "pay_module_support.h"

namespace paytest {
namespace {

using support::Answer;

// Drives ZWeChat through initiatePay and the WeChat app's return URL, with standIn answering the
// prepay, order and look-up requests.
class ZWeChatTest : public PayModuleTest {
 protected:
  // Starts a payment of `event` and waits until the kit has the request.
  void pay(const char* event, const char* callbackId = "1") {
    size_t before = wechat->payRequests.size();
    std::string info = std::string(event) == "TOPUP" ? R"({"event":"TOPUP","city_id":1,"pc_id":3,"extra_remark":""})"
                                                     : R"({"event":"BOOKING","serial_no":"SN-1","remark":""})";
    call("ZWeChat", "initiatePay", std::string(R"({"callbackId":)") + callbackId + R"(,"info":)" + info + "}");
    // The kit's pay request is the sign that the prepay answer was read and its fields handed
    // over.
    ASSERT_TRUE(apptest::pump([&] { return wechat->payRequests.size() > before; }, 10000));
  }
  // Reads the charge number that the module keeps in the standard user defaults; nullopt when
  // nothing is stored under the key.
  std::optional<std::string> storedChargeNo() {
    return ns::textOf(ns::UserDefaults::standard()->objectForKey(kWeChatPayChargeNoDefaultsKey));
  }
};

// After pay() the kit has the request and the charge number is stored, but no answer is given yet:
// that waits for the WeChat app's return.
TEST_F(ZWeChatTest, TheKitGetsTheSignedFieldsAndTheChargeNumberIsKept) {
  pay("TOPUP");
  const kits::WeChatPayRequest& r = wechat->payRequests[0];
  EXPECT_EQ(r.openID, "wx0000000000000000");
  EXPECT_EQ(r.partnerId, "1900000109");
  EXPECT_EQ(r.prepayId, "wx201707011200000000000000000000");
  EXPECT_EQ(r.nonceStr, "5K8264ILTKCH16CQ2502SI8ZNMTM67VS");
  EXPECT_EQ(r.timeStamp, 1498881600u);
  EXPECT_EQ(r.package, "Sign=WXPay");
  EXPECT_EQ(r.sign, "C380BEC2BFD727A4B6845133519F3AD6");
  EXPECT_EQ(storedChargeNo(), kChargeNo);
  EXPECT_TRUE(trace.contains("kit wechat pay request sent"));
  EXPECT_TRUE(answers().empty());
}

// Only ret=0 pays and removes the stored charge number. ret=-2 is a cancel, and every other
// verdict, including text that is not a number, is an error. Both keep the charge number.
TEST_F(ZWeChatTest, ATopUpIsAnsweredByTheWeChatVerdict) {
  struct Case {
    const char* query;  // of the return URL
    const char* expected;
    bool chargeNoKept;
  };
  const Case cases[] = {
      {"ret=0", R"({"code":1,"msg":"支付完成"})", false},
      {"ret=-2", R"({"code":0,"msg":"取消支付"})", true},
      {"ret=-1", R"({"code":-1,"msg":"支付异常"})", true},
      {"ret=-5", R"({"code":-1,"msg":"支付异常"})", true},
      {"ret=abc", R"({"code":-1,"msg":"支付异常"})", true},  // no readable verdict
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Each case pays again, and this stores the charge number anew, even after an earlier case
    // removed it.
    pay("TOPUP");
    ASSERT_EQ(storedChargeNo(), kChargeNo);
    size_t before = answers().size();
    EXPECT_TRUE(returnWith(wechatAppId() + "://pay/?" + c.query));
    // No wait here: a top-up is answered inside returnWith().
    ASSERT_EQ(answers().size(), before + 1);  // at once: a top-up needs no look-up
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    EXPECT_EQ(storedChargeNo().has_value(), c.chargeNoKept);
  }
  // Checked once after the loop: none of the five top-ups caused a look-up.
  EXPECT_TRUE(standIn.requestsTo(ZWeChat::kLookUpPath).empty());
}

// A paid BOOKING is answered only after a look-up by charge number. The look-up carries the Basic
// credential but no user token, while the order request sends the token.
TEST_F(ZWeChatTest, AnOrderIsAnsweredFromTheLookUpByChargeNumberMadeWithoutToken) {
  pay("BOOKING", "7");
  // An empty returnKey in the return URL does not change the outcome.
  EXPECT_TRUE(returnWith(wechatAppId() + "://pay/?ret=0&returnKey="));
  // returnWith() returns before the look-up is answered.
  EXPECT_TRUE(answers().empty());  // not before the look-up
  ASSERT_TRUE(waitForAnswers(1));
  auto lookUps = standIn.requestsTo(ZWeChat::kLookUpPath);
  ASSERT_EQ(lookUps.size(), 1u);
  EXPECT_EQ(lookUps[0].target, std::string(ZWeChat::kLookUpPath) + "?chargeNo=" + kChargeNo);
  EXPECT_FALSE(lookUps[0].header("Zolvan-Token"));
  EXPECT_TRUE(lookUps[0].header("Authorization"));
  EXPECT_EQ(standIn.requestsTo(ZWeChat::kOrderPath)[0].header("Zolvan-Token"), kToken);
  EXPECT_EQ(answers()[0].id, "7");
  // "order_id" and "order_no" come from the look-up; "event" only from this module.
  EXPECT_EQ(lastAnswer(),
            sorted(R"({"code":1,"msg":"支付完成","event":"BOOKING","order_id":1001,"order_no":"ZV20170701001"})"));
  // The charge number is removed once the order is answered as paid.
  EXPECT_FALSE(storedChargeNo());
}

// Every look-up that is not accepted answers -2 and keeps the charge number. It uses the look-up's
// message when there is one; otherwise, and for a server error or a closed connection, it uses the
// module's own network message. An accepted look-up pays even without order fields, which default
// to 0 and "". It converts "77" to the number 77 and 12 to the text "12".
TEST_F(ZWeChatTest, LookUpOutcomes) {
  struct Case {
    Answer answer;
    std::string expected;
    bool chargeNoKept;
  };
  const Case cases[] = {
      {Answer::refusal("订单不存在"), R"({"code":-2,"msg":"订单不存在"})", true},
      {Answer::json(200, R"({"response_status":{"success":0,"message":null}})"), R"({"code":-2,"msg":"访问网络失败"})",
       true},
      {Answer::serverError(), R"({"code":-2,"msg":"访问网络失败"})", true},
      {Answer::closed(), R"({"code":-2,"msg":"访问网络失败"})", true},
      // Accepted without the order's fields: paid all the same.
      {Answer::success(), R"({"code":1,"msg":"支付完成","event":"BOOKING","order_id":0,"order_no":""})", false},
      {Answer::success(R"({"order_id":"77","order_no":12})"),
       R"({"code":1,"msg":"支付完成","event":"BOOKING","order_id":77,"order_no":"12"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    standIn.setAnswer(ZWeChat::kLookUpPath, c.answer);
    pay("BOOKING");
    size_t before = answers().size();
    returnWith(wechatAppId() + "://pay/?ret=0");
    ASSERT_TRUE(waitForAnswers(before + 1));
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    EXPECT_EQ(storedChargeNo().has_value(), c.chargeNoKept);
  }
}

// The charge number outlives a cancel until the next prepay answer replaces it, and a paid top-up
// then removes the new one.
TEST_F(ZWeChatTest, ACancelledPaymentKeepsTheChargeNumberUntilALaterTopUpIsPaid) {
  pay("BOOKING");
  returnWith(wechatAppId() + "://pay/?ret=-2");
  EXPECT_EQ(storedChargeNo(), kChargeNo);
  // The next top-up's prepay answer has another charge number and empty signParams. pay() still
  // waits for a kit request, so the request goes out even with no signed fields.
  standIn.setAnswer(ZWeChat::kTopUpPath, Answer::success(R"({"chargeNo":"CH-2","signParams":{}})"));
  pay("TOPUP");
  EXPECT_EQ(storedChargeNo(), "CH-2");
  returnWith(wechatAppId() + "://pay/?ret=0");
  EXPECT_FALSE(storedChargeNo());
  EXPECT_EQ(lastAnswer(), sorted(R"({"code":1,"msg":"支付完成"})"));
}

// The kit is always asked whether WeChat is installed, but only a call that carries a callbackId
// is answered. Installed gives code 1 with a message; not installed gives code 0 with an empty
// message.
TEST_F(ZWeChatTest, IsAppInstalledAsksTheKitAndAnswersOnlyACallWithCallbackId) {
  struct Case {
    bool installed;
    const char* args;
    const char* expected;  // nullptr: no answer
  };
  const Case cases[] = {
      {true, R"({"callbackId":1})", R"({"code":1,"installed":true,"msg":"已经安装微信"})"},
      {false, R"({"callbackId":2})", R"({"code":0,"installed":false,"msg":""})"},
      {true, "{}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The settings override decides what the kit reports for this case.
    ns::Settings::shared().setOverrideForTesting("kit.wechat.installed", ns::boolean(c.installed));
    size_t before = answers().size(), checks = trace.lines().size();
    call("ZWeChat", "isAppInstalled", c.args);
    // One trace line for the kit's check, and one more only when an answer is sent.
    EXPECT_EQ(trace.lines().size(), checks + (c.expected ? 2u : 1u));  // the kit's check (and the answer)
    EXPECT_TRUE(trace.contains(c.installed ? "kit wechat installed yes" : "kit wechat installed no"));
    if (!c.expected) {
      EXPECT_EQ(answers().size(), before);
      continue;
    }
    ASSERT_EQ(answers().size(), before + 1);
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    // The answer JSON is written without spaces.
    EXPECT_EQ(answers().back().json.find(' '), std::string::npos);  // compact
  }
}

}  // namespace
}  // namespace paytest
