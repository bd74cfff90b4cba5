// Payments end to end: zolvan_app against the stand-in, driven by the demo
// events that tools/run_app.sh feeds it (the page pays a top-up and an order
// with each of the three payment modules, the payment apps return through
// their URLs), then a superseded payment and replayed returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app_e2e_fixture.h"
#include "platform/foundation/settings.h"
#include "platform/net/escape.h"
#include "zolvan_paths.h"

namespace e2etest {
namespace {

std::vector<std::string> demoEvents(const char* name) {
  std::string text = readFile(std::string(ZOLVAN_SOURCE_DIR) + "/tools/demo_events/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return linesOf(text);
}

// A form-encoded body as name -> value (the app escapes blanks as %20).
std::map<std::string, std::string> formOf(const std::string& body) {
  std::map<std::string, std::string> form;
  std::istringstream in(body);
  for (std::string pair; std::getline(in, pair, '&');) {
    size_t eq = pair.find('=');
    form[net::removePercentEscapes(pair.substr(0, eq)).value_or("?")] =
        eq == std::string::npos ? "" : net::removePercentEscapes(pair.substr(eq + 1)).value_or("?");
  }
  return form;
}

TEST_F(AppEndToEnd, ThePagePaysATopUpAndAnOrderWithEachPaymentModule) {
  // The demo's WeChat return URLs use the AppID of the default settings.
  ASSERT_EQ(ns::Settings::shared().text("wechat.appId"), "wx5c39cc411a2d545c");
  std::vector<std::string> events = demoEvents("10-shell.jsonl");
  for (const auto& line : demoEvents("30-payments.jsonl")) events.push_back(line);
  const std::vector<std::string> more = {
      // A newer payment answers the pending one of the same kit at once.
      R"J({"type":"eval","script":"demoPay.pay('ZAlipay', 'TOPUP')"})J",
      R"J({"type":"waitFor","trace":"kit alipay pay order","timeoutMs":20000})J",
      R"J({"type":"eval","script":"demoPay.pay('ZAlipay', 'BOOKING')"})J",
      R"J({"type":"waitFor","trace":"pay answer","timeoutMs":20000})J",
      R"J({"type":"waitFor","trace":"kit alipay pay order","timeoutMs":20000})J",
      R"J({"type":"openURL","url":"customerv2://safepay/?resultStatus=6001&memo=cancelled&result="})J",
      R"J({"type":"waitFor","trace":"pay answer","timeoutMs":20000})J",
      // Replayed returns find nothing pending.
      R"J({"type":"openURL","url":"customerv2://safepay/?resultStatus=6001&memo=cancelled&result="})J",
      R"J({"type":"openURL","url":"wx5c39cc411a2d545c://pay/?ret=0"})J",
      R"J({"type":"eval","script":"demoPay.result('ZAlipay', 'TOPUP')"})J",
      R"J({"type":"eval","script":"demoPay.result('ZAlipay', 'BOOKING')"})J",
      R"J({"type":"eval","script":"'answers heard: ' + demoPay.answered()"})J",
      R"J({"type":"quit"})J",
  };
  events.insert(events.end(), more.begin(), more.end());
  start(events);
  ASSERT_EQ(finish(std::chrono::seconds(120)), 0) << out() << err();
  EXPECT_EQ(err().find("event line"), std::string::npos) << err();

  // What the page heard, in its own words.
  for (const char* line : {
           "eval WeChat installed: true (已经安装微信)",
           "eval ZWeChat TOPUP: code 1 支付完成",
           "eval ZWeChat BOOKING: code 1 支付完成, order 1001 ZV20170701001, event BOOKING",
           "eval ZAlipay TOPUP: code 1 支付完成",
           "eval ZAlipay BOOKING: code 1 支付完成, order 1001 ZV20170701001",
           "eval ZUnionPay TOPUP: code 1 支付完成",
           "eval ZUnionPay BOOKING: code 1 支付完成, order 1001 ZV20170701001",
           "eval ZAlipay TOPUP: code -2 支付已被新的支付取代",
           "eval ZAlipay BOOKING: code 0 取消支付宝支付",
           "eval answers heard: 9",
       })
    EXPECT_TRUE(hasLine(line)) << line << "\n" << out();
  auto lines = linesOf(out());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("pay answer", 0) == 0; }),
            9);
  // The replays reached the kits, and nothing more.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "kit wechat pay response 0"), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "kit alipay payment result"), 4);

