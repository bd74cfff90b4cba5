// What the bridge modules share to answer the page and to read the values
// that the page and the API send them: the answer helpers, the value
// readers, and the query form of a value.
//
// Answers are compact JSON (U+2028 and U+2029 escaped, since the text is
// placed into a script) sent with HYJSBridge::callbackJS to the value of the
// call's "callbackId" as HYArgList::getObject gives it.
//
// Main thread only (the answers); the readers are plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"

namespace answers {

// Sends the result to the call's "callbackId"; nothing when the call has
// none (or the result has no JSON form). Every answer sent is traced under
// `traceCategory` with its code and message, never anything else of it:
// "pay answer code 1 支付完成", "share answer code 0 取消分享".
void answer(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Dictionary>& result,
            std::string_view traceCategory);

// Sends the result without testing for "callbackId": a call without one
// answers with "(null)" in the id's place. Nothing is traced. How the shell
// and push-client operations answer.
void answerEvenWithoutCallbackId(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args,
                                 const rt::Ref<ns::Dictionary>& result);

// The integer reading of a number (a fraction cut off) or of a decimal text
// (its leading number, 0 when there is none); nullopt for any other value
// and for a number beyond 64 bits.
std::optional<int64_t> integerOf(const rt::Id& value);
// The 32-bit reading of a value the page sends: as integerOf, with 0 for a
// value that is neither a number nor a text; nullopt when the number does
// not fit 32 bits (it is refused, never wrapped).
std::optional<int32_t> int32Of(const rt::Id& value);
// A text value, or a number's decimal text; nullopt for anything else (a
// missing value, the null object, a boolean, a collection). Unlike
// ns::textOf, a number reads as its text.
std::optional<std::string> textOrNumberOf(const rt::Id& value);

// A text percent-encoded as a query component (letters, digits and "-._~"
// stay); and a value's text form ("(null)" for nil) encoded the same way.
std::string queryValue(std::string_view text);
std::string queryValue(const rt::Id& value);

}  // namespace answers
