// What the three payment modules share about answers: the code table, the
// test of an API answer, and the answer helpers that send a result to the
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
// (U+2028 and U+2029 escaped, since the text is placed into a script).
#pragma once

#include <cstdint>
#include <optional>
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

// Sends the result to the call's "callbackId"; nothing when the call has
// none (or the result has no JSON form).
void answer(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Dictionary>& result);

// visitFailedManageWithArgs:withHYWebview:withString:withNumber: -- answers
// {"code": code, "msg": message}. The WeChat module's three-argument form
// is this one with code -2.
void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const std::string& message,
                       int32_t code = kCodeFailed);

// paySuccessCallBackHandleWithOrderID:withOrderNo:withArgs:withHYWebview: --
// answers {"order_id": id, "order_no": number, "code": 1, "msg": "支付完成"}.
void paySuccessCallBackHandle(int32_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                              const rt::Ref<HYWebView>& webView);

// An API answer is accepted when "response_status"."success" has the
// integer value 1. Anything that is not a dictionary with such an envelope
// is a refusal.
bool isAccepted(const rt::Id& apiAnswer);
// "response_status"."message" when it is a text; nullopt otherwise.
std::optional<std::string> apiMessage(const rt::Id& apiAnswer);

// The 32-bit integer reading of a number (a fraction cut off) or of a
// decimal text (its leading number); 0 for anything else.
int32_t intValueOf(const rt::Id& value);

}  // namespace pay
