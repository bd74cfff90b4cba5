/*
 * Implements the application delegate's callbacks: the launch sequence, push registration and
 * delivery, the host reachability flag, the routing of payment return URLs and the WeChat
 * response. Notifications arrive from the launch options or
 * application_didReceiveRemoteNotification and land in notationInfo_. From there
 * handleNotification either raises the away alert or stores the JSON under the push-info default
 * and, for a foreground delivery, hands it to the main controller's web view through handToPage.
 * Payment returns run the pending handler in PayCommonModel by taking it out of its slot first.
 * Device registration and the counter reset go through GetNetWorkDataHelper and change stored
 * state or the badge only when pay::isAccepted approves the answer.
 */
#include "app/startup/AppDelegate.h"

#include "app/modules/ZPushClient.h"
#include "app/network/GetNetWorkDataHelper.h"
#include "app/payment/PayAnswer.h"
#include "app/payment/PayCommonModel.h"
#include "app/startup/ThirdPartyModel.h"
#include "app/startup/ViewController.h"
#include "platform/foundation/device.h"
#include "platform/foundation/format.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"

namespace {

// Zero when no device facts are available, which sends showWeChatError down the older alert-view
// branch.
double systemVersionNumber() {
  auto facts = ns::DeviceFacts::current();
  return facts ? facts->systemVersionNumber() : 0;
}

// Nil when the object is not a URL; routeURL then answers true without routing anything.
rt::Ref<net::URL> urlOf(const rt::Id& url) { return rt::cast<net::URL>(url); }

// ---- push

void tracePush(const std::string& text) { ns::Trace::emit("push", text); }

// True only for a payload whose "action" text equals "AWAY" exactly; a nil payload or a non-text
// action is never away.
bool isAway(const rt::Ref<ns::Dictionary>& notification) {
  return notification && ns::textOf(notification->objectForKey("action")) == AppDelegate::kAwayAction;
}

// "aps"."alert"; nil when the payload has none (or "aps" is no dictionary).
rt::Id alertOf(const rt::Ref<ns::Dictionary>& notification) {
  auto aps = notification ? ns::as<ns::Dictionary>(notification->objectForKey("aps")) : nullptr;
  return aps ? aps->objectForKey("alert") : nullptr;
}

// The message alert's text: a text alert as it stands; an object by its
// "body" text when it has one, otherwise by its JSON text; "" when there is
// no alert.
std::string messageText(const rt::Id& alert) {
  if (!alert || ns::as<ns::Null>(alert)) return "";
  if (auto text = ns::textOf(alert)) return *text;
  if (auto object = ns::as<ns::Dictionary>(alert))
    if (auto body = ns::textOf(object->objectForKey("body"))) return *body;
  // An alert object without "body", such as {"title":"t"}, comes out as its JSON text
  // {"title":"t"}; a failed write gives "".
  ns::JSONWriteOptions options;
  options.allowFragments = true;  // a number or a boolean alert
  return ns::JSON::write(alert, options).value_or("");
}

// Compact JSON; U+2028 and U+2029 escaped, since the text goes into a script.
std::optional<std::string> notificationJSON(const rt::Ref<ns::Dictionary>& notification) {
  ns::JSONWriteOptions options;
  options.escapeLineSeparators = true;
  return ns::JSON::write(notification, options);
}

}  // namespace

// Stops the monitor started at launch; when launch never ran, hostReach_ is nil and nothing is
// stopped.
AppDelegate::~AppDelegate() {
  if (hostReach_) hostReach_->stopNotifier();
}

rt::Ref<AppDelegate> AppDelegate::shared() { return rt::cast<AppDelegate>(ui::Application::shared()->delegate()); }

