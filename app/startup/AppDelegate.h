// The application delegate: the launch sequence, the reachability watch on
// the web-app host that the main web controller consults before it shows its
// offline view, the routing of the URLs through which the payment apps return
// to the app, and the handling of the WeChat kit's responses. A payment
// result runs the handler pending in its kit's slot of PayCommonModel, which
// leaves the slot as it runs: each payment is answered by one return only.
//
// Its push half: the device token goes to the push kit, whose channel
// binding yields the "channel_id" that is registered with the API (without
// the user's token) and kept once the API accepts it; every activation
// resets the platform's push counter and, when the API accepts that, the
// badge; every notification becomes the app's last notification
// (`notationInfo`, "background" 1 for the one that launched the app, 0
// otherwise), which the page receives as "push_cmd" at every later load.
// Delivery by the application's state:
//   inactive (opened from outside)  handled at once
//   active                          "AWAY" handled at once; any other action
//                                   shows "消息" first, and only "查看"
//                                   hands over the last notification
//   background                      "AWAY" handled at once; nothing else
// Handling: "AWAY" raises "提示" with the text form of "aps"."alert" and
// stores nothing ("不允许" binds the channel to the user again, "允许" does
// nothing); any other action is stored as JSON under "pushInfo" and, unless
// it launched the app, handed to "zolvan.wap.handleReceivedPushCommand"
// when the main web controller shows a page of the app's own hosts.
//
// Lives for the whole process; main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/startup/AppState.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/kits/kits.h"
#include "platform/net/reachability.h"
#include "platform/net/url.h"
#include "platform/runtime/runtime.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

class ViewController;

class AppDelegate : public rt::Object, public kits::WeChatResponseDelegate, public AppState {
  RT_CLASS(AppDelegate, rt::Object)
 public:
  static constexpr const char* kHandleNotificationOperation = "handleNotification:isBackGround:";
  // The WeChat error alert.
  static constexpr const char* kWeChatErrorTitle = "提示";
  static constexpr const char* kWeChatErrorMessage = "微信支付出错,选择其他支付方式";
  static constexpr const char* kWeChatErrorButton = "好";

  AppDelegate() = default;
  ~AppDelegate() override;

  // The delegate of the shared application, when it is one of these.
  static rt::Ref<AppDelegate> shared();

  // application:didFinishLaunchingWithOptions: -- the launch sequence;
  // always answers YES.
  bool application_didFinishLaunchingWithOptions(const rt::Ref<ui::Application>& application,
                                                 const rt::Ref<ns::Dictionary>& launchOptions);

  // reachabilityChanged: -- the monitor's change notification.
  void reachabilityChanged(const rt::Ref<ns::Notification>& notification);
  bool isReachable() const { return isReachable_; }

  // The three URL entry points: the sharing kit sees the URL first, then it
  // is routed on its host. All three answer alike.
  bool application_openURL_options(const rt::Ref<ui::Application>& application, const rt::Id& url,
                                   const rt::Ref<ns::Dictionary>& options);
  bool application_openURL_sourceApplication_annotation(const rt::Ref<ui::Application>& application,
                                                        const rt::Id& url, const rt::Id& sourceApplication,
                                                        const rt::Id& annotation);
  bool application_handleOpenURL(const rt::Ref<ui::Application>& application, const rt::Id& url);
  // uppResultCallBackWithUrl: -- a UnionPay return URL to the UnionPay kit.
  void uppResultCallBackWithUrl(const rt::Ref<net::URL>& url);

  // The WeChat kit's response callback.
  void onResp(const rt::Ref<kits::WeChatResponse>& response) override;

  // ---- push
  static constexpr const char* kAwayAction = "AWAY";
  static constexpr int64_t kAwayAlertTag = 440;
  static constexpr const char* kAwayAlertTitle = "提示";
  static constexpr const char* kAwayAllowButton = "允许";
  static constexpr const char* kAwayDenyButton = "不允许";
  static constexpr const char* kMessageAlertTitle = "消息";
  static constexpr const char* kMessageCancelButton = "取消";
  static constexpr const char* kMessageViewButton = "查看";
  static constexpr const char* kPushCommandFormat = "zolvan.wap.handleReceivedPushCommand( %@ )";

  // application:didRegisterUserNotificationSettings: -- asks for remote
  // notifications.
  void application_didRegisterUserNotificationSettings(const rt::Ref<ui::Application>& application,
                                                       const rt::Ref<ui::UserNotificationSettings>& settings);
  // application:didRegisterForRemoteNotificationsWithDeviceToken: -- the
  // token to the push kit, the channel binding, the device registration.
  void application_didRegisterForRemoteNotificationsWithDeviceToken(const rt::Ref<ui::Application>& application,
                                                                    const rt::Ref<ns::Data>& deviceToken);
  // application:didFailToRegisterForRemoteNotificationsWithError: -- nothing.
  void application_didFailToRegisterForRemoteNotificationsWithError(const rt::Ref<ui::Application>& application,
                                                                    const rt::Ref<ns::Error>& error);
  // applicationDidBecomeActive: -- clearNotionInformation.
  void applicationDidBecomeActive(const rt::Ref<ui::Application>& application);
  // clearNotionInformation -- the push-counter reset with the stored channel
  // id; the badge goes to 0 when the API accepts it.
  void clearNotionInformation();
  // application:didReceiveRemoteNotification: -- delivery by the
  // application's state.
  void application_didReceiveRemoteNotification(const rt::Ref<ui::Application>& application,
                                                const rt::Ref<ns::Dictionary>& payload);
  // handleNotification:isBackGround: -- the away alert, or storage under
  // "pushInfo" and (unless isBackGround) the hand-over to the page.
  void handleNotification(const rt::Ref<ns::Dictionary>& notification, bool isBackGround);
  // alertView:clickedButtonAtIndex: -- the answers of the two push alerts.
  void alertView_clickedButtonAtIndex(const rt::Ref<ui::AlertView>& alertView, int64_t buttonIndex);

  // The main web controller: the first controller of the root navigation
  // controller of the window; nil when any link is missing.
  rt::Ref<ViewController> mainViewController() const;

  // Properties.
  const rt::Ref<ui::Window>& window() const { return window_; }
  void setWindow(rt::Ref<ui::Window> window) { window_ = std::move(window); }
  const rt::Ref<ns::Dictionary>& notationInfo() const override { return notationInfo_; }
  void setNotationInfo(rt::Ref<ns::Dictionary> info) { notationInfo_ = std::move(info); }
  const rt::Ref<net::Reachability>& hostReach() const override { return hostReach_; }
  const rt::Ref<ns::Array>& notationStrArray() const { return notationStrArray_; }
  const rt::Ref<ns::Dictionary>& userInfo() const { return userInfo_; }

  // The ten push actions, in their fixed order.
  static rt::Ref<ns::Array> pushActions();

 private:
  bool routeURL(const rt::Id& url);
  void showWeChatError();
  void handToPage(const std::string& notificationJSON);

  rt::Ref<ui::Window> window_;
  rt::Ref<ns::Dictionary> notationInfo_;
  rt::Ref<net::Reachability> hostReach_;
  bool isReachable_ = false;  // false until the monitor's first report
  rt::Ref<ns::Array> notationStrArray_;
  rt::Ref<ns::Dictionary> userInfo_;
};
