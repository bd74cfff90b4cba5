// The launch sequence, the kit registrations and the reachability watch.
#include <gtest/gtest.h>

#include "app/startup/ThirdPartyModel.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings.h"
#include "startup_support.h"

namespace startuptest {
namespace {

// Replaces the implementation of an operation for the length of a test.
class Swap {
 public:
  // Installs `imp` and keeps the implementation it replaced, so the destructor can put it back
  // when the test's scope ends, even after a failed assertion. If the lookup found nothing, the
  // EXPECT records a failure and the test runs on with the real implementation.
  Swap(rt::MethodRef method, rt::Imp imp) : method_(std::move(method)) {
    EXPECT_TRUE(method_);
    if (method_) previous_ = method_->setImplementation(std::move(imp));
  }
  ~Swap() {
    // Swaps declared later in a test are destroyed first, so nested swaps of one method unwind
    // back to the original.
    if (method_) method_->setImplementation(previous_);
  }

 private:
  // May be empty when the lookup failed; both the constructor and the destructor check it before
  // touching the method.
  rt::MethodRef method_;
  // The implementation in place before the swap; it is empty until the constructor stores it.
  rt::Imp previous_;
};

// Looked up as an instance method of the delegate class, so a swap affects every delegate,
// including the fresh ones some tests create directly.
rt::MethodRef handleNotificationMethod() {
  return AppDelegate::classObject().instanceMethod(AppDelegate::kHandleNotificationOperation);
}
// A class method, so the swap catches the registration whichever caller makes it.
rt::MethodRef pushRegistrationMethod() {
  return ThirdPartyModel::classObject().classMethod(ThirdPartyModel::kRegisterPushOperation);
}

// Puts any object under the remote-notification key; the no-notification test uses this to pass a
// string where a dictionary is expected.
rt::Ref<ns::Dictionary> launchOptionsWith(const rt::Id& notification) {
  auto options = ns::Dictionary::make();
  options->setObject(notification, ui::kLaunchOptionsRemoteNotificationKey);
  return options;
}

using LaunchTest = AppFixture;

// The badge starts at 7 so the push hook can see that launch has cleared it to 0 by the time the
// push client registers.
TEST_F(LaunchTest, PushHalfIsCalledAtItsTwoPointsInTheLaunchOrder) {
  auto payload = ns::dict({{"action", ns::str("NOTIFY")}, {"aps", ns::dict({{"alert", ns::str("hello")}})}});
  app->setApplicationIconBadgeNumber(7);

  std::vector<std::string> calls;
  rt::Ref<ns::Dictionary> handed;
  bool handedInBackground = false;
  // args[0] is the notification dictionary and args[1] the background flag.
  Swap handle(handleNotificationMethod(), [&](const rt::Id& self, std::span<const rt::Value> args) -> rt::Value {
    auto d = rt::cast<AppDelegate>(self);
    handed = rt::ValueTraits<rt::Ref<ns::Dictionary>>::fromValue(args[0]);
    handedInBackground = rt::ValueTraits<bool>::fromValue(args[1]);
    calls.push_back("handleNotification");
    // The actions are fixed before; the status bar and the monitor after.
    EXPECT_EQ(d->notationStrArray()->count(), 10u);
    EXPECT_EQ(app->statusBarStyle(), ui::StatusBarStyle::Default);
    EXPECT_FALSE(d->hostReach());
    return {};
  });
  // Keeps the options the push client received, so the test can check they are the launch options
  // themselves.
  rt::Ref<ns::Dictionary> pushOptions;
  Swap push(pushRegistrationMethod(), [&](const rt::Id&, std::span<const rt::Value> args) -> rt::Value {
    pushOptions = rt::ValueTraits<rt::Ref<ns::Dictionary>>::fromValue(args[0]);
    calls.push_back("registerPush");
    auto d = AppDelegate::shared();
    // By registration time the status bar, the reachability monitor and the badge reset are all
    // done.
    EXPECT_EQ(app->statusBarStyle(), ui::StatusBarStyle::LightContent);
    EXPECT_TRUE(d->hostReach());
    EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
    // First of the kits, and the first screen has not appeared yet.
    EXPECT_TRUE(fakes.statistics->calls.empty());
    EXPECT_FALSE(d->mainViewController()->isViewLoaded());
    EXPECT_TRUE(fakes.share->registrations.empty());
    return {};
  });

  auto options = launchOptionsWith(payload);
  launch(options);

  // Exactly one call of each, handling first; a second call of either would break this equality.
  EXPECT_EQ(calls, (std::vector<std::string>{"handleNotification", "registerPush"}));
  // The last notification is a copy marked as the launching one; the
  // payload itself is left alone.
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed, delegate->notationInfo());
  EXPECT_NE(handed.get(), payload.get());
  EXPECT_EQ(ns::describe(handed->objectForKey("background")), "1");
  EXPECT_EQ(ns::describe(handed->objectForKey("action")), "NOTIFY");
  EXPECT_FALSE(payload->objectForKey("background"));
  // A launch notification is handed over as a background one.
  EXPECT_TRUE(handedInBackground);
  EXPECT_EQ(pushOptions, options);
}

// Three inputs: no options at all, options without the key, and the key holding a string instead
// of a dictionary. None of them may reach the handler.
TEST_F(LaunchTest, LaunchWithoutUsableNotificationHandlesNone) {
  const std::vector<rt::Ref<ns::Dictionary>> cases = {
      nullptr,
      ns::Dictionary::make(),
      launchOptionsWith(ns::str("not a dictionary")),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    int handled = 0;
    // Declared inside the loop, so each case swaps and then restores the method.
    Swap handle(handleNotificationMethod(), [&](const rt::Id&, std::span<const rt::Value>) -> rt::Value {
      ++handled;
      return {};
    });
    // A new delegate for each case, so a notification kept by an earlier case cannot hide a
    // failure.
    auto fresh = std::make_shared<AppDelegate>();
    EXPECT_TRUE(fresh->application_didFinishLaunchingWithOptions(app, cases[i]));
    EXPECT_EQ(handled, 0);
    EXPECT_FALSE(fresh->notationInfo());
    // The ten actions are filled in even when no notification is handled.
    EXPECT_EQ(fresh->notationStrArray()->count(), 10u);
  }
}

TEST_F(LaunchTest, PushActionsAreTheTenInOrder) {
  launch();
  std::vector<std::string> actions;
  for (const rt::Id& a : delegate->notationStrArray()->items()) actions.push_back(ns::describe(a));
  // The exact order is checked, not only the membership.
  EXPECT_EQ(actions, (std::vector<std::string>{"NOTIFY", "CLAIM_COIN_REMIND", "CHECKOUT", "ORDER_DYNAMIC", "ACTIVITY",
                                               "AWAY", "PAYMENT_NOTIFY", "GOT_REPLY", "COUPON_NOTIFY", "SST_REMIND"}));
}

// Kits that write one shared log, to see the order of the registrations.
struct OrderLog {
  // One vector shared by all four kits, so their calls interleave in the order they were made.
  std::vector<std::string> events;
};
// Only `startWithAppId` logs; the version, debug, Wi-Fi and pageview calls leave no entry, so the
// statistics kit shows up once.
class OrderStatistics : public kits::StatisticsKit {
 public:
  explicit OrderStatistics(OrderLog& log) : log_(log) {}
  void setShortAppVersion(std::string) override {}
  void setDebugOn(bool) override {}
  void setWifiOnly(bool) override {}
  void startWithAppId(std::string) override { log_.events.push_back("statistics"); }
  void pageviewStartWithName(std::string) override {}
  void pageviewEndWithName(std::string) override {}