rt::Ref<ns::Array> AppDelegate::pushActions() {
  return ns::array({ns::str("NOTIFY"), ns::str("CLAIM_COIN_REMIND"), ns::str("CHECKOUT"), ns::str("ORDER_DYNAMIC"),
                    ns::str("ACTIVITY"), ns::str("AWAY"), ns::str("PAYMENT_NOTIFY"), ns::str("GOT_REPLY"),
                    ns::str("COUPON_NOTIFY"), ns::str("SST_REMIND")});
}

// ---------------------------------------------------------------------------
// Launch

bool AppDelegate::application_didFinishLaunchingWithOptions(const rt::Ref<ui::Application>& application,
                                                            const rt::Ref<ns::Dictionary>& launchOptions) {
  // This object as an id, the target of the by-name sends and the observer registered below.
  rt::Id keep = self();
  // A nil application falls back to the shared one; the same fallback recurs in the push
  // callbacks.
  rt::Ref<ui::Application> app = application ? application : ui::Application::shared();

  // 1. The push actions, before any notification is handled.
  notationStrArray_ = pushActions();

  // 2. A launch notification becomes the last notification, marked as the
  // one that launched the app, and goes to the push half (by name, so that
  // the push half can take the operation over).
  if (launchOptions) {
    if (auto notification = ns::as<ns::Dictionary>(launchOptions->objectForKey(ui::kLaunchOptionsRemoteNotificationKey))) {
      // The mark is set on a copy, not on the dictionary inside the launch options; a payload that
      // is not a dictionary is ignored.
      notationInfo_ = ns::as<ns::Dictionary>(notification->copy());
      notationInfo_->setObject(ns::num(1), "background");
      // isBackGround is true, so handleNotification stores the notification without evaluating any
      // script; an AWAY payload still raises its alert.
      rt::send(keep, kHandleNotificationOperation, {rt::Value(rt::Id(notationInfo_)), rt::Value(true)});
    }
  }

  // 3. Light status bar.
  app->setStatusBarStyle(ui::StatusBarStyle::LightContent);

  // 4. Watch the web-app host.
  ns::NotificationCenter::defaultCenter()->addObserver(keep, "reachabilityChanged:",
                                                       std::string(net::kReachabilityChangedNotification), nullptr);
  // The host comes from the webapp.host setting; isReachable_ stays false until the monitor's
  // first report.
  hostReach_ = net::Reachability::reachabilityWithHostName(ns::Settings::shared().text("webapp.host"));
  hostReach_->startNotifier();

  // 5. Clear the badge.
  app->setApplicationIconBadgeNumber(0);

  // 6. The kits, push first (by name, like the push half's other entry).
  rt::Id model = ThirdPartyModel::classObject().self();
  // The launch options go to the push registration as they are, nil included.
  rt::send(model, ThirdPartyModel::kRegisterPushOperation, {rt::Value(rt::Id(launchOptions))});
  ThirdPartyModel::registerBaiDuStat();
  ThirdPartyModel::registerShareBridge();
  ThirdPartyModel::registerWeiXinPay();
  ThirdPartyModel::registerGaodeKey();
  return true;
}

// ---------------------------------------------------------------------------
// Push

void AppDelegate::application_didRegisterUserNotificationSettings(const rt::Ref<ui::Application>& application,
                                                                  const rt::Ref<ui::UserNotificationSettings>&) {
  (application ? application : ui::Application::shared())->registerForRemoteNotifications();
}

