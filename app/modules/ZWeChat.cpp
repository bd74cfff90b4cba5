/*
 * Runs a WeChat Pay payment through callbacks. initiatePay sends the prepay through the shared
 * payment request, prepayAnswered vets the answer and hands the whole body to the payment model,
 * and payResponded reads the WeChat app's flag. For an order, getWeiXinDingDanStrUrl then looks up
 * the paid order by its charge number. The one piece of shared state is the charge number kept in
 * user defaults under kWeChatPayChargeNoDefaultsKey. forgetChargeNo removes it once a top-up is
 * paid or a look-up is accepted, and otherwise it stays. isAppInstalled stands apart and only asks
 * the kit.
 */
#include "app/modules/ZWeChat.h"

#include <optional>

#include "app/answers/ModuleAnswer.h"
#include "app/network/ApiAnswer.h"
#include "app/network/GetNetWorkDataHelper.h"
#include "app/payment/PayAnswer.h"
#include "app/payment/PayCommonModel.h"
#include "app/payment/PayRequest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "platform/kits/kits.h"

namespace {

using Args = rt::Ref<HYArgList>;
using WebView = rt::Ref<HYWebView>;

// Removes the key and synchronizes in one step; both the paid top-up path and the accepted look-up
// path call it.
void forgetChargeNo() {
  auto defaults = ns::UserDefaults::standard();
  defaults->removeObjectForKey(kWeChatPayChargeNoDefaultsKey);
  defaults->synchronize();
}

// The WeChat app's verdict, by the integer value of "flag".
void payResponded(const WebView& webView, const Args& args, const std::string& event,
                  const std::optional<std::string>& chargeNo, const rt::Ref<ns::Dictionary>& response) {
  // A nil response is handled like a missing flag.
  std::optional<int64_t> flag = response ? answers::integerOf(response->objectForKey("flag")) : std::nullopt;
  if (flag == kits::WeChatResponse::kSuccess) {
    if (event == pay::kEventTopUp) {
      forgetChargeNo();
      answers::answer(args, webView, ns::dict({{"code", ns::num(pay::kCodePaid)}, {"msg", ns::str(pay::kPaidMessage)}}),
                      pay::kAnswerTrace);
    } else if (event == pay::kEventBooking && chargeNo) {
      // The enclosing chargeNo test always holds for an order, because prepayAnswered refuses an
      // order without a charge number before the kit starts.
      std::string url =
          GetNetWorkDataHelper::apiBase() + ZWeChat::kLookUpPath + "?chargeNo=" + answers::queryValue(*chargeNo);
      ZWeChat::getWeiXinDingDanStrUrl(url, webView, *chargeNo, args, event);
    }
    return;
  }
  // A missing flag is no success: it counts as a failure.
  if (flag == kits::WeChatResponse::kErrorUserCancel) {
    pay::visitFailedManage(args, webView, ZWeChat::kCancelledMessage, pay::kCodeCancelled);
  } else {
    pay::visitFailedManage(args, webView, ZWeChat::kPayFailedMessage, pay::kCodeKitFailed);
  }
}

void prepayAnswered(const WebView& webView, const Args& args, const std::string& event, const rt::Id& answer) {
  if (!api::isAccepted(answer)) {
    ZWeChat::visitFailedManage(args, webView, api::refusalMessage(answer, ZWeChat::kPrepayFailedMessage));
    return;
  }
  auto body = ns::as<ns::Dictionary>(answer);
  // body is a dictionary here, since isAccepted holds only for a dictionary answer with a
  // "response_status" envelope. An empty charge number is reset to none, so the order check below
  // treats it as missing; a top-up may go on without one.
  std::optional<std::string> chargeNo = answers::textOrNumberOf(body->objectForKey("chargeNo"));
  if (chargeNo && chargeNo->empty()) chargeNo.reset();
  // An order is found by its charge number once paid: without one the
  // payment is not started at all.
  if (event == pay::kEventBooking && !chargeNo) {
    ZWeChat::visitFailedManage(args, webView, pay::kMissingChargeNoMessage);
    return;
  }
  // The whole prepay body goes to the kit. The first handler receives the app's response, the
  // second runs when a newer WeChat payment supersedes this one, and a false return means the kit
  // refused the request.
  bool sent = PayCommonModel::defaultManager()->payWithOrderString(
      body,
      [webView, args, event, chargeNo](const rt::Ref<ns::Dictionary>& response) {
        payResponded(webView, args, event, chargeNo, response);
      },
      [webView, args] { ZWeChat::visitFailedManage(args, webView, pay::kSupersededMessage); });
  if (!sent) ZWeChat::visitFailedManage(args, webView, ZWeChat::kKitRefusedMessage);
}

}  // namespace

void ZWeChat::initiatePay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  pay::sendPrepay(
      webView, args, kTopUpPath, kOrderPath, pay::BookingForm::Standard,
      [webView, args](const std::string& event, const rt::Id& answer) { prepayAnswered(webView, args, event, answer); },
      [webView, args] { visitFailedManage(args, webView, kPrepayFailedMessage); });
}

void ZWeChat::getWeiXinDingDanStrUrl(const std::string& url, const rt::Ref<HYWebView>& webView, const std::string&,
                                     const rt::Ref<HYArgList>& args, const std::string& style) {
  // forgetChargeNo runs on any accepted answer. A style other than "BOOKING" then returns without
  // answering the page. order_id is widened to long long for ns::num.
  GetNetWorkDataHelper::get(
      url, std::nullopt,
      [webView, args, style](const rt::Id& answer) {
        if (!api::isAccepted(answer)) {
          visitFailedManage(args, webView, api::refusalMessage(answer, kLookUpFailedMessage));
          return;
        }
        forgetChargeNo();
        if (style != pay::kEventBooking) return;
        pay::PaidOrder order = pay::paidOrderOf(answer);
        answers::answer(args, webView,
                        ns::dict({{"event", ns::str(pay::kEventBooking)},
                                  {"order_id", ns::num(static_cast<long long>(order.orderId))},
                                  {"order_no", ns::str(order.orderNo)},
                                  {"code", ns::num(pay::kCodePaid)},
                                  {"msg", ns::str(pay::kPaidMessage)}}),
                        pay::kAnswerTrace);
      },
      [webView, args](const rt::Ref<net::HTTPFailure>&) { visitFailedManage(args, webView, kLookUpFailedMessage); });
}

void ZWeChat::isAppInstalled(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto kit = kits::Kits::shared().wechat();
  // A missing kit reads as not installed, so the answer always carries a boolean.
  bool installed = kit && kit->isWXAppInstalled();
  answers::answer(args, webView,
                  ns::dict({{"installed", ns::boolean(installed)},
                            {"code", ns::num(installed ? 1 : 0)},
                            {"msg", ns::str(installed ? kInstalledMessage : "")}}),
                  pay::kAnswerTrace);
}

void ZWeChat::visitFailedManage(const rt::Ref<HYArgList>& args, const rt::Ref<HYWebView>& webView,
                                const std::string& message) {
  pay::visitFailedManage(args, webView, message, pay::kCodeFailed);
}

RT_DEFINE_CLASS(ZWeChat, [](rt::ClassBuilder<ZWeChat>& b) {
  b.classMethod("initiatePay:argList:", &ZWeChat::initiatePay);
  b.classMethod("isAppInstalled:argList:", &ZWeChat::isAppInstalled);
})
