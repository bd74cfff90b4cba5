// The WeChat Pay bridge module ("ZWeChat"): the page pays a top-up or an
// order with WeChat Pay, and asks whether the WeChat app is installed.
//
// A payment runs in three steps: a prepay request to the API (with the
// user's token), the payment in the WeChat app through the pending-payment
// registry (which stores the result handler and the charge number under
// "WEIXINPAYSUCCESSCHARGENO"), and, for an order, a look-up of the paid
// order by its charge number (without a token). Outcomes, each answered only
// when the call has a "callbackId":
//
//   prepay refused            -2  the API's message ("访问网络出错" without one)
//   prepay failed             -2  "访问网络出错"
//   order without charge no.  -2  "缺少支付流水号" (the kit is not started)
//   kit refused the request   -2  "微信支付出错,选择其他支付方式"
//   newer WeChat payment      -2  "支付已被新的支付取代"
//   WeChat: paid, "TOPUP"      1  "支付完成"
//   WeChat: cancelled          0  "取消支付"
//   WeChat: any other failure -1  "支付异常"
//   look-up accepted           1  "支付完成", with "event" "BOOKING", "order_id", "order_no"
//   look-up refused           -2  the API's message ("访问网络失败" without one)
//   look-up failed            -2  "访问网络失败"
// A paid top-up and an accepted look-up remove "WEIXINPAYSUCCESSCHARGENO";
// a cancelled or failed payment leaves it. A request the page cannot mean
// (no serial number for an order, a number beyond 32 bits) is answered -2
// without asking the API.
//
// Main thread only; the module keeps no state of its own.
#pragma once

#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/runtime/runtime.h"

class ZWeChat final : public rt::Object {
  RT_CLASS(ZWeChat, rt::Object)
 public:
  static constexpr const char* kTopUpPath = "/api/payment/wxpay/getPrepayIdTopUp";
  static constexpr const char* kOrderPath = "/api/payment/wxpay/getPrepayIdOrder";
  static constexpr const char* kLookUpPath = "/api/payment/wxpay/getOrderNoByChargeNo";

  static constexpr const char* kPrepayFailedMessage = "访问网络出错";
  static constexpr const char* kLookUpFailedMessage = "访问网络失败";
  static constexpr const char* kCancelledMessage = "取消支付";
  static constexpr const char* kPayFailedMessage = "支付异常";
  static constexpr const char* kKitRefusedMessage = "微信支付出错,选择其他支付方式";
  static constexpr const char* kInstalledMessage = "已经安装微信";

  ZWeChat() = default;

  // initiatePay:argList:
  static void initiatePay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // isAppInstalled:argList: -- asks the kit; answers {"installed": bool,
  // "code": 1 or 0, "msg": "已经安装微信" or ""} when the call has a
  // "callbackId".
  static void isAppInstalled(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // getWeiXinDingDanStrUrl:webView:transNo:withArgs:withStyle: -- the order
  // look-up (a GET of `url`, which carries the charge number, without a
  // token) and its answer for the event `style`. `transNo` is not read.
  static void getWeiXinDingDanStrUrl(const std::string& url, const rt::Ref<HYWebView>& webView,
                                     const std::string& transNo, const rt::Ref<HYArgList>& args,
                                     const std::string& style);
  // visitFailedManageWithArgs:withHYWebview:withString: -- {"code": -2, "msg": message}.
  static void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView,
                                const std::string& message);
};