void AppDelegate::application_didRegisterForRemoteNotificationsWithDeviceToken(const rt::Ref<ui::Application>&,
                                                                               const rt::Ref<ns::Data>& deviceToken) {
  // Without a push kit the token is dropped, and no channel is bound or registered.
  auto push = kits::Kits::shared().push();
  if (!push) return;
  push->registerDeviceToken(deviceToken);
  push->bindChannelWithCompleteHandler([](const rt::Ref<ns::Dictionary>& result, const rt::Ref<ns::Error>&) {
    // The error is not looked at: without a result nothing is sent.
    if (!result) return;
    rt::Id channel = result->objectForKey(kits::kPushChannelIdKey);
    // The channel id is the text form of whatever the kit put under its key; a result without it
    // still registers, with no id.
    std::optional<std::string> channelId = channel ? std::optional(ns::describe(channel)) : std::nullopt;
    // Registered for the device, never for the user: no token.
    GetNetWorkDataHelper::get(
        ZPushClient::channelURL(ZPushClient::kRegisterDevicePath, channelId), std::nullopt,
        [channelId](const rt::Id& answer) {
          if (!pay::isAccepted(answer)) return tracePush("device registration refused");
          // A result without a channel id leaves the stored one as it is.
          if (channelId) ns::UserDefaults::standard()->setObject(ns::str(*channelId), kChannelIdDefaultsKey);
          tracePush(channelId ? "device registration accepted, channel_id stored" : "device registration accepted");
        },
        [](const rt::Ref<net::HTTPFailure>& failure) {
          tracePush("device registration failed: " + (failure ? failure->description() : std::string("no answer")));
        });
  });
}

void AppDelegate::application_didFailToRegisterForRemoteNotificationsWithError(const rt::Ref<ui::Application>&,
                                                                               const rt::Ref<ns::Error>&) {}

void AppDelegate::applicationDidBecomeActive(const rt::Ref<ui::Application>&) { clearNotionInformation(); }

void AppDelegate::clearNotionInformation() {
  // Sends the id kept by an accepted device registration; when the API refuses or the request
  // fails, the badge is left as it is.
  GetNetWorkDataHelper::get(
      ZPushClient::channelURL(ZPushClient::kResetPushMsgCountPath, ZPushClient::storedChannelId()), std::nullopt,
      [](const rt::Id& answer) {
        if (!pay::isAccepted(answer)) return tracePush("counter reset refused");
        ui::Application::shared()->setApplicationIconBadgeNumber(0);
        tracePush("counter reset accepted, badge cleared");
      },
      [](const rt::Ref<net::HTTPFailure>& failure) {
        tracePush("counter reset failed: " + (failure ? failure->description() : std::string("no answer")));
      });
}

void AppDelegate::application_didReceiveRemoteNotification(const rt::Ref<ui::Application>& application,
                                                           const rt::Ref<ns::Dictionary>& payload) {
  // A nil payload leaves the last notification as it was.
  if (!payload) return;
  rt::Id keep = self();
  notationInfo_ = ns::as<ns::Dictionary>(payload->copy());
  // 0 marks a notification that arrived while running, unlike the 1 set at launch; the mark
  // travels with notationInfo_ into the stored JSON.
  notationInfo_->setObject(ns::num(0), "background");
  ui::ApplicationState state = (application ? application : ui::Application::shared())->applicationState();
  // An away notification is handled here in any state, background included; inactive means the
  // person opened it from outside.
  if (state == ui::ApplicationState::Inactive || isAway(payload)) {
    handleNotification(notationInfo_, false);
  } else if (state == ui::ApplicationState::Active) {
    // userInfo_ keeps the original payload, while "查看" later acts on notationInfo_, which a newer
    // arrival may replace before the tap.
    userInfo_ = payload;
    auto alert = ui::AlertView::make(kMessageAlertTitle, messageText(alertOf(payload)), keep,
                                     std::string(kMessageCancelButton), {kMessageViewButton});
    // Tag 0 sends this alert's answer to the message branch of alertView_clickedButtonAtIndex; 440
    // marks the away alert.
    alert->setTag(0);
    alert->show();
  }
  // In the background any other action is only kept as the last
  // notification.
}

