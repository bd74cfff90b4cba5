// The push half of the application delegate: the permission request and
// the push kit's registration, the device token and the channel id, the
// push-counter reset at activation, and the delivery of notifications by
// the application's state, with its alerts, "pushInfo" and the page's entry
// point. The API is the loopback stand-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/modules/ZPushClient.h"
#include "app/startup/ThirdPartyModel.h"
#include "platform/foundation/device.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"
#include "startup_support.h"
#include "tests/support/standin.h"

namespace startuptest {
namespace {

constexpr const char* kRegisterDevice = "/api/customer/lite/common/registerDevice";
constexpr const char* kResetCounter = "/api/customer/lite/common/resetPushMsgCount";
constexpr const char* kBindChannel = "/api/customer/lite/user/bindHomeUser2Channel";
// Each notification handed to the page is a script of this prefix, the JSON, and a closing " )".
constexpr const char* kPushCommandPrefix = "zolvan.wap.handleReceivedPushCommand( ";

using S = ui::ApplicationState;

// Returns null, and records the offending text, when the JSON is not an object.
rt::Ref<ns::Dictionary> payload(const std::string& json) {
  auto p = ns::as<ns::Dictionary>(ns::JSON::parse(json));
  EXPECT_TRUE(p) << json;
  return p;
}

// `p` with "background" set, as the app keeps and hands it over.
rt::Id marked(const rt::Ref<ns::Dictionary>& p, int background) {
  // Works on a copy so the payload itself stays unmarked, which the tests also check on the app's
  // side.
  auto copy = ns::as<ns::Dictionary>(p->copy());
  copy->setObject(ns::num(background), "background");
  return copy;
}

class PushTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ns::Settings& settings = ns::Settings::shared();
    settings.setOverrideForTesting("api.base", ns::str(standIn.apiBase()));
    settings.setOverrideForTesting("api.caFile", ns::str(standIn.caFile()));
  }

  ns::Ref<ns::UserDefaults> defaults() { return ns::UserDefaults::standard(); }
  std::optional<std::string> stored(const char* key) {
    auto text = defaults()->stringForKey(key);
    // nullopt when nothing is stored under the key, which tells an absent value from an empty one.
    return text ? std::optional(text->utf8()) : std::nullopt;
  }

