// Registration of the service kits at launch: push, statistics, sharing,
// WeChat and the map services' key. The identities come from the settings;
// none is ever logged or traced.
#pragma once

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class ThirdPartyModel : public rt::Object {
  RT_CLASS(ThirdPartyModel, rt::Object)
 public:
  static constexpr const char* kRegisterPushOperation = "registerBaiDuPushLaunchOptions:";
  static constexpr const char* kWeChatDescription = "Tovimo微信支付";

  // registerBaiDuPushLaunchOptions: -- the permission request (badge, sound
  // and alert; by user-notification settings from system version 8 on,
  // by the older remote-notification types before), the push kit's channel
  // registration (production mode, text input and debug output on, no
  // actions or category), and the launch notification, when there is one,
  // handed to the kit.
  static void registerBaiDuPushLaunchOptions(const rt::Ref<ns::Dictionary>& launchOptions);
  static void registerBaiDuStat();
  static void registerShareBridge();
  static void registerWeiXinPay();
  static void registerGaodeKey();
};