void AppDelegate::handleNotification(const rt::Ref<ns::Dictionary>& notification, bool isBackGround) {
  if (!notification) return;
  rt::Id keep = self();
  if (isAway(notification)) {
    // The body is the text form of "aps"."alert" through format rather than messageText, so an
    // object alert shows its description, not its "body".
    auto alert = ui::AlertView::make(kAwayAlertTitle, ns::format("%@", alertOf(notification)), keep,
                                     std::string(kAwayAllowButton), {kAwayDenyButton});
    alert->setTag(kAwayAlertTag);
    alert->show();
    // The away notification is neither stored nor handed to the page.
    return;
  }
  std::optional<std::string> json = notificationJSON(notification);
  // A notification that cannot be written as JSON is dropped: nothing is stored and nothing is
  // handed over.
  if (!json) return;
  auto defaults = ns::UserDefaults::standard();
  defaults->setObject(ns::str(*json), kPushInfoDefaultsKey);
  // Flushed at once, so the stored copy does not wait for a later write of the defaults.
  defaults->synchronize();
  if (!isBackGround) handToPage(*json);
}

void AppDelegate::handToPage(const std::string& json) {
  // A nil controller or web view leaves the notification only stored.
  rt::Ref<ViewController> controller = mainViewController();
  rt::Ref<HYWebView> webView = controller ? controller->m_webView() : nullptr;
  if (!webView) return tracePush("no main web view: the notification stays stored");
  // The notification is the user's: a page of another host never hears it.
  if (!controller->isOwnPage(webView))
    return tracePush("the shown page is not the app's: the notification stays stored");
  // kPushCommandFormat puts the JSON in as the call's argument: {"action":"NOTIFY"} becomes
  // zolvan.wap.handleReceivedPushCommand( {"action":"NOTIFY"} ).
  webView->stringByEvaluatingJavaScriptFromString(ns::format(kPushCommandFormat, json));
  ns::Trace::emit("page", "zolvan.wap.handleReceivedPushCommand with the notification");
}

void AppDelegate::alertView_clickedButtonAtIndex(const rt::Ref<ui::AlertView>& alertView, int64_t buttonIndex) {
  if (!alertView) return;
  rt::Id keep = self();
  // The tag decides which of the two push alerts answered; any tag other than 440 falls to the
  // message branch.
  if (alertView->tag() == kAwayAlertTag) {
    // "不允许": bind this device's channel to the user again.
    if (buttonIndex == 1) ZPushClient::bindChannel(nullptr);
    return;
  }
  // "查看" hands over the app's last notification, which a later arrival
  // may have replaced while the alert was open.
  if (buttonIndex == 1 && notationInfo_) handleNotification(notationInfo_, false);
}

rt::Ref<ViewController> AppDelegate::mainViewController() const {
  // Nil when there is no window or when its root is not a navigation controller.
  auto navigation = window_ ? rt::cast<ui::NavigationController>(window_->rootViewController()) : nullptr;
  if (!navigation || navigation->viewControllers().empty()) return nullptr;
  return rt::cast<ViewController>(navigation->viewControllers().front());
}

// ---------------------------------------------------------------------------
// Reachability

void AppDelegate::reachabilityChanged(const rt::Ref<ns::Notification>& notification) {
  auto monitor = notification ? rt::cast<net::Reachability>(notification->object()) : nullptr;
  if (!monitor) return;
  net::NetworkStatus status = monitor->currentReachabilityStatus();
  // WiFi and WWAN both count as reachable; a status other than these three leaves the flag
  // unchanged, yet the trace line is still emitted.
  if (status == net::ReachableViaWiFi || status == net::ReachableViaWWAN) {
    isReachable_ = true;
  } else if (status == net::NotReachable) {
    isReachable_ = false;
  }
  ns::Trace::emit("reachability", std::string("web-app host ") + (isReachable_ ? "reachable" : "not reachable"));
}

// ---------------------------------------------------------------------------
// Return URLs

bool AppDelegate::application_openURL_options(const rt::Ref<ui::Application>&, const rt::Id& url,
                                              const rt::Ref<ns::Dictionary>&) {
  return routeURL(url);
}

bool AppDelegate::application_openURL_sourceApplication_annotation(const rt::Ref<ui::Application>&,
                                                                   const rt::Id& url, const rt::Id&, const rt::Id&) {
  return routeURL(url);
}