 private:
  OrderLog& log_;
};
// Logs on `registerApp` only; URL handling declines.
class OrderShare : public kits::ShareKit {
 public:
  explicit OrderShare(OrderLog& log) : log_(log) {}
  void registerApp(std::string, std::vector<int64_t>, ImportCallback, ConfigurationCallback) override {
    log_.events.push_back("share");
  }
  bool handleOpenURL(const rt::Ref<net::URL>&) override { return false; }

 private:
  OrderLog& log_;
};
// Registration succeeds and logs; the app is reported as not installed.
class OrderWeChat : public kits::WeChatKit {
 public:
  explicit OrderWeChat(OrderLog& log) : log_(log) {}
  bool registerApp(std::string, std::string) override {
    log_.events.push_back("wechat");
    return true;
  }
  bool isWXAppInstalled() override { return false; }
  bool handleOpenURL(const rt::Ref<net::URL>&, const std::shared_ptr<kits::WeChatResponseDelegate>&) override {
    return false;
  }

 private:
  OrderLog& log_;
};
// Logs on `setApiKey`; `apiKey` returns an empty string.
class OrderMap : public kits::MapServices {
 public:
  explicit OrderMap(OrderLog& log) : log_(log) {}
  void setApiKey(std::string) override { log_.events.push_back("map"); }
  std::string apiKey() const override { return ""; }

