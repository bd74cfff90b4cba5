/*
 * Keeps one slot per payment kit for the pending payment's handler, and starts Alipay, WeChat and
 * UnionPay payments after storing that handler. store puts a handler in a slot under a new serial
 * from the shared counter and answers the handler it displaces; clear empties a slot only if it
 * still holds the given serial; each take method removes a slot's handler and returns it. Each
 * start method stores first, then asks the kit, and clears its own serial when the kit is missing
 * or refuses.
 */
#include "app/payment/PayCommonModel.h"

#include <utility>

#include "app/answers/ModuleAnswer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"

rt::Ref<PayCommonModel> PayCommonModel::defaultManager() {
  static dispatch::OnceFlag flag;
  static rt::Ref<PayCommonModel> shared;
  // dispatch::once makes the instance a single time, however many callers arrive first.
  dispatch::once(flag, [] { shared = std::make_shared<PayCommonModel>(); });
  return shared;
}

template <class Block>
uint64_t PayCommonModel::store(Slot<Block>& slot, Block block, SupersededBlock superseded) {
  // The slot is emptied before the old payment hears of it, so that nothing
  // the answer sets off can find the old handler.
  Slot<Block> old = std::exchange(slot, Slot<Block>{});
  // Only a slot that holds a handler is answered; a slot emptied by a take or clear, or filled by
  // a setter with no superseded closure, is replaced without any answer.
  if (old.block && old.superseded) old.superseded();
  // serial_ is shared by all three slots, so a serial names one payment across kits; example: an
  // Alipay payment gets 1, a WeChat payment 2, and a second Alipay payment answers 1 and gets 3.
  slot = {std::move(block), std::move(superseded), ++serial_};
  return slot.serial;
}

template <class Block>
void PayCommonModel::clear(Slot<Block>& slot, uint64_t serial) {
  // A slot that a newer serial has already taken is left alone.
  if (slot.serial == serial) slot = Slot<Block>{};
}

PayCommonModel::FinishPayBlock PayCommonModel::takeFinishPayBlock() {
  DISPATCH_ASSERT_MAIN_THREAD();
  // The slot is empty afterwards whatever it held, so a second take returns an empty function.
  return std::exchange(alipay_, Slot<FinishPayBlock>{}).block;
}

PayCommonModel::GetPayResponseBlock PayCommonModel::takeGetPayResponse() {
  DISPATCH_ASSERT_MAIN_THREAD();
  return std::exchange(wechat_, Slot<GetPayResponseBlock>{}).block;
}

PayCommonModel::PpayResultBlock PayCommonModel::takePpayResultBlock() {
  DISPATCH_ASSERT_MAIN_THREAD();
  return std::exchange(unionpay_, Slot<PpayResultBlock>{}).block;
}

bool PayCommonModel::payWithOrderString(const std::string& orderString, const std::string& scheme,
                                        FinishPayBlock finishBlock, SupersededBlock superseded) {
  DISPATCH_ASSERT_MAIN_THREAD();
  rt::Ref<PayCommonModel> model = defaultManager();
  uint64_t serial = model->store(model->alipay_, std::move(finishBlock), std::move(superseded));
  auto kit = kits::Kits::shared().alipay();
  // The kit's completion and a return URL compete for the same handler:
  // whichever comes first takes it.
  bool taken = kit && kit->payOrder(orderString, scheme, [serial](const rt::Ref<ns::Dictionary>& result) {
    rt::Ref<PayCommonModel> m = defaultManager();
    // The completion holds the serial, not the handler: once a newer Alipay payment or a return
    // URL has changed the slot, this completion does nothing.
    if (m->alipay_.serial != serial) return;
    if (FinishPayBlock block = m->takeFinishPayBlock()) block(result);
  });
  // A missing kit or a refused order clears only this payment's serial.
  if (!taken) clear(model->alipay_, serial);
  return taken;
}

kits::WeChatPayRequest PayCommonModel::payRequestFrom(const rt::Ref<ns::Dictionary>& prepayAnswer) {
  kits::WeChatPayRequest request;
  auto params = prepayAnswer ? ns::as<ns::Dictionary>(prepayAnswer->objectForKey("signParams")) : nullptr;
  // With no prepay answer, or no signParams dictionary, every field of the request keeps its
  // default.
  if (!params) return request;
  auto text = [&](const char* key) { return ns::textOf(params->objectForKey(key)).value_or(""); };
  request.openID = text("appid");
  request.partnerId = text("partnerid");
  request.prepayId = text("prepayid");
  request.nonceStr = text("noncestr");
  // The request's time stamp is an unsigned 32-bit field; a value that does
  // not fit is not wrapped into some other time.
  std::optional<int64_t> timeStamp = answers::integerOf(params->objectForKey("timestamp"));
  // Example: -5 and 4294967296 both leave the field at its default, while 4294967295 is stored.
  if (timeStamp && *timeStamp >= 0 && *timeStamp <= UINT32_MAX) request.timeStamp = static_cast<uint32_t>(*timeStamp);
  request.package = text("package");
  request.sign = text("sign");
  return request;
}

bool PayCommonModel::payWithOrderString(const rt::Ref<ns::Dictionary>& prepayAnswer, GetPayResponseBlock finishBlock,
                                        SupersededBlock superseded) {
  DISPATCH_ASSERT_MAIN_THREAD();
  rt::Id keep = self();
  // This is an instance method, so it stores into this object's own slot rather than going through
  // defaultManager.
  uint64_t serial = store(wechat_, std::move(finishBlock), std::move(superseded));
  kits::WeChatPayRequest request = payRequestFrom(prepayAnswer);

  auto defaults = ns::UserDefaults::standard();
  rt::Id chargeNo = prepayAnswer ? prepayAnswer->objectForKey("chargeNo") : nullptr;
  // Without a storable charge number (none, the null object, a value with
  // no property-list form) the key goes, so that no charge number of an
  // earlier payment is left behind.
  if (!chargeNo || ns::isNull(chargeNo) || !defaults->setObject(chargeNo, kWeChatPayChargeNoDefaultsKey))
    defaults->removeObjectForKey(kWeChatPayChargeNoDefaultsKey);
  defaults->synchronize();

  auto kit = kits::Kits::shared().wechat();
  bool sent = kit && kit->sendPayRequest(request);
  // When the request was sent, the handler waits for the return, which removes it through
  // takeGetPayResponse; this kit gives no completion here.
  if (!sent) clear(wechat_, serial);
  return sent;
}

bool PayCommonModel::uppayWithOrderString(const std::string& transactionNumber, const std::string& scheme,
                                          const std::string& mode, const rt::Id& viewController,
                                          PpayResultBlock block, SupersededBlock superseded) {
  DISPATCH_ASSERT_MAIN_THREAD();
  rt::Ref<PayCommonModel> model = defaultManager();
  uint64_t serial = model->store(model->unionpay_, std::move(block), std::move(superseded));
  auto kit = kits::Kits::shared().unionpay();
  bool started = kit && kit->startPay(transactionNumber, scheme, mode, viewController);
  if (!started) clear(model->unionpay_, serial);
  return started;
}

// Makes defaultManager callable through the runtime as a class method of PayCommonModel.
RT_DEFINE_CLASS(PayCommonModel, [](rt::ClassBuilder<PayCommonModel>& b) {
  b.classMethod("defaultManager", [] { return PayCommonModel::defaultManager(); });
})