  // Trace lines holding `text`.
  size_t traced(const std::string& text) {
    // Counts substring matches, so "push counter reset" also counts longer lines that contain it.
    auto lines = trace->lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Pumps until one more trace line holds `text` than `before`.
  bool awaitTrace(const std::string& text, size_t before) {
    return pump([&] { return traced(text) > before; });
  }

  // Launches, waits for the first page and for the launch's counter reset.
  void start(const rt::Ref<ns::Dictionary>& launchOptions = nullptr) {
    // Waits for launch's own counter reset, then clears requests and scripts so each test sees
    // only what it causes. An ASSERT failure here leaves only this helper; the test goes on.
    launchAndLoad(launchOptions);
    ASSERT_TRUE(awaitTrace("push counter reset", 0));
    standIn.clearRequests();
    clearScripts();
  }

  // The notifications handed to the page's entry point, parsed.
  std::vector<rt::Id> pushCommands() {
    std::vector<rt::Id> out;
    for (const std::string& s : pageScripts()) {
      // rfind at position 0 is a prefix test; other page scripts are skipped.
      if (s.rfind(kPushCommandPrefix, 0) != 0) continue;
      EXPECT_EQ(s.substr(s.size() - 2), " )") << s;
      // Cuts off the prefix and the two closing characters: for "prefix{"a":1} )" it parses
      // {"a":1}.
      out.push_back(ns::JSON::parse(s.substr(strlen(kPushCommandPrefix), s.size() - strlen(kPushCommandPrefix) - 2)));
    }
    return out;
  }
  rt::Id storedPushInfo() {
    auto text = stored(kPushInfoDefaultsKey);
    // Null when nothing is stored.
    return text ? ns::JSON::parse(*text) : nullptr;
  }

  // Waits for the request count of `path` to reach `n` and for the app to
  // have handled the answer (the push line traced after it).
  std::vector<support::ReceivedRequest> awaitRequests(const char* path, size_t n, const std::string& outcome,
                                                      size_t outcomesBefore) {
    // First waits for the nth request to the path, then for one more outcome line than
    // `outcomesBefore`, so the returned requests come after the app has handled the answer.
    EXPECT_TRUE(pump([&] { return standIn.requestsTo(path).size() >= n; })) << path;
    EXPECT_TRUE(awaitTrace(outcome, outcomesBefore)) << outcome;
    return standIn.requestsTo(path);
  }

  // Started by the fixture and answering until the test ends; its request log is cleared by
  // `start` and by tests between cases.
  support::StandIn standIn;
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(PushTest, PermissionIsAskedByTheSystemsFormAndTheChannelRegisteredWithItsFields) {
  struct Case {
    std::string version;
    bool settingsForm;  // user-notification settings, then a later callback
  };
  // "9.0" and "8" take the settings form; "7.1" and the empty version take the older request.
  const Case cases[] = {{"9.0", true}, {"8", true}, {"7.1", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    setSystemVersion(c.version);
    // A new application and new fakes for each case, so the counts below start from zero.
    app = ui::Application::replaceShared();
    fakes = kits::FakeKits::install();
    auto options = ns::dict({{"other", ns::str("x")}});
    size_t asked = traced("push notification permission requested");

    ui::ApplicationLaunch(0, nullptr, std::nullopt, AppDelegate::kClassName, options);
    // Exactly one permission request per launch.
    EXPECT_EQ(traced("push notification permission requested"), asked + 1);
    // The settings form asks for the token only once the platform answers
    // the prompt, on a later turn of the run loop.
    EXPECT_EQ(app->hasRequestedRemoteNotifications(), !c.settingsForm);
    EXPECT_TRUE(pump([&] { return app->hasRequestedRemoteNotifications(); }));
    ASSERT_TRUE(app->currentUserNotificationSettings());
    // The same three types are requested on every version, with no categories.
    EXPECT_EQ(app->currentUserNotificationSettings()->types(),
              ui::kUserNotificationTypeBadge | ui::kUserNotificationTypeSound | ui::kUserNotificationTypeAlert);
    EXPECT_FALSE(app->currentUserNotificationSettings()->categories());

    // The kit is registered once with the launch options, whatever the form.
    ASSERT_EQ(fakes.push->registrations.size(), 1u);
    const kits::PushChannelRegistration& r = fakes.push->registrations[0];
    EXPECT_EQ(r.launchOptions, options);
    EXPECT_EQ(r.apiKey, ns::Settings::shared().text("push.apiKey"));
    EXPECT_FALSE(r.apiKey.empty());
    EXPECT_EQ(r.pushMode, kits::kPushModeProduction);
    EXPECT_FALSE(r.firstAction);
    EXPECT_FALSE(r.secondAction);
    EXPECT_FALSE(r.category);
    EXPECT_TRUE(r.behaviorTextInput);
    EXPECT_TRUE(r.debug);
    EXPECT_TRUE(fakes.push->notifications.empty());  // no launch notification
    // Lets pending work finish before the next case replaces the application.
    drain();
  }
}

TEST_F(PushTest, DeviceTokenReachesTheKitAndTheBoundChannelIsRegisteredWithoutTheUsersToken) {
  start();
  // A signed-in user, whose token must still be left out of the device registration.
  defaults()->setObject(ns::str("user-token"), "token");  // signed in
  struct Case {
    const char* name;
    support::Answer answer;
    // result: the bind result handed to the kit's completion.
    rt::Ref<ns::Dictionary> result;  // nil: the binding failed
    std::optional<std::string> query;  // of the registration; nullopt: none sent
    std::string outcome;               // the push line after the API's answer
    std::optional<std::string> storedAfter;
  };
  const Case cases[] = {
      {"accepted", support::Answer::success(), ns::dict({{"channel_id", ns::str("3862094512345678901")}}),
       "channelId=3862094512345678901&protocolVersion=1&requestFrom=IOS", "device registration accepted",
       "3862094512345678901"},
      {"refused", support::Answer::refusal("no"), ns::dict({{"channel_id", ns::str("111")}}),
       "channelId=111&protocolVersion=1&requestFrom=IOS", "device registration refused", "old"},
      {"failed", support::Answer::serverError(), ns::dict({{"channel_id", ns::str("222")}}),
       "channelId=222&protocolVersion=1&requestFrom=IOS", "device registration failed", "old"},
      {"binding failed", support::Answer::success(), nullptr, std::nullopt, "", "old"},
      // No channel id in the result: sent as the Part's "(null)", nothing to keep.
      {"no channel id", support::Answer::success(), ns::dict({{"user_id", ns::str("9")}}),
       "channelId=(null)&protocolVersion=1&requestFrom=IOS", "device registration accepted", "old"},
      // An id that is not a plain number stays one query value.
      {"odd channel id", support::Answer::success(), ns::dict({{"channel_id", ns::str("a&b=c d")}}),
       "channelId=a%26b%3Dc%20d&protocolVersion=1&requestFrom=IOS", "device registration accepted", "a&b=c d"},
  };
  size_t binds = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from "old", so "old" afterwards means the new id was not kept.
    defaults()->setObject(ns::str("old"), kChannelIdDefaultsKey);
    standIn.setAnswer(kRegisterDevice, c.answer);
    standIn.clearRequests();
    // The last byte is the case index, so every case delivers a different token.
    auto token = ns::Data::make({0x5c, 0x0f, 0xfe, static_cast<uint8_t>(binds)});
    // Cases with no outcome to wait for skip the trace count.
    size_t outcomes = c.outcome.empty() ? 0 : traced(c.outcome);

    ASSERT_TRUE(app->deliverDeviceToken(token));
    // Tokens and completions build up across cases, hence the count of `binds` plus one.
    ASSERT_EQ(fakes.push->deviceTokens.size(), binds + 1);
    EXPECT_EQ(fakes.push->deviceTokens.back(), token);
    ASSERT_EQ(fakes.push->bindCompletions.size(), binds + 1);
    ++binds;
    // A null result goes with an error, which is the failed-binding case.
    fakes.push->completeBind(c.result, c.result ? nullptr : ns::Error::make("push", 2));

    if (!c.query) {
      drain();
      // Gives the app time to send something; no request may appear.
      dispatch::RunLoop::main().runFor(50);
      EXPECT_TRUE(standIn.requestsTo(kRegisterDevice).empty());
    } else {
      auto sent = awaitRequests(kRegisterDevice, 1, c.outcome, outcomes);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].target, std::string(kRegisterDevice) + "?" + *c.query);
      // Registration carries an Authorization header but never the user's token, although one is
      // stored.
      EXPECT_EQ(sent[0].headerCount("Zolvan-Token"), 0u);
      EXPECT_TRUE(sent[0].header("Authorization"));
    }
    EXPECT_EQ(stored(kChannelIdDefaultsKey), c.storedAfter);
  }
}