bool AppDelegate::application_handleOpenURL(const rt::Ref<ui::Application>&, const rt::Id& url) {
  return routeURL(url);
}

bool AppDelegate::routeURL(const rt::Id& urlObject) {
  rt::Id keep = self();
  rt::Ref<net::URL> url = urlOf(urlObject);
  // A non-URL object is answered true and reaches no kit.
  if (!url) return true;
  kits::Kits& kitSet = kits::Kits::shared();
  // The share kit sees every URL first, whatever its host, including those routed to the payment
  // kits below.
  if (auto share = kitSet.share()) share->handleOpenURL(url);

  // Example: a return URL whose host is "safepay" goes to the Alipay kit; a URL with no host
  // compares as "" and is answered true with no routing.
  std::string host = url->host().value_or("");
  if (host == "pay") {
    auto wechat = kitSet.wechat();
    // Only the pay host can answer false, when no WeChat kit is present; otherwise the WeChat
    // kit's own answer is returned.
    if (!wechat) return false;
    // This delegate is the receiver, so the kit's response reaches onResp.
    std::shared_ptr<kits::WeChatResponseDelegate> receiver = std::static_pointer_cast<AppDelegate>(keep);
    return wechat->handleOpenURL(url, receiver);
  }
  if (host == "safepay") {
    if (auto alipay = kitSet.alipay()) {
      // The result is delivered only when an Alipay kit exists; the URL is answered true either
      // way.
      alipay->processOrderWithPaymentResult(url, [](const rt::Ref<ns::Dictionary>& result) {
        // The handler leaves its slot before it runs: a replayed return
        // finds nothing, and the handler may start a new payment.
        PayCommonModel::FinishPayBlock block = PayCommonModel::defaultManager()->takeFinishPayBlock();
        if (block) block(result);
      });
    }
    return true;
  }
  if (host == "uppayresult") {
    uppResultCallBackWithUrl(url);
    return true;
  }
  return true;
}

void AppDelegate::uppResultCallBackWithUrl(const rt::Ref<net::URL>& url) {
  auto unionpay = kits::Kits::shared().unionpay();
  // Without the UnionPay kit or a URL, the pending UnionPay handler stays in its slot.
  if (!unionpay || !url) return;
  unionpay->handlePaymentResult(url, [](const std::string& code, const rt::Ref<ns::Dictionary>& data) {
    // Taken out of its slot before it runs, as with the Alipay handler, so a repeated return finds
    // nothing.
    PayCommonModel::PpayResultBlock block = PayCommonModel::defaultManager()->takePpayResultBlock();
    if (block) block(code, data);
  });
}

// ---------------------------------------------------------------------------
// WeChat responses

void AppDelegate::onResp(const rt::Ref<kits::WeChatResponse>& response) {
  if (!response) return;
  rt::Id keep = self();
  // A pay response answers the pending WeChat handler with "flag" set to the error code as decimal
  // text (errCode -2 gives "-2") and "resp" holding the response itself.
  if (auto pay = rt::cast<kits::WeChatPayResponse>(response)) {
    PayCommonModel::GetPayResponseBlock block = PayCommonModel::defaultManager()->takeGetPayResponse();
    // With no pending handler the pay response is dropped, and no alert is shown.
    if (!block) return;
    auto answer = ns::Dictionary::make();
    answer->setObject(ns::str(ns::format("%d", static_cast<int>(pay->errCode))), "flag");
    answer->setObject(pay, "resp");
    block(answer);
    return;
  }
  // Every response that is not a pay response raises the payment error alert.
  showWeChatError();
}

