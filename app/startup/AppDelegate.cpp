#include "app/startup/AppDelegate.h"

#include "app/payment/PayCommonModel.h"
#include "app/startup/ThirdPartyModel.h"
#include "platform/foundation/device.h"
#include "platform/foundation/format.h"
#include "platform/foundation/settings.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"

namespace {

// The system version read as a number, as the platform's "8.1" reads 8.1.
double systemVersionNumber() {
  auto facts = ns::DeviceFacts::current();
  return facts ? ns::String(facts->systemVersion()).doubleValue() : 0;
}

rt::Ref<net::URL> urlOf(const rt::Id& url) { return rt::cast<net::URL>(url); }

}  // namespace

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
  rt::Id keep = self();
  rt::Ref<ui::Application> app = application ? application : ui::Application::shared();

  // 1. The push actions, before any notification is handled.
  notationStrArray_ = pushActions();

  // 2. A launch notification becomes the last notification, marked as the
  // one that launched the app, and goes to the push half (by name, so that
  // the push half can take the operation over).
  if (launchOptions) {
    if (auto notification = ns::as<ns::Dictionary>(launchOptions->objectForKey(ui::kLaunchOptionsRemoteNotificationKey))) {
      notationInfo_ = ns::as<ns::Dictionary>(notification->copy());
      notationInfo_->setObject(ns::num(1), "background");
      rt::send(keep, kHandleNotificationOperation, {rt::Value(rt::Id(notationInfo_)), rt::Value(true)});
    }
  }

  // 3. Light status bar.
  app->setStatusBarStyle(ui::StatusBarStyle::LightContent);

  // 4. Watch the web-app host.
  ns::NotificationCenter::defaultCenter()->addObserver(keep, "reachabilityChanged:",
                                                       std::string(net::kReachabilityChangedNotification), nullptr);
  hostReach_ = net::Reachability::reachabilityWithHostName(ns::Settings::shared().text("webapp.host"));
  hostReach_->startNotifier();

  // 5. Clear the badge.
  app->setApplicationIconBadgeNumber(0);

  // 6. The kits, push first (by name, like the push half's other entry).
  rt::Id model = ThirdPartyModel::classObject().self();
  rt::send(model, ThirdPartyModel::kRegisterPushOperation, {rt::Value(rt::Id(launchOptions))});
  ThirdPartyModel::registerBaiDuStat();
  ThirdPartyModel::registerShareBridge();
  ThirdPartyModel::registerWeiXinPay();
  ThirdPartyModel::registerGaodeKey();
  return true;
}

void AppDelegate::handleNotification(const rt::Ref<ns::Dictionary>&, bool) {}

// ---------------------------------------------------------------------------
// Reachability

void AppDelegate::reachabilityChanged(const rt::Ref<ns::Notification>& notification) {
  auto monitor = notification ? rt::cast<net::Reachability>(notification->object()) : nullptr;
  if (!monitor) return;
  net::NetworkStatus status = monitor->currentReachabilityStatus();
  if (status == net::ReachableViaWiFi || status == net::ReachableViaWWAN) {
    isReachable_ = true;
  } else if (status == net::NotReachable) {
    isReachable_ = false;
  }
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
  if (!url) return true;
  kits::Kits& kitSet = kits::Kits::shared();
  if (auto share = kitSet.share()) share->handleOpenURL(url);

  std::string host = url->host().value_or("");
  if (host == "pay") {
    auto wechat = kitSet.wechat();
    if (!wechat) return false;
    std::shared_ptr<kits::WeChatResponseDelegate> receiver = std::static_pointer_cast<AppDelegate>(keep);
    return wechat->handleOpenURL(url, receiver);
  }
  if (host == "safepay") {
    if (auto alipay = kitSet.alipay()) {
      alipay->processOrderWithPaymentResult(url, [](const rt::Ref<ns::Dictionary>& result) {
        // A copy: the handler may start a new payment that replaces it.
        auto model = PayCommonModel::defaultManager();
        PayCommonModel::FinishPayBlock block = model ? model->finishPayBlock() : nullptr;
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
  if (!unionpay || !url) return;
  unionpay->handlePaymentResult(url, [](const std::string& code, const rt::Ref<ns::Dictionary>& data) {
    auto model = PayCommonModel::defaultManager();
    PayCommonModel::PpayResultBlock block = model ? model->ppayResultBlock() : nullptr;
    if (block) block(code, data);
  });
}

// ---------------------------------------------------------------------------
// WeChat responses

void AppDelegate::onResp(const rt::Ref<kits::WeChatResponse>& response) {
  if (!response) return;
  rt::Id keep = self();
  if (auto pay = rt::cast<kits::WeChatPayResponse>(response)) {
    auto model = PayCommonModel::defaultManager();
    PayCommonModel::GetPayResponseBlock block = model ? model->getPayResponse() : nullptr;
    if (!block) return;
    auto answer = ns::Dictionary::make();
    answer->setObject(ns::str(ns::format("%d", static_cast<int>(pay->errCode))), "flag");
    answer->setObject(pay, "resp");
    block(answer);
    return;
  }
  showWeChatError();
}

void AppDelegate::showWeChatError() {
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
  ui::AlertView::make(kWeChatErrorTitle, kWeChatErrorMessage, nullptr, std::string(kWeChatErrorButton))->show();
}

// ---------------------------------------------------------------------------

RT_DEFINE_CLASS(AppDelegate, [](rt::ClassBuilder<AppDelegate>& b) {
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
  b.method(AppDelegate::kHandleNotificationOperation, &AppDelegate::handleNotification);
  // The life-cycle callbacks that this half of the delegate leaves empty.
  b.method(ui::delegate_ops::kWillResignActive, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
  b.method(ui::delegate_ops::kDidEnterBackground, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
  b.method(ui::delegate_ops::kWillEnterForeground, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
  b.method(ui::delegate_ops::kWillTerminate, [](AppDelegate&, const rt::Ref<ui::Application>&) {});
})