TEST_F(PushTest, RegistrationFailureSendsNothingAndActivationStillResetsWithNullChannel) {
  start();
  // A failed registration reaches neither the kit's token list nor a bind.
  ASSERT_TRUE(app->deliverRemoteNotificationRegistrationError(ns::Error::make("push", 3010)));
  EXPECT_TRUE(fakes.push->deviceTokens.empty());
  EXPECT_TRUE(fakes.push->bindCompletions.empty());
  size_t resets = traced("push counter reset");
  // Going to the background and back counts as an activation, which sends a reset even without a
  // channel.
  app->setApplicationState(S::Background);
  app->setApplicationState(S::Active);
  auto sent = awaitRequests(kResetCounter, 1, "push counter reset", resets);
  ASSERT_EQ(sent.size(), 1u);
  // With no stored channel the query carries "(null)".
  EXPECT_EQ(sent[0].target, std::string(kResetCounter) + "?channelId=(null)");
  EXPECT_TRUE(standIn.requestsTo(kRegisterDevice).empty());
}

// ---------------------------------------------------------------------------
// Activation

TEST_F(PushTest, EveryActivationResetsTheCounterAndTheBadgeOnlyWhenTheApiAccepts) {
  start();
  // Signed in, so the missing Zolvan-Token header below shows the reset leaves the user's token
  // out.
  defaults()->setObject(ns::str("user-token"), "token");
  struct Case {
    const char* name;
    std::optional<std::string> channel;
    support::Answer answer;
    std::string query;
    std::string outcome;
    // The badge is set to 5 before each activation; only an accepted reset clears it.
    int64_t badgeAfter;  // from 5
  };
  const Case cases[] = {
      {"accepted", "3862", support::Answer::success(), "channelId=3862", "counter reset accepted, badge cleared", 0},
      {"refused", "3862", support::Answer::refusal("no"), "channelId=3862", "counter reset refused", 5},
      // A failure says why (never the answer's body).
      {"failed", "3862", support::Answer::wrongContentType(), "channelId=3862",
       "counter reset failed: Request failed: unacceptable content-type: text/html (status 200)", 5},
      {"no channel", std::nullopt, support::Answer::success(), "channelId=(null)", "counter reset accepted", 0},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets or removes the channel before each activation, so each case's query reflects only its
    // own setting.
    if (c.channel) {
      defaults()->setObject(ns::str(*c.channel), kChannelIdDefaultsKey);
    } else {
      defaults()->removeObjectForKey(kChannelIdDefaultsKey);
    }
    standIn.setAnswer(kResetCounter, c.answer);
    app->setApplicationIconBadgeNumber(5);
    size_t outcomes = traced(c.outcome);
    // Resigning to inactive must not send a reset; only the return to active does.
    app->setApplicationState(S::Inactive);
    EXPECT_EQ(standIn.requestsTo(kResetCounter).size(), n);  // resigning sends nothing
    app->setApplicationState(S::Active);
    // Requests build up over the cases, so the nth activation waits for n requests and checks the
    // last.
    auto sent = awaitRequests(kResetCounter, ++n, c.outcome, outcomes);
    ASSERT_EQ(sent.size(), n);
    EXPECT_EQ(sent.back().target, std::string(kResetCounter) + "?" + c.query);
    EXPECT_EQ(sent.back().headerCount("Zolvan-Token"), 0u);
    EXPECT_EQ(app->applicationIconBadgeNumber(), c.badgeAfter);
  }
}

