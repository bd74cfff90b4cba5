// The Alipay bridge module ("ZAlipay"): the page pays a top-up or an order
// with Alipay.
//
// A payment runs in three steps: a prepay request to the API (with the
// user's token), which answers the order text ("content") and its signature
// ("sign"); the payment in the Alipay kit through the pending-payment
// registry, returning through the setting "alipay.scheme" ("customerv2");
// and a confirmation POST of the kit's result to the API. The kit's result
// comes in one of two shapes: a text "memo" with "resultStatus" beside it
// (confirmed with the user's token), or a dictionary "memo" holding
// "ResultStatus" or "resultStatus" (confirmed without one). Outcomes, each
// answered only when the call has a "callbackId":
//
//   prepay: no answer body        -2  "接口访问出错"
//   prepay refused                -2  the API's message ("接口访问出错" without one)
//   prepay accepted without sign      no answer (the kit is not started)
//   prepay with sign, no content  -2  "接口访问出错" (the kit is not started)
//   prepay failed                 -2  "网络访问出错"
//   kit refused the order         -2  "支付宝支付出错,选择其他支付方式"
//   newer Alipay payment          -2  "支付已被新的支付取代"
//   text memo "6001"               0  "取消支付宝支付"
//   dictionary memo "6001"         0  "已取消支付宝钱包支付" under "ResultStatus";
//                                     no answer under "resultStatus" only
//   any other status, no memo         no answer ("9000" is confirmed)
//   confirmation accepted          1  "支付完成" ("order_id", "order_no" for "BOOKING")
//   confirmation refused          -2  the API's message (the failure text without one)
//   confirmation failed           -2  "支付宝回调出错" (text memo), "网络访问出错" (dictionary memo)
// A request the page cannot mean (no serial number for an order, a number
// beyond 32 bits) is answered -2 without asking the API.
//
// Main thread only; the module keeps no state of its own.
#pragma once

#include <cstdint>
#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class ZAlipay final : public rt::Object {
  RT_CLASS(ZAlipay, rt::Object)
 public:
  static constexpr const char* kTopUpPath = "/api/customer/lite/user/payment/alipay/getPrepayIdTopUp";
  static constexpr const char* kOrderPath = "/api/customer/lite/user/payment/alipay/getRsa4AlipayV2";
  static constexpr const char* kConfirmPath = "/api/customer/lite/user/payment/alipay/returnUrlFromMobile";

  static constexpr const char* kPrepayUnusableMessage = "接口访问出错";
  static constexpr const char* kPrepayFailedMessage = "网络访问出错";
  static constexpr const char* kCancelledMessage = "取消支付宝支付";
  static constexpr const char* kWalletCancelledMessage = "已取消支付宝钱包支付";
  static constexpr const char* kTextMemoConfirmFailedMessage = "支付宝回调出错";
  static constexpr const char* kDictionaryMemoConfirmFailedMessage = "网络访问出错";
  static constexpr const char* kKitRefusedMessage = "支付宝支付出错,选择其他支付方式";

  ZAlipay() = default;

  // initiatePay:argList:
  static void initiatePay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // The order text handed to the kit: "content" as the API sent it, then
  // &sign="<sign>"&sign_type="RSA".
  static std::string orderString(const std::string& content, const std::string& sign);
  // pinJieStringWithDictionary:withZhiFuType: -- the confirmation text
  // ("m_result"): resultStatus={..};memo={..};result={..} for type 0 (text
  // memo), ResultStatus={..};memo={..};result={..} for type 1 (dictionary
  // memo, its status from "ResultStatus" only). A value the dictionary lacks
  // stands empty between its braces; nil gives "".
  static std::string pinJieStringWithDictionary(const rt::Ref<ns::Dictionary>& dictionary, int64_t type);

  // visitFailedManageWithArgs:withHYWebview:withString:withNumber:
  static void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView,
                                const std::string& message, int32_t code);
  // paySuccessCallBackHandleWithOrderID:withOrderNo:withArgs:withHYWebview:
  static void paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                                       const rt::Ref<HYWebView>& webView);
};
