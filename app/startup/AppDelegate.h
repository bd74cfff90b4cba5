// The application delegate: the launch sequence, the reachability watch on
// the web-app host that the main web controller consults before it shows its
// offline view, the routing of the URLs through which the payment apps return
// to the app, and the handling of the WeChat kit's responses.
//
// The push half of the delegate (notification registration, delivery,
// channel binding) comes later; the launch sequence already calls it at its
// two points, which do nothing yet.
//
// Lives for the whole process; main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/kits/kits.h"
#include "platform/net/reachability.h"
#include "platform/net/url.h"
#include "platform/runtime/runtime.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

class AppDelegate : public rt::Object, public kits::WeChatResponseDelegate {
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

  // handleNotification:isBackGround: -- the push half's handling of one
  // notification. It does nothing yet: the push notifications come with
  // their own piece of work.
  void handleNotification(const rt::Ref<ns::Dictionary>& notification, bool isBackGround);

  // Properties.
  const rt::Ref<ui::Window>& window() const { return window_; }
  void setWindow(rt::Ref<ui::Window> window) { window_ = std::move(window); }
  const rt::Ref<ns::Dictionary>& notationInfo() const { return notationInfo_; }
  void setNotationInfo(rt::Ref<ns::Dictionary> info) { notationInfo_ = std::move(info); }
  const rt::Ref<net::Reachability>& hostReach() const { return hostReach_; }
  const rt::Ref<ns::Array>& notationStrArray() const { return notationStrArray_; }
  const rt::Ref<ns::Dictionary>& userInfo() const { return userInfo_; }

  // The ten push actions, in their fixed order.
  static rt::Ref<ns::Array> pushActions();

 private:
  bool routeURL(const rt::Id& url);
  void showWeChatError();

  rt::Ref<ui::Window> window_;
  rt::Ref<ns::Dictionary> notationInfo_;
  rt::Ref<net::Reachability> hostReach_;
  bool isReachable_ = false;  // false until the monitor's first report
  rt::Ref<ns::Array> notationStrArray_;
  rt::Ref<ns::Dictionary> userInfo_;
};
