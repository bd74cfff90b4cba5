// The push client module through the bridge, against the loopback stand-in
// of the API: the channel binding it sends and the page's answer.
#include "app/modules/ZPushClient.h"

#include <gtest/gtest.h>

#include "brivel/webview/HYJSBridge.h"
#include "platform/foundation/trace.h"
#include "platform/foundation/user_defaults.h"
#include "tests/app/modules/page_calls.h"
#include "tests/app/payment/app_test_support.h"
#include "tests/support/standin.h"

namespace {

constexpr const char* kBindPath = "/api/customer/lite/user/bindHomeUser2Channel";

class ZPushClientTest : public testing::Test {
 protected:
  void SetUp() override {
    HYJSBridge::registClass(&ZPushClient::classObject(), std::string("ZPushClient"));
    ns::Settings::shared().setOverrideForTesting("api.base", ns::str(standIn.apiBase()));
    ns::Settings::shared().setOverrideForTesting("api.caFile", ns::str(standIn.caFile()));
  }

  // The page calls "updateRegistrationStatus"; waits until the stand-in has
  // received the request and the module has handled the outcome (its
  // "push channel binding ..." trace line).
  std::vector<apptest::Callback> update(const std::string& args) {
    size_t before = page.heard().size();
    size_t sent = standIn.requestsTo(kBindPath).size();
    size_t outcomes = outcomeLines();
    EXPECT_TRUE(page.call("ZPushClient", "updateRegistrationStatus", args).empty());  // never at once
    EXPECT_TRUE(apptest::pump([&] { return standIn.requestsTo(kBindPath).size() > sent; }));
    EXPECT_TRUE(apptest::pump([&] { return outcomeLines() > outcomes; }));
    auto all = page.heard();
    return std::vector<apptest::Callback>(all.begin() + static_cast<long>(before), all.end());
  }

  size_t outcomeLines() {
    size_t n = 0;
    for (const auto& line : trace.lines()) n += line.rfind("push channel binding ", 0) == 0;
    return n;
  }

  support::ReceivedRequest lastRequest() { return standIn.requestsTo(kBindPath).back(); }

  apptest::TempHome home;
  ns::Trace::Capture trace;
  support::StandIn standIn;
  apptest::PageCalls page;
};

TEST_F(ZPushClientTest, AnswersWithTheReversedCodesOnceTheApiAnswers) {
  ns::UserDefaults::standard()->setObject(ns::str("3862094512345678901"), kChannelIdDefaultsKey);
  ns::UserDefaults::standard()->setObject(ns::str("user-token"), "token");
  struct Case {
    const char* name;
    support::Answer answer;
    const char* expected;
  };
  const Case cases[] = {
      {"accepted", support::Answer::success(), R"({"code":0,"msg":"注册完成"})"},
      {"refused", support::Answer::refusal("unknown channel"), R"({"code":1,"msg":"注册失败"})"},
      {"success as text", support::Answer::json(200, R"({"response_status":{"success":"1"}})"),
       R"({"code":0,"msg":"注册完成"})"},
      {"no envelope", support::Answer::json(200, R"({"ok":true})"), R"({"code":1,"msg":"注册失败"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.setAnswer(kBindPath, c.answer);
    auto heard = update(R"({"callbackId":12})");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, "12");
    EXPECT_TRUE(ns::equalObjects(heard[0].value, ns::JSON::parse(c.expected))) << heard[0].json;
    auto request = lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, std::string(kBindPath) + "?channelId=3862094512345678901");
    EXPECT_EQ(request.header("Zolvan-Token"), "user-token");
    EXPECT_TRUE(request.header("Authorization"));
  }
}

TEST_F(ZPushClientTest, WithoutIdsOrTokenTheRequestStillGoesOutAndTheAnswerToo) {
  // Nothing stored: the channel id travels as "(null)", no token header;
  // without a callback id the answer still runs, with "(null)" as the id.
  auto heard = update("{}");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].id, "(null)");
  EXPECT_EQ(apptest::intOf(heard[0].dict(), "code"), 0);
  auto request = lastRequest();
  EXPECT_EQ(request.target, std::string(kBindPath) + "?channelId=(null)");
  EXPECT_EQ(request.headerCount("Zolvan-Token"), 0u);

  // A stored id that is not a plain number stays one query value.
  ns::UserDefaults::standard()->setObject(ns::str("12&user=9#x"), kChannelIdDefaultsKey);
  update(R"({"callbackId":1})");
  EXPECT_EQ(lastRequest().target, std::string(kBindPath) + "?channelId=12%26user%3D9%23x");
}

TEST_F(ZPushClientTest, AFailedRequestIsNotAnswered) {
  const std::pair<const char*, support::Answer> failures[] = {
      {"server error", support::Answer::serverError()},
      {"not JSON", support::Answer::wrongContentType()},
      {"unparsable", support::Answer::invalidJson()},
      {"cut off", support::Answer::closed()},
  };
  for (const auto& [name, answer] : failures) {
    SCOPED_TRACE(name);
    standIn.setAnswer(kBindPath, answer);
    EXPECT_TRUE(update(R"({"callbackId":4})").empty());
  }
  // The module still answers the next call that the API accepts.
  standIn.resetAnswers();
  EXPECT_EQ(update(R"({"callbackId":5})").size(), 1u);
}

}  // namespace
