#include "app/payment/PayCommonModel.h"

#include "app/payment/PayAnswer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"

rt::Ref<PayCommonModel> PayCommonModel::defaultManager() {
  static dispatch::OnceFlag flag;
  static rt::Ref<PayCommonModel> shared;
  dispatch::once(flag, [] { shared = std::make_shared<PayCommonModel>(); });
  return shared;
}

void PayCommonModel::payWithOrderString(const std::string& orderString, const std::string& scheme,
                                        FinishPayBlock finishBlock) {
  defaultManager()->setFinishPayBlock(finishBlock);
  if (auto kit = kits::Kits::shared().alipay()) kit->payOrder(orderString, scheme, std::move(finishBlock));
}

kits::WeChatPayRequest PayCommonModel::payRequestFrom(const rt::Ref<ns::Dictionary>& prepayAnswer) {
  kits::WeChatPayRequest request;
  auto params = prepayAnswer ? ns::as<ns::Dictionary>(prepayAnswer->objectForKey("signParams")) : nullptr;
  if (!params) return request;
  auto text = [&](const char* key) { return ns::textOf(params->objectForKey(key)).value_or(""); };
  request.openID = text("appid");
  request.partnerId = text("partnerid");
  request.prepayId = text("prepayid");
  request.nonceStr = text("noncestr");
  // The platform reads the time stamp's integer value into an unsigned
  // 32-bit field.
  request.timeStamp = static_cast<uint32_t>(pay::intValueOf(params->objectForKey("timestamp")));
  request.package = text("package");
  request.sign = text("sign");
  return request;
}

void PayCommonModel::payWithOrderString(const rt::Ref<ns::Dictionary>& prepayAnswer, GetPayResponseBlock finishBlock) {
  rt::Id keep = self();
  setGetPayResponse(std::move(finishBlock));
  kits::WeChatPayRequest request = payRequestFrom(prepayAnswer);

  auto defaults = ns::UserDefaults::standard();
  rt::Id chargeNo = prepayAnswer ? prepayAnswer->objectForKey("chargeNo") : nullptr;
  // Without a storable charge number (none, the null object, a value with
  // no property-list form) the key goes, so that no charge number of an
  // earlier payment is left behind.
  if (!chargeNo || ns::isNull(chargeNo) || !defaults->setObject(chargeNo, kWeChatPayChargeNoDefaultsKey))
    defaults->removeObjectForKey(kWeChatPayChargeNoDefaultsKey);
  defaults->synchronize();

  if (auto kit = kits::Kits::shared().wechat()) kit->sendPayRequest(request);
}

void PayCommonModel::uppayWithOrderString(const std::string& transactionNumber, const std::string& scheme,
                                          const std::string& mode, const rt::Id& viewController,
                                          PpayResultBlock block) {
  defaultManager()->setPpayResultBlock(std::move(block));
  if (auto kit = kits::Kits::shared().unionpay()) kit->startPay(transactionNumber, scheme, mode, viewController);
}

RT_DEFINE_CLASS(PayCommonModel, [](rt::ClassBuilder<PayCommonModel>& b) {
  b.classMethod("defaultManager", [] { return PayCommonModel::defaultManager(); });
})
