/*
 * Runs an Alipay payment for the page in three stages. pay::sendPrepay asks the API for a signed
 * order, and prepayAnswered checks that answer and hands the order text to PayCommonModel.
 * resultArrived sorts the kit's result by the shape of its "memo", and confirm posts a paid result
 * back to the API and answers the page. Nothing is stored between calls: each callback captures
 * the web view, the arguments and the event it needs. Every failure path goes through
 * visitFailedManage with code pay::kCodeFailed or pay::kCodeCancelled.
 */
#include "app/modules/ZAlipay.h"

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

namespace {

using Args = rt::Ref<HYArgList>;
using WebView = rt::Ref<HYWebView>;

// Status values are compared as text with the kit's result status. kPaid leads to confirmation and
// kCancelled to a cancellation answer.
constexpr const char* kPaid = "9000";
constexpr const char* kCancelled = "6001";

// The confirmation POST of a paid result, with or without the user's token
// (by the result's shape); its failure text depends on the shape too.
void confirm(const WebView& webView, const Args& args, const std::string& event, const std::string& confirmation,
             const GetNetWorkDataHelper::Token& token, const std::string& failureMessage) {
  auto form = ns::Dictionary::make();
  // Only top-up and booking events carry form fields; any other event posts an empty form.
  if (event == pay::kEventTopUp || event == pay::kEventBooking) {
    // pay_type is 0 for a top-up and 1 for a booking.
    form->setObject(ns::num(event == pay::kEventTopUp ? 0 : 1), "pay_type");
    form->setObject(ns::str(confirmation), "m_result");
  }
  GetNetWorkDataHelper::post(
      GetNetWorkDataHelper::apiBase() + ZAlipay::kConfirmPath, token, form,
      [webView, args, event, failureMessage](const rt::Id& answer) {
        // A refusal answers with the API's message, falling back to the failure text passed in for
        // the result's shape.
        if (!api::isAccepted(answer)) {
          ZAlipay::visitFailedManage(args, webView, api::refusalMessage(answer, failureMessage), pay::kCodeFailed);
        } else if (event == pay::kEventBooking) {
          // A booking answers through the shared success handler, with the order id and order
          // number taken from the accepted answer.
          pay::PaidOrder order = pay::paidOrderOf(answer);
          ZAlipay::paySuccessCallBackHandle(order.orderId, order.orderNo, args, webView);
        } else if (event == pay::kEventTopUp) {
          // A top-up answers paid directly. An accepted answer for any event other than booking or
          // top-up gets no answer.
          answers::answer(args, webView,
                          ns::dict({{"code", ns::num(pay::kCodePaid)}, {"msg", ns::str(pay::kPaidMessage)}}),
                          pay::kAnswerTrace);
        }
      },
      [webView, args, failureMessage](const rt::Ref<net::HTTPFailure>&) {
        // A transport failure answers the shape's failure text without reading any answer.
        ZAlipay::visitFailedManage(args, webView, failureMessage, pay::kCodeFailed);
      });
}

// The kit's result, in either of its two shapes.
void resultArrived(const WebView& webView, const Args& args, const std::string& event,
                   const rt::Ref<ns::Dictionary>& result) {
  // A nil result ends the payment with no answer.
  if (!result) return;
  rt::Id memo = result->objectForKey("memo");
  // In the text-memo shape the status sits beside the memo, and a paid result is confirmed with
  // the user's token and confirmation type 0.
  if (ns::as<ns::String>(memo)) {
    std::optional<std::string> status = answers::textOrNumberOf(result->objectForKey("resultStatus"));
    if (status == kPaid) {
      confirm(webView, args, event, ZAlipay::pinJieStringWithDictionary(result, 0),
              GetNetWorkDataHelper::userToken(), ZAlipay::kTextMemoConfirmFailedMessage);
    } else if (status == kCancelled) {
      ZAlipay::visitFailedManage(args, webView, ZAlipay::kCancelledMessage, pay::kCodeCancelled);
    }
    return;
  }
  auto inner = ns::as<ns::Dictionary>(memo);
  // A memo that is neither a text nor a dictionary, including a missing one, ends without an
  // answer.
  if (!inner) return;
  std::optional<std::string> upper = answers::textOrNumberOf(inner->objectForKey("ResultStatus"));
  std::optional<std::string> lower = answers::textOrNumberOf(inner->objectForKey("resultStatus"));
  // In the dictionary-memo shape, paid under either key is confirmed without a token and with
  // confirmation type 1.
  if (upper == kPaid || lower == kPaid) {
    confirm(webView, args, event, ZAlipay::pinJieStringWithDictionary(inner, 1), std::nullopt,
            ZAlipay::kDictionaryMemoConfirmFailedMessage);
  } else if (upper == kCancelled) {
    // Only under "ResultStatus": a "6001" under "resultStatus" alone is not
    // answered.
    ZAlipay::visitFailedManage(args, webView, ZAlipay::kWalletCancelledMessage, pay::kCodeCancelled);
  }
}

void prepayAnswered(const WebView& webView, const Args& args, const std::string& event, const rt::Id& answer) {
  auto body = ns::as<ns::Dictionary>(answer);
  // An answer that is not a dictionary can be neither checked nor read.
  if (!body) {
    ZAlipay::visitFailedManage(args, webView, ZAlipay::kPrepayUnusableMessage, pay::kCodeFailed);
    return;
  }
  if (!api::isAccepted(body)) {
    ZAlipay::visitFailedManage(args, webView, api::refusalMessage(body, ZAlipay::kPrepayUnusableMessage),
                               pay::kCodeFailed);
    return;
  }
  std::optional<std::string> content = answers::textOrNumberOf(body->objectForKey("content"));
  std::optional<std::string> sign = answers::textOrNumberOf(body->objectForKey("sign"));
  // An accepted answer without a signature ends the payment unanswered.
  if (!sign) {
    ns::Trace::emit(pay::kAnswerTrace, "prepay answer without sign: the payment ends unanswered");
    return;
  }
  // A signature without the order text it signs leaves nothing to pay.
  if (!content) {
    ZAlipay::visitFailedManage(args, webView, ZAlipay::kPrepayUnusableMessage, pay::kCodeFailed);
    return;
  }
  // The kit gets the order text and the return scheme from the settings. Its result callback leads
  // to resultArrived, and the second callback answers when a newer payment supersedes this one.
  bool taken = PayCommonModel::payWithOrderString(
      ZAlipay::orderString(*content, *sign), ns::Settings::shared().text("alipay.scheme"),
      [webView, args, event](const rt::Ref<ns::Dictionary>& result) { resultArrived(webView, args, event, result); },
      [webView, args] { ZAlipay::visitFailedManage(args, webView, pay::kSupersededMessage, pay::kCodeFailed); });
  // A false return answers the kit-refused message at once.
  if (!taken) ZAlipay::visitFailedManage(args, webView, ZAlipay::kKitRefusedMessage, pay::kCodeFailed);
}

}  // namespace

