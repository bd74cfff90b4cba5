// The UnionPay bridge module ("ZUnionPay"): the page pays a top-up or an
// order through UnionPay.
//
// A payment runs in four steps: a prepay request to the API (with the
// user's token), which answers the transaction number ("tn") and the charge
// number ("chargeNo"); the payment in the UnionPay client through the
// pending-payment registry, presented from the key window's root view
// controller, returning through the setting "unionpay.scheme" ("UPPZolVan"),
// mode "00"; a validation POST of the client's result data (without a
// token); and a look-up of the paid order by the charge number (with the
// user's token). Only then is the page answered, for top-ups and orders
// alike. Outcomes, each answered only when the call has a "callbackId":
//
//   prepay: no answer body (no JSON object)        no answer
//   prepay refused or failed                   -2  "访问网络失败"
//   prepay without "tn" or with an empty one   -2  "交易流水号获取失败"
//   prepay without "chargeNo"                  -2  "缺少支付流水号" (the client is not started)
//   client refused the start                   -2  "银联支付出错,选择其他支付方式"
//   newer UnionPay payment                     -2  "支付已被新的支付取代"
//   client: "success" without data             -2  "银联签名颁发失败"
//   client: "fail"                             -1  "银联交易失败"
//   client: "cancel"                            0  "银联交易取消"
//   client: any other code                         no answer
//   validation or look-up refused              -2  the API's message ("网络访问失败" without one)
//   validation or look-up failed               -2  "网络访问失败"
//   look-up accepted                            1  "支付完成" ("order_id", "order_no" for "BOOKING")
// A request the page cannot mean (no serial number for an order, a number
// beyond 32 bits) is answered -2 without asking the API.
//
// Main thread only; the module keeps no state of its own.
#pragma once

#include <cstdint>
#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/runtime/runtime.h"

class ZUnionPay final : public rt::Object {
  RT_CLASS(ZUnionPay, rt::Object)
 public:
  static constexpr const char* kTopUpPath = "/api/payment/unionpay/getPrepayIdTopUp";
  static constexpr const char* kOrderPath = "/api/payment/unionpay/getPrepayIdOrder";
  static constexpr const char* kValidatePath = "/api/payment/unionpay/validateApp";
  static constexpr const char* kLookUpPath = "/api/payment/unionpay/getOrderNoByChargeNo";
  // The client's production environment.
  static constexpr const char* kMode = "00";

  static constexpr const char* kPrepayFailedMessage = "访问网络失败";
  static constexpr const char* kNoTransactionNumberMessage = "交易流水号获取失败";
  static constexpr const char* kNoResultDataMessage = "银联签名颁发失败";
  static constexpr const char* kPayFailedMessage = "银联交易失败";
  static constexpr const char* kCancelledMessage = "银联交易取消";
  static constexpr const char* kConfirmFailedMessage = "网络访问失败";
  static constexpr const char* kKitRefusedMessage = "银联支付出错,选择其他支付方式";

  ZUnionPay() = default;

  // initiatePay:argList:
  static void initiatePay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // visitFailedManageWithArgs:withHYWebview:withString:withNumber:
  static void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView,
                                const std::string& message, int32_t code);
  // paySuccessCallBackHandleWithOrderID:withOrderNo:withArgs:withHYWebview:
  static void paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                                       const rt::Ref<HYWebView>& webView);
};
