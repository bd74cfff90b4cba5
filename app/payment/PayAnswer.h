// What the three payment modules share about answers: the code table, the
// readings of API answers, and the answer helpers that send a result to the
// page's callback.
//
// Code table of every payment answer ("code"):
//    1  paid ("msg" "支付完成")
//    0  cancelled by the user in the payment app
//   -1  the payment app reported a failed payment
//   -2  the API refused, a request failed, or a value needed to start or
//       confirm the payment was missing
//
// A payment answer is sent only when the call carries "callbackId"; a call
// without one runs all its steps and hears nothing. Answers are compact JSON
// (U+2028 and U+2029 escaped, since the text is placed into a script). Every
// answer sent is traced with its code and message (never anything else of
// the payment). The share and location modules answer through `answer` too,
// traced under their own names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Sends the result to the call's "callbackId"; nothing when the call has
// none (or the result has no JSON form). The trace line names the module
// that answers: "pay answer code 1 支付完成", "share answer code 0 取消分享".
void answer(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Dictionary>& result,
            std::string_view traceCategory = "pay");

// visitFailedManageWithArgs:withHYWebview:withString:withNumber: -- answers
// {"code": code, "msg": message}. The WeChat module's three-argument form
// is this one with code -2.
void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const std::string& message,
                       int32_t code = kCodeFailed);

// paySuccessCallBackHandleWithOrderID:withOrderNo:withArgs:withHYWebview: --
// answers {"order_id": id, "order_no": number, "code": 1, "msg": "支付完成"}.
void paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                              const rt::Ref<HYWebView>& webView);

// An API answer is accepted when "response_status"."success" has the
// integer value 1. Anything that is not a dictionary with such an envelope
// is a refusal.
bool isAccepted(const rt::Id& apiAnswer);
// "response_status"."message" when it is a text; nullopt otherwise.
std::optional<std::string> apiMessage(const rt::Id& apiAnswer);
// The message a refusal answers with: the API's own, else `fallback` (the
// step's own failure text), so that a refusal without one still answers.
std::string refusalMessage(const rt::Id& apiAnswer, const std::string& fallback);

// The integer reading of a number (a fraction cut off) or of a decimal text
// (its leading number, 0 when there is none); nullopt for any other value
// and for a number beyond 64 bits.
std::optional<int64_t> integerOf(const rt::Id& value);
// The 32-bit reading of a value the page sends: as integerOf, with 0 for a
// value that is neither a number nor a text; nullopt when the number does
// not fit 32 bits (it is refused, never wrapped).
std::optional<int32_t> int32Of(const rt::Id& value);
// A text value, or a number's decimal text; nullopt for anything else (a
// missing value, the null object, a boolean, a collection).
std::optional<std::string> textOf(const rt::Id& value);

// The "order_id" and "order_no" of an accepted API answer: the integer
// value of "order_id" (0 when it has none) and the text of "order_no" (""
// when it has none), so that a paid order is answered as paid either way.
struct PaidOrder {
  int64_t orderId = 0;
  std::string orderNo;
};
PaidOrder paidOrderOf(const rt::Id& apiAnswer);

}  // namespace pay