void ZAlipay::initiatePay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  // Both API paths and the Alipay booking form go to pay::sendPrepay, which passes the event it
  // handled along with the answer. A failed request answers the network message.
  pay::sendPrepay(
      webView, args, kTopUpPath, kOrderPath, pay::BookingForm::Alipay,
      [webView, args](const std::string& event, const rt::Id& answer) { prepayAnswered(webView, args, event, answer); },
      [webView, args] { visitFailedManage(args, webView, kPrepayFailedMessage, pay::kCodeFailed); });
}

std::string ZAlipay::orderString(const std::string& content, const std::string& sign) {
  // For example, content "a=1" with sign "xyz" gives a=1&sign="xyz"&sign_type="RSA".
  return content + "&sign=\"" + sign + "\"&sign_type=\"RSA\"";
}

std::string ZAlipay::pinJieStringWithDictionary(const rt::Ref<ns::Dictionary>& dictionary, int64_t type) {
  if (!dictionary) return "";
  auto valueOf = [&](const char* key) -> std::optional<std::string> {
    rt::Id value = dictionary->objectForKey(key);
    // A missing value and the null object both leave their braces empty.
    if (!value || ns::isNull(value)) return std::nullopt;
    return ns::describe(value);
  };
  std::string status;
  // Type 0 is the text-memo shape; any other type takes the dictionary shape's key.
  if (type == 0) {
    status = "resultStatus={" + valueOf("resultStatus").value_or("") + "};";
  } else {
    // From "ResultStatus" only: a status held under "resultStatus" alone
    // leaves the braces empty.
    status = "ResultStatus={" + valueOf("ResultStatus").value_or("") + "};";
  }
  // For example, with the status described as S, the memo as M and no result, type 0 gives
  // resultStatus={S};memo={M};result={}.
  return status + "memo={" + valueOf("memo").value_or("") + "};result={" + valueOf("result").value_or("") + "}";
}

void ZAlipay::visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView,
                                const std::string& message, int32_t code) {
  // Forwards unchanged to the shared payment helper.
  pay::visitFailedManage(args, webView, message, code);
}

void ZAlipay::paySuccessCallBackHandle(int64_t orderId, const std::string& orderNo, const rt::Ref<HYArgList>& args,
                                       const rt::Ref<HYWebView>& webView) {
  pay::paySuccessCallBackHandle(orderId, orderNo, args, webView);
}

RT_DEFINE_CLASS(ZAlipay, [](rt::ClassBuilder<ZAlipay>& b) {
  // initiatePay is the only operation the bridge can reach.
  b.classMethod("initiatePay:argList:", &ZAlipay::initiatePay);
})
