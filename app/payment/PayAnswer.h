// What the three payment modules share about answers: the code table and
// the answer helpers that send a payment's result to the page's callback
// (through answers::answer, traced under kAnswerTrace), and the paid order read from
// an accepted API answer.
//
// Code table of every payment answer ("code"):
//    1  paid ("msg" "支付完成")
//    0  cancelled by the user in the payment app
//   -1  the payment app reported a failed payment
//   -2  the API refused, a request failed, or a value needed to start or
//       confirm the payment was missing
//
// A payment answer is sent only when the call carries "callbackId"; a call
// without one runs all its steps and hears nothing.
#pragma once

#include <cstdint>
#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"

namespace pay {

inline constexpr int32_t kCodePaid = 1;
inline constexpr int32_t kCodeCancelled = 0;
inline constexpr int32_t kCodeKitFailed = -1;
inline constexpr int32_t kCodeFailed = -2;
inline constexpr const char* kPaidMessage = "支付完成";

// The -2 answers that the modules give where a payment cannot go on:
// a newer payment of the same kit took the pending slot (the earlier one's
// return could no longer be told apart from the newer one's, so the page
// re-checks that order with the API);
inline constexpr const char* kSupersededMessage = "支付已被新的支付取代";
// the page left out the order's serial number;
inline constexpr const char* kMissingSerialNoMessage = "缺少订单流水号";
// a city, product or amount that does not fit the API's 32-bit integers;
inline constexpr const char* kValueOutOfRangeMessage = "支付参数超出范围";
// the API's prepay answer has no charge number to confirm the payment by.
inline constexpr const char* kMissingChargeNoMessage = "缺少支付流水号";

// The trace category of every payment answer ("pay answer code 1 支付完成").
inline constexpr const char* kAnswerTrace = "pay";

// visitFailedManageWithArgs:withHYWebview:withString:withNumber: -- answers
// {"code": code, "msg": message}. The WeChat module's three-argument form
// is this one with code -2.
void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const std::string& message,
                       int32_t code = kCodeFailed);

// paySuccessCallBackHandleWithOrderID:withOrderNo:withArgs:withHYWebview: --
// answers {"order_id": id, "order_no": number, "code": 1, "msg": "支付完成"}.
void paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                              const rt::Ref<HYWebView>& webView);

// The "order_id" and "order_no" of an accepted API answer: the integer
// value of "order_id" (0 when it has none) and the text of "order_no" (""
// when it has none), so that a paid order is answered as paid either way.
struct PaidOrder {
  int64_t orderId = 0;
  std::string orderNo;
};
PaidOrder paidOrderOf(const rt::Id& apiAnswer);

}  // namespace pay