  // What the API was asked.
  const std::string token = support::StandIn::kDemoToken;
  struct Expected {
    std::string target;
    std::optional<std::string> token;
  };
  const Expected gets[] = {
      {"/api/payment/wxpay/getPrepayIdTopUp?city_id=1&amount=100&extra_remark=demo%20top-up&request_from=IOS", token},
      {"/api/payment/wxpay/getPrepayIdOrder?serial_no=SN20170701001&extra_remark=demo%20order&request_from=IOS", token},
      {"/api/payment/wxpay/getOrderNoByChargeNo?chargeNo=CH20170701001", std::nullopt},
      {"/api/customer/lite/user/payment/alipay/getRsa4AlipayV2?serial_no=SN20170701001&pay_type=1&"
       "extra_remark=demo%20order&request_from=IOS",
       token},
      {"/api/payment/unionpay/getPrepayIdOrder?serial_no=SN20170701001&extra_remark=demo%20order&request_from=IOS",
       token},
      {"/api/payment/unionpay/getOrderNoByChargeNo?chargeNo=CH20170701001", token},
  };
  auto requests = standIn.requests();
  for (const auto& g : gets) {
    auto it = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.target == g.target; });
    ASSERT_NE(it, requests.end()) << g.target;
    EXPECT_EQ(it->method, "GET");
    EXPECT_EQ(it->header("Zolvan-Token"), g.token) << g.target;
  }
  EXPECT_EQ(standIn.requestsTo("/api/payment/wxpay/getOrderNoByChargeNo").size(), 1u);

  // Alipay's confirmations: the text memo with the user's token, the
  // dictionary memo without; the cancelled payment is not confirmed.
  auto confirmations = standIn.requestsTo("/api/customer/lite/user/payment/alipay/returnUrlFromMobile");
  ASSERT_EQ(confirmations.size(), 2u);
  EXPECT_EQ(formOf(confirmations[0].body),
            (std::map<std::string, std::string>{{"m_result", "resultStatus={9000};memo={};result={demo}"},
                                                {"pay_type", "0"}}));
  EXPECT_EQ(confirmations[0].header("Zolvan-Token"), token);
  EXPECT_EQ(formOf(confirmations[1].body),
            (std::map<std::string, std::string>{{"m_result", "ResultStatus={9000};memo={};result={demo}"},
                                                {"pay_type", "1"}}));
  EXPECT_FALSE(confirmations[1].header("Zolvan-Token"));

  // UnionPay: each paid result validated without a token before its look-up.
  auto validations = standIn.requestsTo("/api/payment/unionpay/validateApp");
  ASSERT_EQ(validations.size(), 2u);
  for (const auto& v : validations) {
    EXPECT_EQ(v.method, "POST");
    EXPECT_FALSE(v.header("Zolvan-Token"));
    EXPECT_EQ(formOf(v.body), (std::map<std::string, std::string>{{"data", "pay_result=success"}, {"sign", "ZGVtbw=="}}));
  }

  // Nothing of the payments in the trace or the error lines: no token,
  // signed field or order text.
  for (const std::string& stream : {out(), err()})
    for (const char* secret : {support::StandIn::kDemoToken, "C380BEC2BFD727A4B6845133519F3AD6",
                               "c3RhbmQtaW4gc2lnbmF0dXJl", "201707011200000000001", "CH20170701001"})
      EXPECT_EQ(stream.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace e2etest
