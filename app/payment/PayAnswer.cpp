#include "app/payment/PayAnswer.h"

#include <cmath>

#include "brivel/webview/HYJSBridge.h"
#include "platform/foundation/json.h"
#include "platform/foundation/trace.h"

namespace pay {

void answer(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Dictionary>& result,
            std::string_view traceCategory) {
  if (!args || !args->has(HYArgList::kCallbackIdKey)) return;
  ns::JSONWriteOptions options;
  options.escapeLineSeparators = true;
  std::optional<std::string> json = ns::JSON::write(result, options);
  if (!json) return;
  // Only the outcome: order numbers and the like stay out of the trace.
  std::string code = result ? ns::describe(result->objectForKey("code")) : "";
  std::string message = result ? textOf(result->objectForKey("msg")).value_or("") : "";
  ns::Trace::emit(traceCategory, "answer code " + code + (message.empty() ? "" : " " + message));
  HYJSBridge::callbackJS(webView, args->getObject(HYArgList::kCallbackIdKey), json);
}

void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const std::string& message,
                       int32_t code) {
  answer(args, webView, ns::dict({{"code", ns::num(code)}, {"msg", ns::str(message)}}));
}

void paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                              const rt::Ref<HYWebView>& webView) {
  auto result = ns::dict({{"order_id", ns::num(static_cast<long long>(orderId))}, {"order_no", ns::str(orderNo)}});
  if (!args || !args->has(HYArgList::kCallbackIdKey)) return;
  result->setObject(ns::num(kCodePaid), "code");
  result->setObject(ns::str(kPaidMessage), "msg");
  answer(args, webView, result);
}

namespace {
ns::Ref<ns::Dictionary> envelopeOf(const rt::Id& apiAnswer) {
  auto body = ns::as<ns::Dictionary>(apiAnswer);
  return body ? ns::as<ns::Dictionary>(body->objectForKey("response_status")) : nullptr;
}
}  // namespace

bool isAccepted(const rt::Id& apiAnswer) {
  auto status = envelopeOf(apiAnswer);
  return status && integerOf(status->objectForKey("success")) == 1;
}

std::optional<std::string> apiMessage(const rt::Id& apiAnswer) {
  auto status = envelopeOf(apiAnswer);
  return status ? ns::textOf(status->objectForKey("message")) : std::nullopt;
}

std::string refusalMessage(const rt::Id& apiAnswer, const std::string& fallback) {
  return apiMessage(apiAnswer).value_or(fallback);
}

std::optional<int64_t> integerOf(const rt::Id& value) {
  if (auto text = ns::as<ns::String>(value)) return text->longLongValue();
  auto number = ns::as<ns::Number>(value);
  if (!number) return std::nullopt;
  switch (number->kind()) {
    case ns::Number::Kind::Bool:
    case ns::Number::Kind::Int:
      return number->longLongValue();
    case ns::Number::Kind::UInt:
      if (number->unsignedLongLongValue() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(number->unsignedLongLongValue());
    case ns::Number::Kind::Double: {
      double whole = std::trunc(number->doubleValue());
      // -2^63 is exact as a double; 2^63 is the first value beyond.
      if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<int64_t>(whole);
    }
  }
  return std::nullopt;
}

std::optional<int32_t> int32Of(const rt::Id& value) {
  if (!ns::as<ns::String>(value) && !ns::as<ns::Number>(value)) return 0;
  std::optional<int64_t> v = integerOf(value);
  // A text's reading saturates at the 64-bit ends, which lie outside too.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<std::string> textOf(const rt::Id& value) {
  if (auto text = ns::as<ns::String>(value)) return text->utf8();
  if (auto number = ns::as<ns::Number>(value); number && !number->isBool()) return number->description();
  return std::nullopt;
}

PaidOrder paidOrderOf(const rt::Id& apiAnswer) {
  PaidOrder order;
  if (auto body = ns::as<ns::Dictionary>(apiAnswer)) {
    order.orderId = integerOf(body->objectForKey("order_id")).value_or(0);
    order.orderNo = textOf(body->objectForKey("order_no")).value_or("");
  }
  return order;
}

}  // namespace pay