 private:
  OrderLog& log_;
};

TEST_F(LaunchTest, KitsAreRegisteredInOrderAfterThePushClient) {
  OrderLog log;
  // These kits go into the shared registry before launch, in place of the fixture's fakes, so
  // launch registers with them.
  kits::Kits& k = kits::Kits::shared();
  k.setStatistics(std::make_shared<OrderStatistics>(log));
  k.setShare(std::make_shared<OrderShare>(log));
  k.setWechat(std::make_shared<OrderWeChat>(log));
  k.setMap(std::make_shared<OrderMap>(log));
  Swap push(pushRegistrationMethod(), [&](const rt::Id&, std::span<const rt::Value>) -> rt::Value {
    log.events.push_back("push");
    return {};
  });
  launch();
  // The push client comes first, then the four kits in this fixed order.
  EXPECT_EQ(log.events, (std::vector<std::string>{"push", "statistics", "share", "wechat", "map"}));
}

TEST_F(LaunchTest, KitsReceiveTheAppsIdentities) {
  launch();
  ns::Settings& s = ns::Settings::shared();
  std::string version =
      ns::describe(ns::Bundle::main()->objectForInfoDictionaryKey("CFBundleShortVersionString"));
  // The first pageview comes after the start call, because the first screen appears only once the
  // client has started.
  EXPECT_EQ(fakes.statistics->calls,
            (std::vector<std::string>{"version " + version, "debug 1", "wifiOnly 1", "start " + s.text("stat.appId"),
                                      // the first screen appears once the client has started
                                      "pageviewStart 主页"}));

  ASSERT_EQ(fakes.share->registrations.size(), 1u);
  EXPECT_EQ(fakes.share->registrations[0].appKey, s.text("share.appKey"));
  // The share kit is registered for exactly these three platform numbers, in this order.
  EXPECT_EQ(fakes.share->registrations[0].platforms, (std::vector<int64_t>{1, 997, 998}));
  EXPECT_EQ(fakes.share->connected, (std::vector<std::string>{"WeChat", "QQ"}));
  // The connected kits are the same fake instances the fixture installed.
  EXPECT_EQ(fakes.share->connectedWeChat, fakes.wechat);
  EXPECT_EQ(fakes.share->connectedQQ, fakes.qq);

  // One platform's expected configuration: each key and its text value.
  struct Expected {
    int64_t platform;
    std::vector<std::pair<std::string, std::string>> settings;
  };
  const Expected expected[] = {
      {1,
       {{"app_key", s.text("weibo.appKey")},
        {"app_secret", s.text("weibo.appSecret")},
        {"redirect_uri", s.text("weibo.redirectUri")},
        {"auth_type", "both"}}},
      {997, {{"app_id", kWeChatAppId}, {"app_secret", s.text("wechat.appSecret")}}},
      {998, {{"app_id", s.text("qq.appId")}, {"app_key", s.text("qq.appKey")}, {"auth_type", "both"}}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.platform);
    auto config = fakes.share->configurations[e.platform];
    ASSERT_TRUE(config);
    // The count check catches extra keys that the per-key loop below would miss.
    EXPECT_EQ(config->count(), e.settings.size());
    // `<< key` names the key whose value differs.
    for (const auto& [key, value] : e.settings) EXPECT_EQ(ns::describe(config->objectForKey(key)), value) << key;
  }

  EXPECT_EQ(fakes.wechat->registrations,
            (std::vector<std::pair<std::string, std::string>>{{kWeChatAppId, "Tovimo微信支付"}}));
  EXPECT_EQ(fakes.map->keysSet, (std::vector<std::string>{s.text("amap.apiKey")}));
  EXPECT_EQ(app->statusBarStyle(), ui::StatusBarStyle::LightContent);
  // The monitor watches the web-app host.
  EXPECT_EQ(delegate->hostReach()->hostName(), kWebAppHost);
}

TEST_F(LaunchTest, ReachabilityFollowsTheMonitorsReports) {
  launch();
  // Launch alone does not make the app reachable; only a monitor report changes this.
  EXPECT_FALSE(delegate->isReachable());  // until the first report
  // Alternates reachable and unreachable so every step is a change, and covers both the Wi-Fi and
  // the WWAN kinds of reachable.
  const std::pair<net::NetworkStatus, bool> steps[] = {
      {net::ReachableViaWiFi, true},
      {net::NotReachable, false},
      {net::ReachableViaWWAN, true},
      {net::NotReachable, false},
  };
  for (const auto& [status, reachable] : steps) {
    SCOPED_TRACE(status);
    const std::string line = reachable ? "reachability web-app host reachable" : "reachability web-app host not reachable";
    // Re-reads the trace on each call, so `before` and the later count see different snapshots.
    auto count = [&] {
      auto lines = trace->lines();
      return std::count(lines.begin(), lines.end(), line);
    };
    auto before = count();
    // Feeds a status to the monitor; the app learns of it asynchronously, hence the pump below.
    delegate->hostReach()->setStatusForTesting(status);
    EXPECT_TRUE(pump([&] { return delegate->isReachable() == reachable; }));
    // Each report the app hears is traced.
    EXPECT_EQ(count(), before + 1);
  }
}

TEST_F(LaunchTest, ReachabilityNotificationWithoutAMonitorChangesNothing) {
  launch();
  // Sets a known reachable state first, so any change made by the stray notifications would show.
  setReachable(true);
  // Two posts whose object is not a monitor, a string and then null; the app must ignore both.
  ns::NotificationCenter::defaultCenter()->postNotificationName(net::kReachabilityChangedNotification, ns::str("x"));
  ns::NotificationCenter::defaultCenter()->postNotificationName(net::kReachabilityChangedNotification, nullptr);
  EXPECT_TRUE(delegate->isReachable());
}

}  // namespace
}  // namespace startuptest
