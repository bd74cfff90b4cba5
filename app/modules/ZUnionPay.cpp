/*
 * Runs a UnionPay payment as a chain of callbacks, each step passing the web view, the arguments
 * and the event to the next. initiatePay sends the prepay through the shared payment request, and
 * prepayAnswered checks the answer and starts the client. resultArrived sorts the client's code,
 * validate posts the result data, and lookUp fetches the paid order before the page is answered.
 * Every failure goes through visitFailedManage, with a fixed text or the API's own message. The
 * lambdas capture the reference-counted web view and arguments by value, so they stay alive until
 * the last step.
 */
#include "app/modules/ZUnionPay.h"

#include <optional>

#include "app/answers/ModuleAnswer.h"
#include "app/network/ApiAnswer.h"
#include "app/network/GetNetWorkDataHelper.h"
#include "app/payment/PayAnswer.h"
#include "app/payment/PayCommonModel.h"
#include "app/payment/PayRequest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace {

using Args = rt::Ref<HYArgList>;
using WebView = rt::Ref<HYWebView>;

// The default code is pay::kCodeFailed; only the client's "fail" and "cancel" outcomes pass a
// different code.
void failed(const Args& args, const WebView& webView, const std::string& message, int32_t code = pay::kCodeFailed) {
  ZUnionPay::visitFailedManage(args, webView, message, code);
}

void lookUp(const WebView& webView, const Args& args, const std::string& event, const std::string& chargeNo) {
  GetNetWorkDataHelper::get(
      GetNetWorkDataHelper::apiBase() + ZUnionPay::kLookUpPath + "?chargeNo=" + answers::queryValue(chargeNo),
      GetNetWorkDataHelper::userToken(),
      [webView, args, event](const rt::Id& answer) {
        // A top-up is answered here directly, and an order takes its id and number from the
        // look-up answer. An event that is neither of these sends no answer.
        if (!api::isAccepted(answer)) {
          failed(args, webView, api::refusalMessage(answer, ZUnionPay::kConfirmFailedMessage));
        } else if (event == pay::kEventTopUp) {
          answers::answer(args, webView,
                          ns::dict({{"code", ns::num(pay::kCodePaid)}, {"msg", ns::str(pay::kPaidMessage)}}),
                          pay::kAnswerTrace);
        } else if (event == pay::kEventBooking) {
          pay::PaidOrder order = pay::paidOrderOf(answer);
          ZUnionPay::paySuccessCallBackHandle(order.orderId, order.orderNo, args, webView);
        }
      },
      [webView, args](const rt::Ref<net::HTTPFailure>&) { failed(args, webView, ZUnionPay::kConfirmFailedMessage); });
}

void validate(const WebView& webView, const Args& args, const std::string& event, const std::string& chargeNo,
              const rt::Ref<ns::Dictionary>& data) {
  GetNetWorkDataHelper::post(
      GetNetWorkDataHelper::apiBase() + ZUnionPay::kValidatePath, std::nullopt, data,
      [webView, args, event, chargeNo](const rt::Id& answer) {
        if (!api::isAccepted(answer)) {
          failed(args, webView, api::refusalMessage(answer, ZUnionPay::kConfirmFailedMessage));
          return;
        }
        lookUp(webView, args, event, chargeNo);
      },
      [webView, args](const rt::Ref<net::HTTPFailure>&) { failed(args, webView, ZUnionPay::kConfirmFailedMessage); });
}

void resultArrived(const WebView& webView, const Args& args, const std::string& event, const std::string& chargeNo,
                   const std::string& code, const rt::Ref<ns::Dictionary>& data) {
  // Only exact, case-sensitive matches count. "success" also needs the result data, because
  // validate posts it as the request body.
  if (code == "success") {
    if (data) {
      validate(webView, args, event, chargeNo, data);
    } else {
      failed(args, webView, ZUnionPay::kNoResultDataMessage);
    }
  } else if (code == "fail") {
    failed(args, webView, ZUnionPay::kPayFailedMessage, pay::kCodeKitFailed);
  } else if (code == "cancel") {
    failed(args, webView, ZUnionPay::kCancelledMessage, pay::kCodeCancelled);
  }
}

void prepayAnswered(const WebView& webView, const Args& args, const std::string& event, const rt::Id& answer) {
  // No answer body ends the payment unanswered; a refusal is answered with
  // the step's fixed text.
  auto body = ns::as<ns::Dictionary>(answer);
  if (!body) {
    ns::Trace::emit(pay::kAnswerTrace, "prepay answer without a body: the payment ends unanswered");
    return;
  }
  if (!api::isAccepted(body)) {
    failed(args, webView, ZUnionPay::kPrepayFailedMessage);
    return;
  }
  // "tn" may arrive as text or as a number. An empty text counts as missing, so the client is
  // never started with an empty transaction number.
  std::optional<std::string> tn = answers::textOrNumberOf(body->objectForKey("tn"));
  if (!tn || tn->empty()) {
    failed(args, webView, ZUnionPay::kNoTransactionNumberMessage);
    return;
  }
  // The paid order is found by the charge number: without one the payment
  // is not started at all.
  std::optional<std::string> chargeNo = answers::textOrNumberOf(body->objectForKey("chargeNo"));
  if (!chargeNo || chargeNo->empty()) {
    failed(args, webView, pay::kMissingChargeNoMessage);
    return;
  }
  // When there is no key window, root stays nil and is passed on as nil.
  rt::Ref<ui::Window> keyWindow = ui::Application::shared()->keyWindow();
  rt::Id root = keyWindow ? rt::Id(keyWindow->rootViewController()) : nullptr;
  // Takes two handlers. The first receives the client's result code and data; the second runs when
  // a newer UnionPay payment takes this one's place. A false return means the client refused to
  // start, and that is answered here at once.
  bool started = PayCommonModel::uppayWithOrderString(
      *tn, ns::Settings::shared().text("unionpay.scheme"), ZUnionPay::kMode, root,
      [webView, args, event, chargeNo = *chargeNo](const std::string& code, const rt::Ref<ns::Dictionary>& data) {
        resultArrived(webView, args, event, chargeNo, code, data);
      },
      [webView, args] { failed(args, webView, pay::kSupersededMessage); });
  if (!started) failed(args, webView, ZUnionPay::kKitRefusedMessage);
}

}  // namespace

void ZUnionPay::initiatePay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  // The prepay answer and a transport failure both come back through these two handlers; the
  // failure is always answered with kPrepayFailedMessage.
  pay::sendPrepay(
      webView, args, kTopUpPath, kOrderPath, pay::BookingForm::Standard,
      [webView, args](const std::string& event, const rt::Id& answer) { prepayAnswered(webView, args, event, answer); },
      [webView, args] { failed(args, webView, kPrepayFailedMessage); });
}

// Forwards to the shared pay answer, so UnionPay failures have the same answer shape as the other
// payment modules.
void ZUnionPay::visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView,
                                  const std::string& message, int32_t code) {
  pay::visitFailedManage(args, webView, message, code);
}

void ZUnionPay::paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                                         const rt::Ref<HYWebView>& webView) {
  pay::paySuccessCallBackHandle(orderId, orderNo, args, webView);
}

RT_DEFINE_CLASS(ZUnionPay, [](rt::ClassBuilder<ZUnionPay>& b) {
  b.classMethod("initiatePay:argList:", &ZUnionPay::initiatePay);
})
