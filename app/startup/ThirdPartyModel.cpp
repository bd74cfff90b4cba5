/*
 * Registers the app's service kits at launch through static class methods that share no state and
 * need no order among themselves. Each method asks kits::Kits for its kit, returns quietly when
 * that kit is absent, and reads every identity through setting() at the moment it runs. The push
 * method differs from the others: it first asks for notification permission whatever kits exist,
 * then registers the channel and passes on a launch notification. RT_DEFINE_CLASS exposes all five
 * methods to the runtime under selector names, the push one under kRegisterPushOperation.
 */
#include "app/startup/ThirdPartyModel.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/settings.h"
#include "platform/kits/kits.h"
#include "platform/ui/application.h"

namespace {

// Settings are read on each call and never cached, so a register method uses the settings as they
// stand when it runs.
std::string setting(const char* key) { return ns::Settings::shared().text(key); }

}  // namespace

void ThirdPartyModel::registerBaiDuPushLaunchOptions(const rt::Ref<ns::Dictionary>& launchOptions) {
  auto app = ui::Application::shared();
  auto facts = ns::DeviceFacts::current();
  const uint64_t types = ui::kUserNotificationTypeBadge | ui::kUserNotificationTypeSound | ui::kUserNotificationTypeAlert;
  // facts may be null, and then the older remote-notification path is taken, as it is on a system
  // version below 8.
  if (facts && facts->systemVersionNumber() >= 8) {
    // The application then calls application:didRegisterUserNotificationSettings:.
    app->registerUserNotificationSettings(ui::UserNotificationSettings::settingsForTypes(types, nullptr));
  } else {
    app->registerForRemoteNotificationTypes(types);
  }

  auto push = kits::Kits::shared().push();
  // Without a push kit the method stops here, but the permission request above has already gone
  // out.
  if (!push) return;
  kits::PushChannelRegistration registration;
  registration.launchOptions = launchOptions;
  registration.apiKey = setting("push.apiKey");
  registration.pushMode = kits::kPushModeProduction;
  registration.behaviorTextInput = true;
  registration.debug = true;
  push->registerChannel(registration);

  // launchOptions may be null. A value under the key that is not a dictionary fails the as<> cast
  // below, so handleNotification only ever receives a dictionary.
  rt::Id notification = launchOptions ? launchOptions->objectForKey(ui::kLaunchOptionsRemoteNotificationKey) : nullptr;
  if (auto payload = ns::as<ns::Dictionary>(notification)) push->handleNotification(payload);
}

void ThirdPartyModel::registerBaiDuStat() {
  auto stat = kits::Kits::shared().statistics();
  if (!stat) return;
  // A missing or non-text version entry gives an empty version string and does not stop the
  // registration.
  std::string version = ns::textOf(ns::Bundle::main()->objectForInfoDictionaryKey("CFBundleShortVersionString"))
                            .value_or("");
  stat->setShortAppVersion(version);
  stat->setDebugOn(true);
  stat->setWifiOnly(true);
  stat->startWithAppId(setting("stat.appId"));
}

void ThirdPartyModel::registerShareBridge() {
  auto share = kits::Kits::shared().share();
  if (!share) return;
  share->registerApp(
      setting("share.appKey"),
      {kits::kSharePlatformSinaWeibo, kits::kSharePlatformWechat, kits::kSharePlatformQQ},
      [](int64_t platform, kits::ShareConnector& connector) {
        // Only the kSharePlatformQQ and kSharePlatformWechat ids get a connector here;
        // kSharePlatformSinaWeibo and any unmatched id get none.
        if (platform == kits::kSharePlatformQQ) {
          connector.connectQQ(kits::Kits::shared().qq());
        } else if (platform == kits::kSharePlatformWechat) {
          connector.connectWeChat(kits::Kits::shared().wechat());
        }
      },
      [](int64_t platform, kits::ShareAppInfo& appInfo) {
        // Each listed platform takes its credentials from its own settings keys, and an unmatched
        // id leaves appInfo untouched.
        if (platform == kits::kSharePlatformQQ) {
          appInfo.setupQQ(setting("qq.appId"), setting("qq.appKey"), kits::kShareAuthTypeBoth);
        } else if (platform == kits::kSharePlatformWechat) {
          appInfo.setupWeChat(setting("wechat.appId"), setting("wechat.appSecret"));
        } else if (platform == kits::kSharePlatformSinaWeibo) {
          appInfo.setupSinaWeibo(setting("weibo.appKey"), setting("weibo.appSecret"), setting("weibo.redirectUri"),
                                 kits::kShareAuthTypeBoth);
        }
      });
}

void ThirdPartyModel::registerWeiXinPay() {
  // Uses the same wechat.appId key as the share set-up, so both registrations carry one identity.
  if (auto wechat = kits::Kits::shared().wechat()) wechat->registerApp(setting("wechat.appId"), kWeChatDescription);
}

void ThirdPartyModel::registerGaodeKey() {
  if (auto map = kits::Kits::shared().map()) map->setApiKey(setting("amap.apiKey"));
}

// Selector names ending in a colon take one argument and the others take none, matching the
// parameters of each static method.
RT_DEFINE_CLASS(ThirdPartyModel, [](rt::ClassBuilder<ThirdPartyModel>& b) {
  b.classMethod(ThirdPartyModel::kRegisterPushOperation, &ThirdPartyModel::registerBaiDuPushLaunchOptions);
  b.classMethod("registerBaiDuStat", &ThirdPartyModel::registerBaiDuStat);
  b.classMethod("registerShareBridge", &ThirdPartyModel::registerShareBridge);
  b.classMethod("registerWeiXinPay", &ThirdPartyModel::registerWeiXinPay);
  b.classMethod("registerGaodeKey", &ThirdPartyModel::registerGaodeKey);
})
