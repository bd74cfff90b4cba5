// Push notifications end to end: zolvan_app against the stand-in, with a
// device token and notifications in each application state delivered by
// the events file, and a launch from a notification. The trace, the
// stand-in's request log and the notifications the page received are
// checked.
#include <string>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/value.h"
#include "platform/kits/simulated_kits.h"
#include "tests/e2e/app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;

constexpr const char* kRegisterDevice = "/api/customer/lite/common/registerDevice";
constexpr const char* kResetCounter = "/api/customer/lite/common/resetPushMsgCount";
constexpr const char* kBindChannel = "/api/customer/lite/user/bindHomeUser2Channel";
constexpr const char* kTokenHex = "5c0ffee0d15ea5e0b0a710ad0f0ccac1a0e1b2c3d4e5f60718293a4b5c6d7e8f";

using AppPushEndToEnd = AppEndToEnd;

// The channel id the simulated push kit binds for the events' token.
std::string channelId() {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < std::string(kTokenHex).size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(kTokenHex).substr(i, 2), nullptr, 16)));
  return kits::SimulatedPushKit::channelIdForToken(*ns::Data::make(bytes));
}

std::vector<std::string> targets(const std::vector<support::ReceivedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.target);
  return out;
}

TEST_F(AppPushEndToEnd, TokenChannelAndNotificationsInEveryStateReachTheApiTheUserAndThePage) {
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      std::string(R"({"type":"deviceToken","token":")") + kTokenHex + R"("})",
      R"({"type":"waitFor","trace":"push device registration accepted","timeoutMs":30000})",
      // The signed-in page binds the channel to its user.
      R"J({"type":"eval","script":"demo.bindPush(); 'bind'"})J",
      R"({"type":"waitFor","trace":"push channel binding accepted","timeoutMs":30000})",
      R"({"type":"eval","script":"document.getElementById('pushclient').textContent"})",
      // In front: the message alert first; only "查看" hands it over.
      R"({"type":"notification","payload":{"action":"NOTIFY","aps":{"alert":"viewed"}},"state":"active"})",
      R"({"type":"tapAlert","button":"查看"})",
      R"({"type":"notification","payload":{"action":"ORDER_DYNAMIC","aps":{"alert":"cancelled"}},"state":"active"})",
      R"({"type":"tapAlert","button":"取消"})",
      // In the background: kept, nothing more; opened from outside: handed over.
      R"({"type":"notification","payload":{"action":"COUPON_NOTIFY","aps":{"alert":"quiet"}},"state":"background"})",
      R"({"type":"notification","payload":{"action":"CHECKOUT","aps":{"alert":{"body":"opened"}}},"state":"inactive"})",
      R"({"type":"waitFor","trace":"push counter reset accepted","timeoutMs":30000})",
      // "AWAY" in any state: the away alert; "不允许" binds the channel again.
      R"({"type":"notification","payload":{"action":"AWAY","aps":{"alert":"elsewhere"}},"state":"background"})",
      R"({"type":"tapAlert","button":"不允许"})",
      R"({"type":"waitFor","trace":"push channel binding accepted","timeoutMs":30000})",
      R"J({"type":"eval","script":"'commands ' + JSON.stringify(zolvan.wap.pushCommands)"})J",
      R"J({"type":"eval","script":"demo.showPush()"})J",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_EQ(err().find("zolvan_app"), std::string::npos) << err();
  const std::string id = channelId();

  // The trace: the token to the kit, the channel registered, the alerts.
  for (const char* line : {"push device token delivered", "kit push registerDeviceToken (32 bytes)",
                           "kit push bindChannel: bound", "push device registration accepted, channel_id stored",
                           "bridge ZPushClient updateRegistrationStatus", "eval push registration: 0 注册完成",
                           "alert shown \"消息\": viewed [取消, 查看]", "alert shown \"消息\": cancelled [取消, 查看]",
                           "alert shown \"提示\": elsewhere [允许, 不允许]",
                           "push remote notification received while background",
                           "eval notifications: NOTIFY \"viewed\" (background 0); CHECKOUT \"opened\" (background 0)"})
    EXPECT_TRUE(hasLine(line)) << line << "\n" << out();
  EXPECT_EQ(out().find("alert shown \"消息\": quiet"), std::string::npos);
  EXPECT_EQ(out().find("alert shown \"消息\": opened"), std::string::npos);

  // The page received exactly the viewed and the opened notification.
  std::string commandsLine;
  for (const auto& l : e2etest::linesOf(out()))
    if (l.rfind("eval commands ", 0) == 0) commandsLine = l.substr(14);
  rt::Id commands = ns::JSON::parse(commandsLine);
  rt::Id expected = ns::JSON::parse(
      R"([{"action":"NOTIFY","aps":{"alert":"viewed"},"background":0},)"
      R"({"action":"CHECKOUT","aps":{"alert":{"body":"opened"}},"background":0}])");
  EXPECT_TRUE(ns::equalObjects(commands, expected)) << commandsLine;

  // The stand-in's log: the device registered without the user's token, the
  // counter reset at each activation, the binding with the user's token.
  auto registrations = standIn.requestsTo(kRegisterDevice);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].target, std::string(kRegisterDevice) + "?channelId=" + id +
                                         "&protocolVersion=1&requestFrom=IOS");
  EXPECT_EQ(registrations[0].headerCount("Zolvan-Token"), 0u);
  auto resets = standIn.requestsTo(kResetCounter);
  ASSERT_EQ(resets.size(), 2u);  // the launch, and the notification opened from outside
  EXPECT_EQ(targets(resets), (std::vector<std::string>{std::string(kResetCounter) + "?channelId=(null)",
                                                       std::string(kResetCounter) + "?channelId=" + id}));
  for (const auto& r : resets) EXPECT_EQ(r.headerCount("Zolvan-Token"), 0u);
  auto binds = standIn.requestsTo(kBindChannel);
  ASSERT_EQ(binds.size(), 2u);  // the page's, and "不允许"
  for (const auto& r : binds) {
    EXPECT_EQ(r.target, std::string(kBindChannel) + "?channelId=" + id);
    EXPECT_EQ(r.header("Zolvan-Token"), support::StandIn::kDemoToken);
  }
  // The token and the channel id stay out of the trace and the error lines.
  for (const std::string& stream : {out(), err()}) {
    EXPECT_EQ(stream.find(kTokenHex), std::string::npos);
    EXPECT_EQ(stream.find(id), std::string::npos);
  }

  // The channel id is kept: the next start resets the counter with it.
  standIn.clearRequests();
  start({R"({"type":"waitFor","trace":"push counter reset accepted","timeoutMs":30000})", R"({"type":"quit"})"});
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_EQ(targets(standIn.requestsTo(kResetCounter)),
            (std::vector<std::string>{std::string(kResetCounter) + "?channelId=" + id}));
}

