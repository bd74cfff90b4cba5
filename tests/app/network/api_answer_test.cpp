// The reading of the API's answer envelope.
#include "app/network/ApiAnswer.h"

#include <gtest/gtest.h>

#include "platform/foundation/json.h"

namespace {

// Only a response_status dictionary whose success is 1, "1", 1.0 or true is accepted. 0, 2, null,
// a missing flag, 2^32 + 1, a status that is not a dictionary, a flag outside the status and an
// array root are refused. apiMessage returns the status message only when it is text, and also for
// refused answers.
TEST(ApiAnswer, AcceptsOnlySuccessWithTheIntegerValueOne) {
  struct Case {
    const char* answer;
    bool accepted;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {R"({"response_status":{"success":1,"message":"OK"},"tn":"1"})", true, "OK"},
      {R"({"response_status":{"success":"1"}})", true, std::nullopt},
      {R"({"response_status":{"success":1.0}})", true, std::nullopt},
      {R"({"response_status":{"success":0,"message":"余额不足"}})", false, "余额不足"},
      {R"({"response_status":{"success":2,"message":"x"}})", false, "x"},
      {R"({"response_status":{"success":null,"message":5}})", false, std::nullopt},
      {R"({"response_status":{"message":"no flag"}})", false, "no flag"},
      // 2^32 + 1 is not 1 (a 32-bit reading would wrap it there).
      {R"({"response_status":{"success":4294967297,"message":"x"}})", false, "x"},
      {R"({"response_status":{"success":true}})", true, std::nullopt},
      {R"({"response_status":"ok","success":1})", false, std::nullopt},
      {R"({"success":1})", false, std::nullopt},
      {R"([{"response_status":{"success":1}}])", false, std::nullopt},
  };
  for (const auto& c : cases) {
    rt::Id answer = ns::JSON::parse(c.answer);
    EXPECT_EQ(api::isAccepted(answer), c.accepted) << c.answer;
    EXPECT_EQ(api::apiMessage(answer), c.message) << c.answer;
  }
  // A null answer is never accepted and has no message.
  EXPECT_FALSE(api::isAccepted(nullptr));
  EXPECT_EQ(api::apiMessage(nullptr), std::nullopt);
  // refusalMessage prefers the API's message and falls back to the given text when there is no
  // message or no answer.
  EXPECT_EQ(api::refusalMessage(ns::JSON::parse(R"({"response_status":{"success":0,"message":"余额不足"}})"), "x"),
            "余额不足");
  EXPECT_EQ(api::refusalMessage(ns::JSON::parse(R"({"response_status":{"success":0}})"), "访问网络失败"), "访问网络失败");
  EXPECT_EQ(api::refusalMessage(nullptr, "访问网络失败"), "访问网络失败");
}

}  // namespace