void AppDelegate::showWeChatError() {
  // From system version 8 on, an alert controller is presented on the key window's root
  // controller; with no root, nothing is shown.
  if (systemVersionNumber() >= 8) {
    auto keyWindow = ui::Application::shared()->keyWindow();
    rt::Ref<ui::ViewController> root = keyWindow ? keyWindow->rootViewController() : nullptr;
    auto alert = ui::AlertController::alertControllerWithTitle(kWeChatErrorTitle, kWeChatErrorMessage,
                                                               ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(
        kWeChatErrorButton, ui::AlertActionStyle::Cancel, [](const rt::Ref<ui::AlertAction>&) {
          auto window = ui::Application::shared()->keyWindow();
          if (auto rootController = window ? window->rootViewController() : nullptr)
            rootController->dismissViewControllerAnimated(true, nullptr);
        }));
    if (root) root->presentViewController(alert, true, nullptr);
    return;
  }
  // Earlier systems get the older alert view with no delegate, so its button leads to nothing
  // further.
  ui::AlertView::make(kWeChatErrorTitle, kWeChatErrorMessage, nullptr, std::string(kWeChatErrorButton))->show();
}

// ---------------------------------------------------------------------------

RT_DEFINE_CLASS(AppDelegate, [](rt::ClassBuilder<AppDelegate>& b) {
  // Binds the selector names to these methods; the platform and rt::send find the methods only
  // through these names, so a renamed selector must change here too.
  b.protocol("UIApplicationDelegate");
  b.protocol("WXApiDelegate");
  b.property("window", &AppDelegate::window_, "&,N");
  b.property("notationInfo", &AppDelegate::notationInfo_, "&,N");
  b.property("hostReach", &AppDelegate::hostReach_, "&,N");
  b.property("isReachable", &AppDelegate::isReachable_, "N");
  b.property("notationStrArray", &AppDelegate::notationStrArray_, "&,N");
  b.property("userInfo", &AppDelegate::userInfo_, "&,N");
  b.method(ui::delegate_ops::kDidFinishLaunching, &AppDelegate::application_didFinishLaunchingWithOptions);
  b.method("reachabilityChanged:", &AppDelegate::reachabilityChanged);
  b.method(ui::delegate_ops::kOpenURLOptions, &AppDelegate::application_openURL_options);
  b.method(ui::delegate_ops::kOpenURLSourceApplication,
           &AppDelegate::application_openURL_sourceApplication_annotation);
  b.method(ui::delegate_ops::kHandleOpenURL, &AppDelegate::application_handleOpenURL);
  b.method("uppResultCallBackWithUrl:", &AppDelegate::uppResultCallBackWithUrl);
  b.method("onResp:", &AppDelegate::onResp);
  // Lets the by-name send in the launch sequence reach handleNotification with its two arguments.
  b.method(AppDelegate::kHandleNotificationOperation, &AppDelegate::handleNotification);
  b.method(ui::delegate_ops::kDidRegisterUserNotificationSettings,
           &AppDelegate::application_didRegisterUserNotificationSettings);
  b.method(ui::delegate_ops::kDidRegisterForRemoteNotifications,
           &AppDelegate::application_didRegisterForRemoteNotificationsWithDeviceToken);
  b.method(ui::delegate_ops::kDidFailToRegisterForRemoteNotifications,
           &AppDelegate::application_didFailToRegisterForRemoteNotificationsWithError);
  b.method(ui::delegate_ops::kDidReceiveRemoteNotification, &AppDelegate::application_didReceiveRemoteNotification);
  b.method(ui::delegate_ops::kDidBecomeActive, &AppDelegate::applicationDidBecomeActive);
  b.method("clearNotionInformation", &AppDelegate::clearNotionInformation);
  b.method(ui::AlertView::kClickedButtonOperation, &AppDelegate::alertView_clickedButtonAtIndex);
  // The life-cycle callbacks that this half of the delegate leaves empty.
  b.method(ui::delegate_ops::kWillResignActive, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
  b.method(ui::delegate_ops::kDidEnterBackground, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
  b.method(ui::delegate_ops::kWillEnterForeground, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
  b.method(ui::delegate_ops::kWillTerminate, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
})
