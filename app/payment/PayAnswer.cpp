/*
 * Builds the answers that the payment modules send back to the page, and reads the paid order from
 * an API answer.
 */
#include "app/payment/PayAnswer.h"

#include "app/answers/ModuleAnswer.h"

namespace pay {

void visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView, const std::string& message,
                       int32_t code) {
  answers::answer(args, webView, ns::dict({{"code", ns::num(code)}, {"msg", ns::str(message)}}), kAnswerTrace);
}

void paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                              const rt::Ref<HYWebView>& webView) {
  auto result = ns::dict({{"order_id", ns::num(static_cast<long long>(orderId))}, {"order_no", ns::str(orderNo)}});
  // The result is built first, but a call without a callback id returns here and sends nothing.
  if (!args || !args->has(HYArgList::kCallbackIdKey)) return;
  result->setObject(ns::num(kCodePaid), "code");
  result->setObject(ns::str(kPaidMessage), "msg");
  answers::answer(args, webView, result, kAnswerTrace);
}

PaidOrder paidOrderOf(const rt::Id& apiAnswer) {
  PaidOrder order;
  // An answer that is not a dictionary leaves the order with id 0 and an empty order number.
  if (auto body = ns::as<ns::Dictionary>(apiAnswer)) {
    order.orderId = answers::integerOf(body->objectForKey("order_id")).value_or(0);
    order.orderNo = answers::textOrNumberOf(body->objectForKey("order_no")).value_or("");
  }
  return order;
}

}  // namespace pay