TEST_F(AppPushEndToEnd, LaunchFromANotification) {
  struct Case {
    const char* action;
    bool awayAlert;
  };
  const Case cases[] = {{"AWAY", true}, {"PAYMENT_NOTIFY", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    std::filesystem::remove_all(dir / "home");
    std::filesystem::create_directories(dir / "home");
    std::string payload = std::string(R"({"action":")") + c.action + R"(","aps":{"alert":"while away"}})";
    start(
        {
            R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
            R"J({"type":"eval","script":"'push_cmd ' + JSON.stringify(zolvan.wap.profile.push_cmd)"})J",
            R"({"type":"eval","script":"'handed ' + zolvan.wap.pushCommands.length"})",
            R"({"type":"quit"})",
        },
        {"--launch-notification", payload});
    ASSERT_EQ(finish(), 0) << out() << err();

    EXPECT_TRUE(hasLine("kit push handleNotification")) << out();
    EXPECT_EQ(hasLine("alert shown \"提示\": while away [允许, 不允许]"), c.awayAlert) << out();
    // The page hears of it only as "push_cmd", marked as the launching one.
    EXPECT_TRUE(hasLine(std::string(R"(eval push_cmd {"action":")") + c.action +
                        R"(","aps":{"alert":"while away"},"background":1})"))
        << out();
    EXPECT_TRUE(hasLine("eval handed 0"));
    EXPECT_EQ(out().find("handleReceivedPushCommand"), std::string::npos);
  }
}

TEST_F(AppPushEndToEnd, ARefusedRegistrationKeepsNoChannel) {
  standIn.setAnswer(kRegisterDevice, support::Answer::refusal("device refused"));
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      std::string(R"({"type":"deviceToken","token":")") + kTokenHex + R"("})",
      R"({"type":"waitFor","trace":"push device registration refused","timeoutMs":30000})",
      R"({"type":"state","state":"background"})",
      R"({"type":"state","state":"active"})",
      R"({"type":"waitFor","trace":"push counter reset","timeoutMs":30000})",
      R"({"type":"registrationError","message":"no aps-environment"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_EQ(standIn.requestsTo(kRegisterDevice).size(), 1u);
  EXPECT_EQ(targets(standIn.requestsTo(kResetCounter)),
            (std::vector<std::string>(2, std::string(kResetCounter) + "?channelId=(null)")));
  EXPECT_TRUE(hasLine("push remote notification registration failed"));
  EXPECT_EQ(out().find("channel_id stored"), std::string::npos);
}

}  // namespace
