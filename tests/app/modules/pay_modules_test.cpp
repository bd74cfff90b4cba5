// What the three payment modules share: the prepay request in each query
// form, the refusals made before anything is sent, the prepay answers that
// end a payment, and the pending payment that one return answers once.
#include <gtest/gtest.h>

#include "app/modules/ZAlipay.h"
#include "app/modules/ZUnionPay.h"
#include "app/modules/ZWeChat.h"
#include "app/payment/PayAnswer.h"
#include "app/payment/PayRequest.h"
#include "pay_module_support.h"

namespace paytest {
namespace {

using support::Answer;

// The helpers are keyed by module name; any name other than ZWeChat or ZAlipay falls through to
// the UnionPay kit.
class PayModulesTest : public PayModuleTest {
 protected:
  // How many payments the module's kit was asked to start.
  size_t starts(const std::string& module) {
    // Each recording kit stores its starts in its own list (payRequests, pays, starts), so the
    // count for a module is that list's size.
    if (module == "ZWeChat") return wechat->payRequests.size();
    if (module == "ZAlipay") return alipay->pays.size();
    return unionpay->starts.size();
  }
  // Pumps the run loop for up to 10000 until the module's kit has at least `count` starts; false
  // means it timed out.
  bool waitForStarts(const std::string& module, size_t count) {
    return apptest::pump([&] { return starts(module) >= count; }, 10000);
  }
  // A return URL by which the module's payment app reports a cancelled payment.
  std::string cancelURL(const std::string& module) {
    // The first return's scheme is the configured app id, read from settings at call time; the
    // other two use fixed schemes.
    if (module == "ZWeChat") return wechatAppId() + "://pay/?ret=-2";
    if (module == "ZAlipay") return "customerv2://safepay/?resultStatus=6001&memo=x&result=";
    return "UPPZolVan://uppayresult/?code=cancel";
  }
};

// Each case checks the whole GET target: the query keys, their order and their encoding. Worked
// examples: "a&b" becomes a%26b, so it cannot split the query; a ZAlipay amount of 30.5 is sent as
// 30, and its pc_id is left out; a ZWeChat or ZUnionPay order sends the page's "remark" as
// extra_remark; only the ZAlipay order adds pay_type=1.
TEST_F(PayModulesTest, PrepayGoesToEachModulesPathInEachQueryFormWithTheUsersToken) {
  struct Case {
    const char* module;
    const char* info;
    std::string target;
  };
  const Case cases[] = {
      {"ZWeChat", R"({"event":"TOPUP","city_id":12,"amount":100,"extra_remark":"充值"})",
       std::string(ZWeChat::kTopUpPath) + "?city_id=12&amount=100&extra_remark=%E5%85%85%E5%80%BC&request_from=IOS"},
      {"ZWeChat", R"({"event":"TOPUP","city_id":"3","pc_id":"7","extra_remark":"a&b"})",
       std::string(ZWeChat::kTopUpPath) + "?city_id=3&pc_id=7&extra_remark=a%26b&request_from=IOS"},
      {"ZWeChat", R"({"event":"BOOKING","serial_no":"SN-1","remark":"门口"})",
       std::string(ZWeChat::kOrderPath) + "?serial_no=SN-1&extra_remark=%E9%97%A8%E5%8F%A3&request_from=IOS"},
      {"ZAlipay", R"({"event":"TOPUP","city_id":1,"pc_id":2,"amount":30.5,"extra_remark":""})",
       std::string(ZAlipay::kTopUpPath) + "?city_id=1&amount=30&extra_remark=&request_from=IOS"},
      {"ZAlipay", R"({"event":"BOOKING","serial_no":"SN-2","remark":"r"})",
       std::string(ZAlipay::kOrderPath) + "?serial_no=SN-2&pay_type=1&extra_remark=r&request_from=IOS"},
      {"ZUnionPay", R"({"event":"TOPUP","city_id":1,"pc_id":9,"extra_remark":"x"})",
       std::string(ZUnionPay::kTopUpPath) + "?city_id=1&pc_id=9&extra_remark=x&request_from=IOS"},
      {"ZUnionPay", R"({"event":"TOPUP","city_id":1,"extra_remark":"x"})", ZUnionPay::kTopUpPath},
      {"ZUnionPay", R"({"event":"BOOKING","serial_no":"SN-3"})",
       std::string(ZUnionPay::kOrderPath) + "?serial_no=SN-3&extra_remark=&request_from=IOS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.info);
    standIn.clearRequests();
    call(c.module, "initiatePay", std::string(R"({"callbackId":1,"info":)") + c.info + "}");
    // When the expected target has no '?', as in the ZUnionPay top-up without pc_id, find gives
    // npos and substr keeps the whole string, so that case expects the bare path with no query at
    // all.
    std::string path = c.target.substr(0, c.target.find('?'));
    ASSERT_TRUE(waitForRequests(path));
    auto received = standIn.requestsTo(path);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, c.target);
    // The token header carries the value SetUp stored in user defaults; Authorization is only
    // checked to be present.
    EXPECT_EQ(received[0].header("Zolvan-Token"), kToken);
    EXPECT_TRUE(received[0].header("Authorization"));
  }
}

// Every module must refuse these before sending anything. The answer is counted right after call,
// with no pumping, so the refusal is evaluated within the call itself. 4294967396 is 2^32 + 100,
// and "-2147483649" is one below the smallest 32-bit signed int; both give the out-of-range
// message.
TEST_F(PayModulesTest, ARequestThatCannotBeRightIsAnsweredAtOnceAndNothingIsSent) {
  struct Case {
    const char* info;
    const char* message;
  };
  const Case cases[] = {
      {R"({"event":"BOOKING","remark":"r"})", pay::kMissingSerialNoMessage},
      {R"({"event":"BOOKING","serial_no":null})", pay::kMissingSerialNoMessage},
      {R"({"event":"TOPUP","city_id":1,"amount":4294967396})", pay::kValueOutOfRangeMessage},
      {R"({"event":"TOPUP","city_id":"-2147483649","pc_id":1})", pay::kValueOutOfRangeMessage},
  };
  for (const char* module : {"ZWeChat", "ZAlipay", "ZUnionPay"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(module) + " " + c.info);
      size_t before = answers().size();
      call(module, "initiatePay", std::string(R"({"callbackId":4,"info":)") + c.info + "}");
      ASSERT_EQ(answers().size(), before + 1);
      EXPECT_EQ(answers().back().id, "4");
      EXPECT_EQ(lastAnswer(), sorted(std::string(R"({"code":-2,"msg":")") + c.message + R"("})"));
    }
  }
  // None of the twelve refused calls (three modules by four cases) may have started a kit.
  EXPECT_EQ(starts("ZWeChat") + starts("ZAlipay") + starts("ZUnionPay"), 0u);
  // A request that can be sent afterwards is the only one the API sees.
  call("ZWeChat", "initiatePay", R"({"callbackId":5,"info":{"event":"BOOKING","serial_no":"SN-5"}})");
  ASSERT_TRUE(waitForStarts("ZWeChat", 1));
  auto received = standIn.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, ZWeChat::kOrderPath);
}

// The lowercase "topup" matches neither event, so no URL is built. The API client refuses it
// without sending, and each module answers with its own prepay failure text.
TEST_F(PayModulesTest, AnEventThatIsNeitherTopUpNorOrderFailsAsARequestWithNoURL) {
  struct Case {
    const char* module;
    const char* message;  // the module's prepay failure text
  };
  const Case cases[] = {{"ZWeChat", "访问网络出错"}, {"ZAlipay", "网络访问出错"}, {"ZUnionPay", "访问网络失败"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    size_t before = answers().size();
    call(c.module, "initiatePay", R"({"callbackId":6,"info":{"event":"topup","city_id":1,"amount":5}})");
    ASSERT_TRUE(waitForAnswers(before + 1));
    EXPECT_EQ(lastAnswer(), sorted(std::string(R"({"code":-2,"msg":")") + c.message + R"("})"));
  }
  EXPECT_TRUE(standIn.requests().empty());
  EXPECT_TRUE(trace.contains("api GET refused (bad URL)"));
}

// A non-empty expected answer means the prepay answer ended the payment: the page hears code -2
// and the kit is not started. An empty one means the kit is started and nothing is heard yet. A
// body of "[]" or "[1]", a success flag of 0 with no message, and a sign with no content all fall
// to the module's generic text. An empty or missing tn gives one text; a null chargeNo gives the
// same text as the ZWeChat order with an empty chargeNo.
TEST_F(PayModulesTest, PrepayAnswersThatEndThePayment) {
  const std::string noMessage = R"({"response_status":{"success":0}})";
  struct Case {
    const char* module;
    const char* event;  // "TOPUP" or "BOOKING"
    Answer answer;
    std::string expected;  // "" when the kit is started instead
  };
  const Case cases[] = {
      {"ZWeChat", "BOOKING", Answer::refusal("余额不足"), R"({"code":-2,"msg":"余额不足"})"},
      {"ZWeChat", "TOPUP", Answer::json(200, noMessage), R"({"code":-2,"msg":"访问网络出错"})"},
      {"ZWeChat", "TOPUP", Answer::json(200, "[]"), R"({"code":-2,"msg":"访问网络出错"})"},
      {"ZWeChat", "TOPUP", Answer::serverError(), R"({"code":-2,"msg":"访问网络出错"})"},
      {"ZWeChat", "TOPUP", Answer::wrongContentType(), R"({"code":-2,"msg":"访问网络出错"})"},
      // An order needs its charge number to be found once paid; a top-up does not.
      {"ZWeChat", "BOOKING", Answer::success(R"({"chargeNo":"","signParams":{"appid":"wx"}})"),
       R"({"code":-2,"msg":"缺少支付流水号"})"},
      {"ZWeChat", "TOPUP", Answer::success(R"({"signParams":{"appid":"wx"}})"), ""},
      {"ZAlipay", "TOPUP", Answer::refusal("城市未开通"), R"({"code":-2,"msg":"城市未开通"})"},
      {"ZAlipay", "TOPUP", Answer::json(200, noMessage), R"({"code":-2,"msg":"接口访问出错"})"},
      {"ZAlipay", "BOOKING", Answer::json(200, "[1]"), R"({"code":-2,"msg":"接口访问出错"})"},
      // A signature without the order text it signs.
      {"ZAlipay", "BOOKING", Answer::success(R"({"sign":"c2ln"})"), R"({"code":-2,"msg":"接口访问出错"})"},
      {"ZAlipay", "BOOKING", Answer::closed(), R"({"code":-2,"msg":"网络访问出错"})"},
      // UnionPay's prepay step answers its own text, not the API's message.
      {"ZUnionPay", "TOPUP", Answer::refusal("余额不足"), R"({"code":-2,"msg":"访问网络失败"})"},
      {"ZUnionPay", "BOOKING", Answer::invalidJson(), R"({"code":-2,"msg":"访问网络失败"})"},
      {"ZUnionPay", "BOOKING", Answer::success(R"({"tn":"","chargeNo":"CH-1"})"),
       R"({"code":-2,"msg":"交易流水号获取失败"})"},
      {"ZUnionPay", "BOOKING", Answer::success(R"({"chargeNo":"CH-1"})"), R"({"code":-2,"msg":"交易流水号获取失败"})"},
      {"ZUnionPay", "TOPUP", Answer::success(R"({"tn":"2017","chargeNo":null})"), R"({"code":-2,"msg":"缺少支付流水号"})"},
  };
  // Maps each module to its top-up path (first) and its order path (second), so a case's answer is
  // set on the path its event reaches.
  const std::map<std::string, std::pair<std::string, std::string>> paths = {
      {"ZWeChat", {ZWeChat::kTopUpPath, ZWeChat::kOrderPath}},
      {"ZAlipay", {ZAlipay::kTopUpPath, ZAlipay::kOrderPath}},
      {"ZUnionPay", {ZUnionPay::kTopUpPath, ZUnionPay::kOrderPath}},
  };
  // The canned answer applies to one path, and the counts are taken before the call, so each case
  // is judged only by what it adds.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.event + " " + c.answer.body);
    bool topUp = std::string(c.event) == "TOPUP";
    standIn.setAnswer(topUp ? paths.at(c.module).first : paths.at(c.module).second, c.answer);
    size_t before = answers().size(), startsBefore = starts(c.module);
    call(c.module, "initiatePay",
         topUp ? R"({"callbackId":2,"info":{"event":"TOPUP","city_id":1,"amount":5,"extra_remark":""}})"
               : R"({"callbackId":2,"info":{"event":"BOOKING","serial_no":"SN-9","remark":""}})");
    if (c.expected.empty()) {
      ASSERT_TRUE(waitForStarts(c.module, startsBefore + 1));
      EXPECT_EQ(answers().size(), before);
    } else {
      ASSERT_TRUE(waitForAnswers(before + 1));
      EXPECT_EQ(lastAnswer(), sorted(c.expected));
      EXPECT_EQ(starts(c.module), startsBefore);
    }
    standIn.resetAnswers();
  }
}

// Every row that the outcome tables mark "no answer": the call hears
// nothing, and (at the prepay step) the kit is not started.
TEST_F(PayModulesTest, EveryNoAnswerRowOfTheOutcomeTablesGivesNone) {
  // Builds an Alipay-style return whose whole query is the JSON text, made by pay::queryValue.
  auto jsonReturn = [](const std::string& json) {
    return "customerv2://safepay/?" + pay::queryValue(std::string_view(json));
  };
  struct Case {
    const char* name;
    const char* module;
    std::optional<Answer> prepay;  // the prepay answer; the stand-in's own when absent
    std::string returnURL;         // the kit's result once the payment started; "" for none
  };
  const Case cases[] = {
      {"Alipay prepay accepted without sign", "ZAlipay", Answer::success(R"({"content":"partner=\"1\""})"), ""},
      {"Alipay prepay accepted with neither sign nor content", "ZAlipay", Answer::success(), ""},
      {"UnionPay prepay with no answer body", "ZUnionPay", Answer::json(200, "[]"), ""},
      {"UnionPay prepay with an array for a body", "ZUnionPay", Answer::json(200, R"([{"tn":"1"}])"), ""},
      {"Alipay text memo, another status", "ZAlipay", std::nullopt,
       "customerv2://safepay/?resultStatus=4000&memo=failed&result="},
      {"Alipay dictionary memo, another status", "ZAlipay", std::nullopt,
       jsonReturn(R"({"memo":{"ResultStatus":"4000","resultStatus":"9001"}})")},
      {"Alipay dictionary memo, 6001 under resultStatus only", "ZAlipay", std::nullopt,
       jsonReturn(R"({"memo":{"resultStatus":"6001","memo":"m"}})")},
      {"Alipay result without memo", "ZAlipay", std::nullopt, "customerv2://safepay/?resultStatus=6001"},
      {"UnionPay client, another code", "ZUnionPay", std::nullopt, "UPPZolVan://uppayresult/?code=Success&data=%7B%7D"},
      {"UnionPay client, another letter case", "ZUnionPay", std::nullopt, "UPPZolVan://uppayresult/?code=CANCEL"},
      {"UnionPay client, no code", "ZUnionPay", std::nullopt, "UPPZolVan://uppayresult/?code="},
  };
  // Refused at once by the API: its answer comes back through the same HTTP
  // client after the row's own requests.
  standIn.setAnswer(ZWeChat::kOrderPath, Answer::refusal("sentinel"));
  // The sentinel order call goes after the row's own steps. Its refusal, heard as the only new
  // answer with id "sentinel", shows that the row itself answered nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row is a top-up, so its prepay goes to the top-up path of ZAlipay or of ZUnionPay.
    const char* path = std::string(c.module) == "ZAlipay" ? ZAlipay::kTopUpPath : ZUnionPay::kTopUpPath;
    if (c.prepay) standIn.setAnswer(path, *c.prepay);
    standIn.clearRequests();
    size_t before = answers().size(), startsBefore = starts(c.module);
    call(c.module, "initiatePay", R"({"callbackId":7,"info":{"event":"TOPUP","city_id":1,"amount":5}})");
    ASSERT_TRUE(waitForRequests(path));
    if (!c.returnURL.empty()) {
      ASSERT_TRUE(waitForStarts(c.module, startsBefore + 1));
      EXPECT_TRUE(returnWith(c.returnURL));
    }
    call("ZWeChat", "initiatePay", R"({"callbackId":"sentinel","info":{"event":"BOOKING","serial_no":"S"}})");
    ASSERT_TRUE(waitForAnswers(before + 1));
    auto heard = answers();
    ASSERT_EQ(heard.size(), before + 1);
    EXPECT_EQ(heard.back().id, "sentinel");
    // The kit is started only in the rows that have a return URL; the prepay rows must not start
    // it.
    EXPECT_EQ(starts(c.module), startsBefore + (c.returnURL.empty() ? 0 : 1));
    // Nothing else was asked of the API (no confirmation, no validation).
    EXPECT_EQ(standIn.requests().size(), 2u);
    // resetAnswers also clears the sentinel refusal, so it is set again for the next row.
    standIn.resetAnswers();
    standIn.setAnswer(ZWeChat::kOrderPath, Answer::refusal("sentinel"));
  }
}

// Per module: a return while nothing is pending is ignored; a second call supersedes the first,
// which hears code -2 at once; the cancelled return then answers only the second call, with code
// 0, and a repeat return answers nothing.
TEST_F(PayModulesTest, EachPaymentIsAnsweredByOneReturnOnceAndANewerOneAnswersThePendingOneAtOnce) {
  for (const char* module : {"ZWeChat", "ZAlipay", "ZUnionPay"}) {
    SCOPED_TRACE(module);
    // Answers pile up across the three modules, so every count is taken relative to this module's
    // base.
    size_t base = answers().size(), startsBefore = starts(module);
    // A return while nothing is pending finds nothing to run.
    returnWith(cancelURL(module));
    EXPECT_EQ(answers().size(), base);

    call(module, "initiatePay", R"({"callbackId":11,"info":{"event":"TOPUP","city_id":1,"amount":5}})");
    ASSERT_TRUE(waitForStarts(module, startsBefore + 1));
    call(module, "initiatePay", R"({"callbackId":12,"info":{"event":"TOPUP","city_id":1,"amount":6}})");
    ASSERT_TRUE(waitForStarts(module, startsBefore + 2));
    // The first call hears at once that it was superseded.
    ASSERT_EQ(answers().size(), base + 1);
    EXPECT_EQ(answers().back().id, "11");
    EXPECT_EQ(lastAnswer(), sorted(R"({"code":-2,"msg":"支付已被新的支付取代"})"));

    // The return answers the second call only, and only once.
    EXPECT_TRUE(returnWith(cancelURL(module)));
    ASSERT_EQ(answers().size(), base + 2);
    EXPECT_EQ(answers().back().id, "12");
    EXPECT_EQ(apptest::intOf(answers().back().dict(), "code"), 0);
    returnWith(cancelURL(module));
    EXPECT_EQ(answers().size(), base + 2);
  }
}

// Each refuse step breaks only its own module's kit: one setting, or the key window. It is not
// undone, which does not touch the later modules.
TEST_F(PayModulesTest, AKitThatRefusesThePaymentAnswersAtOnceAndLeavesNothingPending) {
  struct Case {
    const char* module;
    std::function<void()> refuse;  // makes the simulated kit refuse the start
    const char* message;
  };
  const Case cases[] = {
      {"ZWeChat", [] { ns::Settings::shared().setOverrideForTesting("kit.wechat.installed", ns::boolean(false)); },
       ZWeChat::kKitRefusedMessage},
      {"ZAlipay", [] { ns::Settings::shared().setOverrideForTesting("alipay.scheme", ns::str("")); },
       ZAlipay::kKitRefusedMessage},
      // Nothing to present the UnionPay client from.
      {"ZUnionPay", [] { ui::Application::shared()->setKeyWindow(nullptr); }, ZUnionPay::kKitRefusedMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    c.refuse();
    size_t before = answers().size();
    call(c.module, "initiatePay", R"({"callbackId":3,"info":{"event":"BOOKING","serial_no":"SN-1"}})");
    ASSERT_TRUE(waitForAnswers(before + 1));
    // The kit still records the attempt it refused; each kit is used once here, so the count is
    // exactly 1.
    EXPECT_EQ(starts(c.module), 1u);
    EXPECT_EQ(lastAnswer(), sorted(std::string(R"({"code":-2,"msg":")") + c.message + R"("})"));
    // A cancel return after the refusal hears nothing, which shows the refused payment was not
    // left pending.
    returnWith(cancelURL(c.module));
    EXPECT_EQ(answers().size(), before + 1);
  }
  // The trace gives each kit's refusal reason.
  EXPECT_TRUE(trace.contains("kit wechat pay request refused (WeChat not installed)"));
  EXPECT_TRUE(trace.contains("kit alipay pay order refused (no return scheme)"));
  EXPECT_TRUE(trace.contains("kit unionpay start payment refused (no view controller)"));
}

// Calls without a callbackId still prepay, start the kit, and on return make their follow-up
// requests, yet the page hears none of them.
TEST_F(PayModulesTest, ACallWithoutCallbackIdRunsEveryStepAndHearsNothing) {
  call("ZWeChat", "initiatePay", R"({"info":{"event":"BOOKING","serial_no":"SN-1"}})");
  call("ZAlipay", "initiatePay", R"({"info":{"event":"BOOKING","serial_no":"SN-1"}})");
  call("ZUnionPay", "initiatePay", R"({"info":{"event":"BOOKING","serial_no":"SN-1"}})");
  // Refused for its missing serial_no; with no callbackId that refusal is unheard as well.
  call("ZWeChat", "initiatePay", R"({"info":{"event":"BOOKING"}})");  // refused: unheard as well
  ASSERT_TRUE(waitForStarts("ZWeChat", 1) && waitForStarts("ZAlipay", 1) && waitForStarts("ZUnionPay", 1));
  returnWith(wechatAppId() + "://pay/?ret=0");
  returnWith("customerv2://safepay/?resultStatus=9000&memo=&result=ok");
  returnWith("UPPZolVan://uppayresult/?code=success&data=%7B%22sign%22%3A%22s%22%7D");
  // Each success return leads to its module's follow-up request: a look-up for ZWeChat and
  // ZUnionPay, a confirmation for ZAlipay.
  ASSERT_TRUE(waitForRequests(ZWeChat::kLookUpPath));
  ASSERT_TRUE(waitForRequests(ZAlipay::kConfirmPath));
  ASSERT_TRUE(waitForRequests(ZUnionPay::kLookUpPath));
  // A payment with a callback id made afterwards needs several round trips
  // through the same HTTP worker: by its answer the others have come back.
  call("ZAlipay", "initiatePay", R"({"callbackId":9,"info":{"event":"TOPUP","city_id":1,"amount":5}})");
  // The earlier ZAlipay payment counts as one start, so this payment is the second.
  ASSERT_TRUE(waitForStarts("ZAlipay", 2));
  returnWith("customerv2://safepay/?resultStatus=9000&memo=&result=ok");
  ASSERT_TRUE(waitForAnswers(1));
  auto heard = answers();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].id, "9");
  // The UnionPay success return led to exactly one validation request.
  EXPECT_EQ(standIn.requestsTo(ZUnionPay::kValidatePath).size(), 1u);
}

TEST_F(PayModulesTest, NothingOfThePaymentReachesTheTrace) {
  call("ZAlipay", "initiatePay", R"({"callbackId":1,"info":{"event":"BOOKING","serial_no":"SN-SECRET-1"}})");
  call("ZWeChat", "initiatePay", R"({"callbackId":2,"info":{"event":"BOOKING","serial_no":"SN-SECRET-2"}})");
  ASSERT_TRUE(waitForStarts("ZAlipay", 1) && waitForStarts("ZWeChat", 1));
  returnWith("customerv2://safepay/?resultStatus=9000&memo=&result=RESULT-SECRET");
  returnWith(wechatAppId() + "://pay/?ret=0");
  ASSERT_TRUE(waitForAnswers(2));
  for (const auto& line : trace.lines()) {
    for (const char* secret : {"SN-SECRET", "RESULT-SECRET", "c3SaiiDbtS1hg0cwsuQ3yPQz", "C30EF93245D37038B2BEA0268661E883",
                               "wx201707011200000000000000000000", kToken, kChargeNo, "ZV20170701001"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // The trace still records the answer's code and message.
  EXPECT_TRUE(trace.contains("pay answer code 1 支付完成"));
}

}  // namespace
}  // namespace paytest
