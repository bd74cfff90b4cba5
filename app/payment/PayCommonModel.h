// The pending-payment registry: one slot per payment kit holding the result
// handler of the payment under way, and the one place where a prepared
// payment is handed to a kit.
//
// A payment module asks the API to prepare a payment, then starts it here:
// the registry stores the module's handler in that kit's slot first and then
// starts the kit. When the payment app sends the user back, the application
// delegate reads the slot and, when it holds a handler, calls it with the
// kit's result. A new payment of the same kit replaces the handler; a handler
// is never cleared after it ran (a second return runs it again).
//
// One shared instance, made on first use and kept for the life of the
// process. Main thread only (bridge handlers, HTTP callbacks and the
// delegate's URL routing all run there), so the slots need no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

  PayCommonModel() = default;

  // defaultManager
  static rt::Ref<PayCommonModel> defaultManager();

  // payWithOrderString:withSchemeName:FinishBlock: -- stores the handler as
  // finishPayBlock, then asks the Alipay kit to pay the order text, returning
  // through `scheme`, with the same handler as the kit's completion.
  static void payWithOrderString(const std::string& orderString, const std::string& scheme, FinishPayBlock finishBlock);

  // payWithOrderString:FinishBlock: -- stores the handler as getPayResponse;
  // fills a WeChat pay request from the prepay answer's "signParams"; writes
  // the answer's "chargeNo" under "WEIXINPAYSUCCESSCHARGENO" (removing the
  // key when the answer has none it can store) and synchronises the defaults;
  // then sends the request. The kit's acceptance is not looked at.
  void payWithOrderString(const rt::Ref<ns::Dictionary>& prepayAnswer, GetPayResponseBlock finishBlock);

  // uppayWithOrderString:withSchemeName:withMode:withViewController:withppayBlock:
  // -- stores the handler as ppayResultBlock, then asks the UnionPay client
  // to start the payment. The client's yes/no is not looked at.
  static void uppayWithOrderString(const std::string& transactionNumber, const std::string& scheme,
                                   const std::string& mode, const rt::Id& viewController, PpayResultBlock block);

  // The WeChat pay request that a prepay answer's "signParams" gives:
  // "appid", "partnerid", "prepayid", "noncestr", "timestamp" (read as an
  // integer), "package", "sign". A missing or non-text field is empty.
  static kits::WeChatPayRequest payRequestFrom(const rt::Ref<ns::Dictionary>& prepayAnswer);

  // Plain slot access; the setters keep their own copy of the closure.
  const FinishPayBlock& finishPayBlock() const { return finishPayBlock_; }
  void setFinishPayBlock(FinishPayBlock block) { finishPayBlock_ = std::move(block); }
  const GetPayResponseBlock& getPayResponse() const { return getPayResponse_; }
  void setGetPayResponse(GetPayResponseBlock block) { getPayResponse_ = std::move(block); }
  const PpayResultBlock& ppayResultBlock() const { return ppayResultBlock_; }
  void setPpayResultBlock(PpayResultBlock block) { ppayResultBlock_ = std::move(block); }

 private:
  FinishPayBlock finishPayBlock_;
  GetPayResponseBlock getPayResponse_;
  PpayResultBlock ppayResultBlock_;
};
