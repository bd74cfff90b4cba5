#include "app/payment/PayAnswer.h"

#include "brivel/webview/HYJSBridge.h"
#include "platform/foundation/json.h"

namespace pay {

void answer(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Dictionary>& result) {
  if (!args || !args->has(HYArgList::kCallbackIdKey)) return;
  ns::JSONWriteOptions options;
  options.escapeLineSeparators = true;
  std::optional<std::string> json = ns::JSON::write(result, options);
  if (!json) return;
  HYJSBridge::callbackJS(webView, args->getObject(HYArgList::kCallbackIdKey), json);
}

void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const std::string& message,
                       int32_t code) {
  answer(args, webView, ns::dict({{"code", ns::num(code)}, {"msg", ns::str(message)}}));
}

void paySuccessCallBackHandle(int32_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                              const rt::Ref<HYWebView>& webView) {
  auto result = ns::dict({{"order_id", ns::num(orderId)}, {"order_no", ns::str(orderNo)}});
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
  return status && intValueOf(status->objectForKey("success")) == 1;
}

std::optional<std::string> apiMessage(const rt::Id& apiAnswer) {
  auto status = envelopeOf(apiAnswer);
  return status ? ns::textOf(status->objectForKey("message")) : std::nullopt;
}

int32_t intValueOf(const rt::Id& value) {
  if (auto number = ns::as<ns::Number>(value)) return number->intValue();
  if (auto text = ns::as<ns::String>(value)) return text->intValue();
  return 0;
}

}  // namespace pay