// ---------------------------------------------------------------------------
// Delivery

TEST_F(PushTest, DeliveryByStateAndAction) {
  start();
  // Which alert the notification shows: none, the message alert, or the away alert.
  enum class Alert { None, Message, Away };
  struct Case {
    S state;
    const char* action;
    Alert alert;
    bool storedAndHanded;  // under "pushInfo" and to the page, at once
  };
  // "SST_LATER" is not one of the ten actions.
  const Case cases[] = {
      {S::Active, "NOTIFY", Alert::Message, false},      {S::Active, "AWAY", Alert::Away, false},
      {S::Active, "SST_LATER", Alert::Message, false},   {S::Inactive, "NOTIFY", Alert::None, true},
      {S::Inactive, "AWAY", Alert::Away, false},         {S::Inactive, "SST_LATER", Alert::None, true},
      {S::Background, "NOTIFY", Alert::None, false},     {S::Background, "AWAY", Alert::Away, false},
      {S::Background, "SST_LATER", Alert::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::to_string(static_cast<int>(c.state)));
    ui::clearShownAlerts();
    clearScripts();
    defaults()->removeObjectForKey(kPushInfoDefaultsKey);
    // The same payload shape every time; only the action changes.
    auto p = payload(std::string(R"({"action":")") + c.action + R"(","order_id":7,"aps":{"alert":"hello","sound":"x"}})");

    ASSERT_TRUE(app->deliverRemoteNotification(p, c.state));

    // Always the app's last notification, marked as not the launching one,
    // the payload itself left alone.
    EXPECT_TRUE(ns::equalObjects(delegate->notationInfo(), marked(p, 0)));
    EXPECT_FALSE(p->objectForKey("background"));
    auto top = ui::topAlert();
    switch (c.alert) {
      case Alert::None:
        EXPECT_FALSE(top);
        break;
      case Alert::Message:
        ASSERT_TRUE(top);
        EXPECT_EQ(top->title, "消息");
        EXPECT_EQ(top->message, "hello");
        EXPECT_EQ(top->buttons, (std::vector<std::string>{"取消", "查看"}));
        // Message alerts carry tag 0 and leave the payload in `userInfo` for the "查看" button.
        EXPECT_EQ(rt::cast<ui::AlertView>(top->alert)->tag(), 0);
        EXPECT_EQ(delegate->userInfo(), p);
        break;
      case Alert::Away:
        ASSERT_TRUE(top);
        EXPECT_EQ(top->title, "提示");
        EXPECT_EQ(top->message, "hello");
        EXPECT_EQ(top->buttons, (std::vector<std::string>{"允许", "不允许"}));
        // Away alerts carry tag 440; the AWAY action is never stored or handed over.
        EXPECT_EQ(rt::cast<ui::AlertView>(top->alert)->tag(), 440);
        break;
    }
    auto handed = pushCommands();
    if (c.storedAndHanded) {
      EXPECT_TRUE(ns::equalObjects(storedPushInfo(), marked(p, 0)));
      ASSERT_EQ(handed.size(), 1u);
      EXPECT_TRUE(ns::equalObjects(handed[0], marked(p, 0)));
    } else {
      EXPECT_FALSE(stored(kPushInfoDefaultsKey));
      EXPECT_TRUE(handed.empty());
    }
  }
}

TEST_F(PushTest, MessageAlertViewHandsOverTheLastNotificationAndCancelDoesNothing) {
  start();
  auto first = payload(R"({"action":"ORDER_DYNAMIC","aps":{"alert":"first"}})");
  auto second = payload(R"({"action":"COUPON_NOTIFY","aps":{"alert":"second"}})");

  app->deliverRemoteNotification(first, S::Active);
  // Cancel hands nothing over and stores nothing.
  ASSERT_TRUE(ui::tapTopAlertButton("取消"));
  EXPECT_TRUE(pushCommands().empty());
  EXPECT_FALSE(stored(kPushInfoDefaultsKey));

  // A second notification while the first one's alert is open: "查看" on
  // the first alert hands over the second, the app's last notification.
  app->deliverRemoteNotification(first, S::Active);
  // Kept before the second alert opens, so the test can tap the first one while both are shown.
  auto firstAlert = rt::cast<ui::AlertView>(ui::topAlert()->alert);
  app->deliverRemoteNotification(second, S::Active);
  ASSERT_EQ(ui::visibleAlerts().size(), 2u);
  // Button 1 is "查看"; it hands over the app's last notification, not the one the alert showed.
  ASSERT_TRUE(firstAlert->tapButton(1));
  auto handed = pushCommands();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(ns::equalObjects(handed[0], marked(second, 0)));
  EXPECT_TRUE(ns::equalObjects(storedPushInfo(), marked(second, 0)));
  // The stored text is the compact JSON the page received.
  EXPECT_EQ(stored(kPushInfoDefaultsKey)->find(' '), std::string::npos);

  // The page sees it as "push_cmd" at the next load.
  clearScripts();
  showPage(kStartURL);
  bool found = false;
  for (const std::string& s : pageScripts())
    if (s.rfind("zolvan.wap.makingBridge(", 0) == 0) {
      auto profile = ns::as<ns::Dictionary>(ns::JSON::parse(s.substr(24, s.size() - 25)));
      ASSERT_TRUE(profile);
      EXPECT_TRUE(ns::equalObjects(profile->objectForKey("push_cmd"), marked(second, 0)));
      found = true;
    }
  EXPECT_TRUE(found);
}

TEST_F(PushTest, AlertTextsOfEveryShapeOfApsAlert) {
  start();
  struct Case {
    const char* payload;
    std::string message;  // of the message alert
    std::string away;     // of the away alert: the text form
  };
  // Message texts: a string as is, a dictionary's "body" string, otherwise the object's text form,
  // and empty when absent or null. Away texts: the description, "(null)" when aps or alert is
  // missing.
  const Case cases[] = {
      {R"({"aps":{"alert":"plain"}})", "plain", "plain"},
      {R"({"aps":{"alert":{"body":"from body","title":"t"}}})", "from body", ""},
      {R"({"aps":{"alert":{"loc-key":"K"}}})", R"({"loc-key":"K"})", ""},
      {R"({"aps":{"alert":true}})", "true", ""},
      {R"({"aps":{"alert":{"body":3}}})", R"({"body":3})", ""},
      {R"({"aps":{"alert":5}})", "5", "5"},
      {R"({"aps":{"alert":null}})", "", ""},
      {R"({"aps":{}})", "", "(null)"},
      {R"({"aps":"not an object"})", "", "(null)"},
      {R"({})", "", "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // Each payload is delivered once with each action, checking both alert kinds.
    for (const char* action : {"NOTIFY", "AWAY"}) {
      ui::clearShownAlerts();
      auto p = payload(c.payload);
      // The action is added after parsing, so the payload texts can stay free of it.
      p->setObject(ns::str(action), "action");
      ASSERT_TRUE(app->deliverRemoteNotification(p, S::Active));
      auto top = ui::topAlert();
      ASSERT_TRUE(top);
      if (std::string(action) == "NOTIFY") {
        EXPECT_EQ(top->message, c.message);
      } else if (!c.away.empty()) {
        EXPECT_EQ(top->message, c.away);
      } else {
        // An object's text form: its description, never empty.
        EXPECT_FALSE(top->message.empty());
      }
    }
  }
}

TEST_F(PushTest, AwayAlertDenyBindsTheChannelToTheUserAgainAndAllowSendsNothing) {
  start();
  // The '&' in the channel must be percent-encoded in the bind query.
  defaults()->setObject(ns::str("3862&x"), kChannelIdDefaultsKey);
  defaults()->setObject(ns::str("user-token"), "token");
  auto away = payload(R"({"action":"AWAY","aps":{"alert":"signed in elsewhere"}})");

  // A background AWAY notification still shows the alert; "允许" then sends nothing.
  app->deliverRemoteNotification(away, S::Background);
  ASSERT_TRUE(ui::tapTopAlertButton("允许"));
  // Waits long enough for a bind request to go out if one were sent.
  dispatch::RunLoop::main().runFor(100);
  EXPECT_TRUE(standIn.requestsTo(kBindChannel).empty());

  size_t outcomes = traced("push channel binding");
  app->deliverRemoteNotification(away, S::Active);
  ASSERT_TRUE(ui::tapTopAlertButton("不允许"));
  auto sent = awaitRequests(kBindChannel, 1, "push channel binding", outcomes);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, std::string(kBindChannel) + "?channelId=3862%26x");
  // Unlike the registration and the reset, the bind carries the user's token.
  EXPECT_EQ(sent[0].header("Zolvan-Token"), "user-token");
  // Nothing stored for "AWAY", nothing handed to the page.
  EXPECT_FALSE(stored(kPushInfoDefaultsKey));
  EXPECT_TRUE(pushCommands().empty());
}

TEST_F(PushTest, LaunchFromANotification) {
  struct Case {
    const char* action;
    bool awayAlert;
  };
  const Case cases[] = {{"AWAY", true}, {"PAYMENT_NOTIFY", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // `controller` is set by the previous case's start, so every case after the first gets a
    // torn-down fixture and a new one.
    if (controller) {
      // A fresh process: a new application, defaults and kits.
      TearDown();
      SetUp();
    }
    auto p = payload(std::string(R"({"action":")") + c.action + R"(","aps":{"alert":"while you were away"}})");
    start(ns::dict({{ui::kLaunchOptionsRemoteNotificationKey, p}}));

    // A launching notification is marked with background 1.
    EXPECT_TRUE(ns::equalObjects(delegate->notationInfo(), marked(p, 1)));
    // The kit receives the launch notification with its registration.
    ASSERT_EQ(fakes.push->notifications.size(), 1u);
    EXPECT_EQ(fakes.push->notifications[0], p);
    EXPECT_EQ(fakes.push->registrations.size(), 1u);

    auto top = ui::topAlert();
    if (c.awayAlert) {
      ASSERT_TRUE(top);
      EXPECT_EQ(top->title, "提示");
      EXPECT_EQ(top->message, "while you were away");
      // The away alert at launch stores nothing; the other actions are stored marked as launching.
      EXPECT_FALSE(stored(kPushInfoDefaultsKey));
    } else {
      EXPECT_FALSE(top);
      EXPECT_TRUE(ns::equalObjects(storedPushInfo(), marked(p, 1)));
    }
    // Never handed to the page's entry point at launch; the page hears of
    // it with the profile, and the trace says so.
    EXPECT_EQ(traced("zolvan.wap.handleReceivedPushCommand"), 0u);
    EXPECT_EQ(traced(std::string("page zolvan.wap.makingBridge with the profile and the last notification (") +
                     c.action + ", the one that launched the app)"),
              1u);
  }
}

TEST_F(PushTest, OnlyAPageOfTheAppsOwnHostsHearsANotification) {
  start();
  // A page on a host outside the app's own, which must not receive notification scripts.
  showPage("http://evil.example.com/");
  clearScripts();
  auto p = payload(R"({"action":"NOTIFY","aps":{"alert":"private"}})");
  ASSERT_TRUE(app->deliverRemoteNotification(p, S::Inactive));
  EXPECT_TRUE(pushCommands().empty());
  // Still stored and kept for the next page load of the app's own.
  EXPECT_TRUE(ns::equalObjects(storedPushInfo(), marked(p, 0)));
  EXPECT_TRUE(trace->contains("the shown page is not the app's"));

  showPage(kStartURL);
  clearScripts();
  // Back on the app's own page the same notification is handed over once.
  ASSERT_TRUE(app->deliverRemoteNotification(p, S::Inactive));
  EXPECT_EQ(pushCommands().size(), 1u);
}

TEST_F(PushTest, WithoutAMainWebViewANotificationIsStoredAndNothingBreaks) {
  // A delegate whose window holds no main web controller.
  const std::function<rt::Ref<ui::Window>()> windows[] = {
      [] { return rt::Ref<ui::Window>(); },
      [] { return std::make_shared<ui::Window>(); },
      [] {
        auto w = std::make_shared<ui::Window>();
        w->setRootViewController(std::make_shared<ui::ViewController>());
        return w;
      },
      [] {
        auto w = std::make_shared<ui::Window>();
        w->setRootViewController(ui::NavigationController::withRootViewController(std::make_shared<ui::ViewController>()));
        return w;
      },
  };
  for (size_t i = 0; i < std::size(windows); ++i) {
    SCOPED_TRACE(i);
    defaults()->removeObjectForKey(kPushInfoDefaultsKey);
    // A delegate outside the running application, given only the window from this case.
    auto lone = std::make_shared<AppDelegate>();
    lone->setWindow(windows[i]());
    // Called directly with background false; the stored value below carries no "background" key,
    // unlike delivery through the application.
    lone->handleNotification(ns::dict({{"action", ns::str("NOTIFY")}}), false);
    EXPECT_TRUE(ns::equalObjects(storedPushInfo(), ns::dict({{"action", ns::str("NOTIFY")}})));
    EXPECT_FALSE(lone->mainViewController());
  }
}

}  // namespace
}  // namespace startuptest
