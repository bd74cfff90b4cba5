// The pending-payment registry: one slot per payment kit holding the result
// handler of the payment under way, and the one place where a prepared
// payment is handed to a kit.
//
// A payment module asks the API to prepare a payment, then starts it here:
// the registry stores the module's handler in that kit's slot first and then
// starts the kit. When the payment app sends the user back, the application
// delegate takes the handler out of the slot and calls it with the kit's
// result.
//
// A return answers at most one payment, once: the handler leaves its slot
// when it runs, so that a replayed or forged return URL finds nothing to
// run. A newer payment of the same kit answers the pending one first, with
// its `superseded` closure, then takes the slot (the earlier payment's return
// could no longer be told apart from the newer one's). A kit that refuses the
// start leaves the slot empty again, and the start answers false.
//
// One shared instance, made on first use and kept for the life of the
// process. Main thread only (bridge handlers, HTTP callbacks and the
// delegate's URL routing all run there), so the slots need no lock; debug
// builds check it at every entry that touches a slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "platform/kits/kits.h"
#include "platform/runtime/runtime.h"

// The user default holding the "chargeNo" of the WeChat payment under way.
inline constexpr const char* kWeChatPayChargeNoDefaultsKey = "WEIXINPAYSUCCESSCHARGENO";

class PayCommonModel final : public rt::Object {
  RT_CLASS(PayCommonModel, rt::Object)
 public:
  // Alipay: the kit's result dictionary ("resultStatus", "memo", "result").
  using FinishPayBlock = std::function<void(const rt::Ref<ns::Dictionary>& result)>;
  // WeChat: {"flag": the pay response's error code as decimal text, "resp": the response}.
  using GetPayResponseBlock = std::function<void(const rt::Ref<ns::Dictionary>& response)>;
  // UnionPay: the result code ("success", "fail", "cancel") and data (may be nil).
  using PpayResultBlock = std::function<void(const std::string& code, const rt::Ref<ns::Dictionary>& data)>;
  // Answers a pending payment whose slot a newer payment of its kit takes.
  using SupersededBlock = std::function<void()>;

  PayCommonModel() = default;

  // defaultManager
  static rt::Ref<PayCommonModel> defaultManager();

  // payWithOrderString:withSchemeName:FinishBlock: -- stores the handler as
  // finishPayBlock, then asks the Alipay kit to pay the order text, returning
  // through `scheme`. The kit's own completion (a payment finished without
  // leaving the app) runs the handler only while it is still in its slot.
  // Answers whether the kit took the order.
  static bool payWithOrderString(const std::string& orderString, const std::string& scheme, FinishPayBlock finishBlock,
                                 SupersededBlock superseded = nullptr);

  // payWithOrderString:FinishBlock: -- stores the handler as getPayResponse;
  // fills a WeChat pay request from the prepay answer's "signParams"; writes
  // the answer's "chargeNo" under "WEIXINPAYSUCCESSCHARGENO" (removing the
  // key when the answer has none it can store) and synchronises the defaults;
  // then sends the request. Answers whether the kit sent it.
  bool payWithOrderString(const rt::Ref<ns::Dictionary>& prepayAnswer, GetPayResponseBlock finishBlock,
                          SupersededBlock superseded = nullptr);

  // uppayWithOrderString:withSchemeName:withMode:withViewController:withppayBlock:
  // -- stores the handler as ppayResultBlock, then asks the UnionPay client
  // to start the payment. Answers whether the payment started.
  static bool uppayWithOrderString(const std::string& transactionNumber, const std::string& scheme,
                                   const std::string& mode, const rt::Id& viewController, PpayResultBlock block,
                                   SupersededBlock superseded = nullptr);

  // The WeChat pay request that a prepay answer's "signParams" gives:
  // "appid", "partnerid", "prepayid", "noncestr", "timestamp" (read as an
  // unsigned 32-bit integer; 0 when it does not fit), "package", "sign". A
  // missing or non-text field is empty.
  static kits::WeChatPayRequest payRequestFrom(const rt::Ref<ns::Dictionary>& prepayAnswer);

  // Plain slot access; a setter replaces the handler without answering the
  // one it replaces.
  const FinishPayBlock& finishPayBlock() const { return alipay_.block; }
  void setFinishPayBlock(FinishPayBlock block) {
    DISPATCH_ASSERT_MAIN_THREAD();
    alipay_ = {std::move(block), nullptr, ++serial_};
  }
  const GetPayResponseBlock& getPayResponse() const { return wechat_.block; }
  void setGetPayResponse(GetPayResponseBlock block) {
    DISPATCH_ASSERT_MAIN_THREAD();
    wechat_ = {std::move(block), nullptr, ++serial_};
  }
  const PpayResultBlock& ppayResultBlock() const { return unionpay_.block; }
  void setPpayResultBlock(PpayResultBlock block) {
    DISPATCH_ASSERT_MAIN_THREAD();
    unionpay_ = {std::move(block), nullptr, ++serial_};
  }

  // The handler of a return: it leaves its slot (empty afterwards); nil when
  // no payment of that kit is pending.
  FinishPayBlock takeFinishPayBlock();
  GetPayResponseBlock takeGetPayResponse();
  PpayResultBlock takePpayResultBlock();

 private:
  template <class Block>
  struct Slot {
    Block block;
    SupersededBlock superseded;
    uint64_t serial = 0;  // which payment the slot holds
  };

  // Answers the payment the slot holds (when it can be answered), then
  // stores the new one; answers the new payment's serial.
  template <class Block>
  uint64_t store(Slot<Block>& slot, Block block, SupersededBlock superseded);
  // Empties the slot when it still holds payment `serial`.
  template <class Block>
  static void clear(Slot<Block>& slot, uint64_t serial);

  Slot<FinishPayBlock> alipay_;
  Slot<GetPayResponseBlock> wechat_;
  Slot<PpayResultBlock> unionpay_;
  uint64_t serial_ = 0;
};
