/*
 * Helpers the bridge modules share. answer and answerEvenWithoutCallbackId turn a result
 * dictionary into compact JSON through answerText and pass it to HYJSBridge::callbackJS. answer
 * also traces the code and message of what it sends. The readers turn values from the page or the
 * API into integers or text, and queryValue percent-encodes a value's text form.
 */
#include "app/answers/ModuleAnswer.h"

#include <cmath>

#include "brivel/coding/HYStringExtension.h"
#include "brivel/webview/HYJSBridge.h"
#include "platform/foundation/json.h"
#include "platform/foundation/trace.h"

namespace answers {

namespace {

// The answer's text: compact JSON with the line separators escaped.
std::optional<std::string> answerText(const rt::Ref<ns::Dictionary>& result) {
  ns::JSONWriteOptions options;
  options.escapeLineSeparators = true;
  return ns::JSON::write(result, options);
}

}  // namespace

void answer(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Dictionary>& result,
            std::string_view traceCategory) {
  // Both checks come before serializing, so a call without a callback id costs no JSON work and
  // leaves no trace.
  if (!args || !args->has(HYArgList::kCallbackIdKey)) return;
  std::optional<std::string> json = answerText(result);
  // A result with no JSON form is neither traced nor sent.
  if (!json) return;
  // Only the outcome: order numbers and the like stay out of the trace.
  std::string code = result ? ns::describe(result->objectForKey("code")) : "";
  // A numeric msg is traced as its digits. A boolean, missing or other value leaves the message
  // empty, and the trace line then ends after the code.
  std::string message = result ? textOrNumberOf(result->objectForKey("msg")).value_or("") : "";
  ns::Trace::emit(traceCategory, "answer code " + code + (message.empty() ? "" : " " + message));
  HYJSBridge::callbackJS(webView, args->getObject(HYArgList::kCallbackIdKey), json);
}

void answerEvenWithoutCallbackId(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args,
                                 const rt::Ref<ns::Dictionary>& result) {
  std::optional<std::string> json = answerText(result);
  if (!json) return;
  // The key is not tested, so a call that lacks it still gets the answer. Without args the id
  // passed is null.
  HYJSBridge::callbackJS(webView, args ? args->getObject(HYArgList::kCallbackIdKey) : nullptr, json);
}

std::optional<int64_t> integerOf(const rt::Id& value) {
  // A text always yields a value, never nullopt, because longLongValue reads only its leading
  // number.
  if (auto text = ns::as<ns::String>(value)) return text->longLongValue();
  auto number = ns::as<ns::Number>(value);
  if (!number) return std::nullopt;
  switch (number->kind()) {
    case ns::Number::Kind::Bool:
    case ns::Number::Kind::Int:
      return number->longLongValue();
    case ns::Number::Kind::UInt:
      // An unsigned value above INT64_MAX, such as 2^64 − 1, has no signed form and is refused
      // rather than wrapped.
      if (number->unsignedLongLongValue() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(number->unsignedLongLongValue());
    case ns::Number::Kind::Double: {
      // trunc cuts toward zero: 3.9 gives 3 and −3.9 gives −3. NaN and infinities stay non-finite
      // and are refused below.
      double whole = std::trunc(number->doubleValue());
      // -2^63 is exact as a double; 2^63 is the first value beyond.
      if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<int64_t>(whole);
    }
  }
  // Reached only for a number kind outside the four cases above.
  return std::nullopt;
}

std::optional<int32_t> int32Of(const rt::Id& value) {
  // Unlike integerOf, a value of any other type (nil, the null object, a collection) reads as 0
  // here, not nullopt.
  if (!ns::as<ns::String>(value) && !ns::as<ns::Number>(value)) return 0;
  std::optional<int64_t> v = integerOf(value);
  // A text's reading saturates at the 64-bit ends, which lie outside too.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<std::string> textOrNumberOf(const rt::Id& value) {
  if (auto text = ns::as<ns::String>(value)) return text->utf8();
  // A boolean is a number here too, but it is excluded, so true never reads as text.
  if (auto number = ns::as<ns::Number>(value); number && !number->isBool()) return number->description();
  return std::nullopt;
}

std::string queryValue(std::string_view text) { return HYExtension::URLEncoding(text); }

// The text form comes from ns::describe, so a number 12 is encoded as "12".
std::string queryValue(const rt::Id& value) { return queryValue(ns::describe(value)); }

}  // namespace answers
