// The Alipay module: the order text handed to the kit, the kit's result in
// both its shapes, the confirmation form and its answers.
#include "app/modules/ZAlipay.h"

#include <gtest/gtest.h>

#include "app/payment/PayRequest.h"
#include "pay_module_support.h"

namespace paytest {
namespace {

using support::Answer;

// Builds on PayModuleTest: pay() starts a payment through the bridge and blocks until the fake kit
// has recorded one more pay call.
class ZAlipayTest : public PayModuleTest {
 protected:
  // Counts the kit's pays first, so the helper works when called again and again within one test,
  // as the loops below do.
  void pay(const char* event) {
    size_t before = alipay->pays.size();
    // Any event other than "TOPUP" gets the booking info, whose remark is empty.
    std::string info = std::string(event) == "TOPUP" ? R"({"event":"TOPUP","city_id":1,"amount":5})"
                                                     : R"({"event":"BOOKING","serial_no":"SN-1","remark":""})";
    // The info text is spliced in unquoted, giving {"callbackId":1,"info":{...}} with info as a
    // nested object.
    call("ZAlipay", "initiatePay", R"({"callbackId":1,"info":)" + info + "}");
    ASSERT_TRUE(apptest::pump([&] { return alipay->pays.size() > before; }, 10000));
  }
  // A return URL carrying the kit's result as a JSON object.
  static std::string jsonReturn(const std::string& json) {
    // The encoded JSON is the whole query, with no key before it, unlike the text memo's key=value
    // pairs.
    return "customerv2://safepay/?" + ::pay::queryValue(std::string_view(json));
  }
};

// The order text is the API's "content" unchanged, then &sign="..." with the signature copied as
// is (a+b/c== is not percent-encoded), then &sign_type="RSA".
TEST_F(ZAlipayTest, TheKitPaysTheOrderTextAsTheApiSentItWithTheSignatureAppended) {
  standIn.setAnswer(ZAlipay::kOrderPath,
                    Answer::success(R"({"content":"partner=\"2088\"&subject=\"上门 保洁\"&total_fee=\"0.01\"",)"
                                    R"("sign":"a+b/c=="})"));
  pay("BOOKING");
  EXPECT_EQ(alipay->pays[0].order,
            "partner=\"2088\"&subject=\"上门 保洁\"&total_fee=\"0.01\"&sign=\"a+b/c==\"&sign_type=\"RSA\"");
  // The scheme the kit returns to is the app's own URL scheme, the same one the return URLs below
  // use.
  EXPECT_EQ(alipay->pays[0].scheme, "customerv2");
  EXPECT_TRUE(trace.contains("kit alipay pay order (returns to customerv2)"));
  // Starting the payment alone never answers the page; the answer waits for the kit's return.
  EXPECT_TRUE(answers().empty());
}

TEST_F(ZAlipayTest, EveryShapeOfTheKitsResult) {
  struct Case {
    std::string url;
    // A confirmation is POSTed with this "m_result" ("" when none is);
    // with the user's token when `token`.
    std::string confirmation;
    // When true, the confirmation must carry the Zolvan-Token header with kToken; otherwise the
    // header must be absent.
    bool token;
    const char* expected;
  };
  // Text memos carry the status, memo and result as query keys, and the confirmation text writes
  // each as key={value} joined by ';'. For example, result=ok%26more is decoded to "ok&more" and
  // kept raw in the text. A 6001 status is answered at once with code 0 and sends no confirmation.
  // For dictionary memos, the fourth case is paid through the lowercase key while the text's
  // ResultStatus slot stays empty. The sixth case is paid although ResultStatus is 8000, and the
  // text still takes 8000. A numeric 6001 gets a different cancel message from the text memo's
  // 6001.
  const Case cases[] = {
      // Text memo.
      {"customerv2://safepay/?resultStatus=9000&memo=&result=ok%26more", "resultStatus={9000};memo={};result={ok&more}",
       true, R"({"code":1,"msg":"支付完成"})"},
      {"customerv2://safepay/?resultStatus=6001&memo=%E7%94%A8%E6%88%B7%E5%8F%96%E6%B6%88&result=", "", false,
       R"({"code":0,"msg":"取消支付宝支付"})"},
      // Dictionary memo: paid under either key; the text takes its status
      // from "ResultStatus" only.
      {jsonReturn(R"({"memo":{"ResultStatus":"9000","memo":"paid","result":"r=1"}})"),
       "ResultStatus={9000};memo={paid};result={r=1}", false, R"({"code":1,"msg":"支付完成"})"},
      {jsonReturn(R"({"memo":{"resultStatus":"9000","result":"r"}})"), "ResultStatus={};memo={};result={r}", false,
       R"({"code":1,"msg":"支付完成"})"},
      {jsonReturn(R"({"memo":{"ResultStatus":6001}})"), "", false, R"({"code":0,"msg":"已取消支付宝钱包支付"})"},
      {jsonReturn(R"({"memo":{"ResultStatus":"8000","resultStatus":"9000"}})"),
       "ResultStatus={8000};memo={};result={}", false, R"({"code":1,"msg":"支付完成"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    pay("TOPUP");
    standIn.clearRequests();
    size_t before = answers().size();
    EXPECT_TRUE(returnWith(c.url));
    if (c.confirmation.empty()) {
      // Without a confirmation the answer is already there when returnWith comes back, so no
      // waiting is done.
      ASSERT_EQ(answers().size(), before + 1);  // at once
      EXPECT_EQ(lastAnswer(), sorted(c.expected));
      // The handler ran: a second return finds nothing.
      returnWith(c.url);
      EXPECT_EQ(answers().size(), before + 1);
      continue;
    }
    // With a confirmation, the answer only comes after the POST completes, so it is pumped for.
    ASSERT_TRUE(waitForAnswers(before + 1));
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    auto posts = standIn.requestsTo(ZAlipay::kConfirmPath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form has exactly two fields; pay_type is "0" because every case here is a TOPUP.
    EXPECT_EQ(formOf(posts[0].body), (std::map<std::string, std::string>{{"m_result", c.confirmation}, {"pay_type", "0"}}));
    EXPECT_EQ(posts[0].header("Zolvan-Token"), c.token ? std::optional<std::string>(kToken) : std::nullopt);
  }
}

// pay_type is "1" for BOOKING and "0" for TOPUP. A paid BOOKING answer adds order_id and order_no
// from the API reply, defaulting to 0 and "" when the reply lacks them. A TOPUP answer ignores
// them. A refusal's message is passed through with code -2. A non-success body or a server error
// gives "支付宝回调出错" after a text memo, but "网络访问出错" after a dictionary memo. A wrong content type
// also gives "网络访问出错".
TEST_F(ZAlipayTest, ConfirmationOutcomes) {
  const std::string textMemo = "customerv2://safepay/?resultStatus=9000&memo=&result=ok";
  const std::string dictionaryMemo = jsonReturn(R"({"memo":{"ResultStatus":"9000"}})");
  struct Case {
    const char* event;
    std::string url;
    Answer answer;
    std::string payType;
    std::string expected;
  };
  const Case cases[] = {
      {"BOOKING", textMemo, Answer::success(R"({"order_id":1001,"order_no":"ZV-1"})"), "1",
       R"({"code":1,"msg":"支付完成","order_id":1001,"order_no":"ZV-1"})"},
      {"BOOKING", dictionaryMemo, Answer::success(), "1", R"({"code":1,"msg":"支付完成","order_id":0,"order_no":""})"},
      {"TOPUP", textMemo, Answer::success(R"({"order_id":1001})"), "0", R"({"code":1,"msg":"支付完成"})"},
      {"TOPUP", textMemo, Answer::refusal("验签失败"), "0", R"({"code":-2,"msg":"验签失败"})"},
      {"BOOKING", dictionaryMemo, Answer::refusal("验签失败"), "1", R"({"code":-2,"msg":"验签失败"})"},
      {"TOPUP", textMemo, Answer::json(200, R"({"response_status":{"success":0}})"), "0",
       R"({"code":-2,"msg":"支付宝回调出错"})"},
      {"TOPUP", textMemo, Answer::serverError(), "0", R"({"code":-2,"msg":"支付宝回调出错"})"},
      {"TOPUP", dictionaryMemo, Answer::serverError(), "0", R"({"code":-2,"msg":"网络访问出错"})"},
      {"BOOKING", dictionaryMemo, Answer::wrongContentType(), "1", R"({"code":-2,"msg":"网络访问出错"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " + c.url + " " + c.answer.body);
    // The answer is set before pay() so the confirmation of this very case meets it.
    standIn.setAnswer(ZAlipay::kConfirmPath, c.answer);
    pay(c.event);
    standIn.clearRequests();
    size_t before = answers().size();
    returnWith(c.url);
    ASSERT_TRUE(waitForAnswers(before + 1));
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    auto posts = standIn.requestsTo(ZAlipay::kConfirmPath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(formOf(posts[0].body)["pay_type"], c.payType);
  }
}

// Type 1 names and reads only "ResultStatus", while type 0 names and reads only "resultStatus". So
// {"resultStatus":"9000"} at type 1 gives ResultStatus={}. A null or missing value becomes {}, a
// number such as 9000 is written as "9000", and '&' stays raw. A null dictionary gives "".
TEST_F(ZAlipayTest, TheConfirmationTextOfEachShape) {
  struct Case {
    const char* json;
    int64_t type;
    const char* text;
  };
  const Case cases[] = {
      {R"({"resultStatus":"9000","memo":"m","result":"r"})", 0, "resultStatus={9000};memo={m};result={r}"},
      {R"({"ResultStatus":"9000","memo":"m","result":"r"})", 1, "ResultStatus={9000};memo={m};result={r}"},
      {R"({"resultStatus":"9000"})", 1, "ResultStatus={};memo={};result={}"},
      {R"({"ResultStatus":"9000","resultStatus":"6001"})", 1, "ResultStatus={9000};memo={};result={}"},
      {R"({"ResultStatus":"9000"})", 0, "resultStatus={};memo={};result={}"},
      {R"({"resultStatus":null,"memo":9000,"result":"a&b"})", 0, "resultStatus={};memo={9000};result={a&b}"},
      {"{}", 0, "resultStatus={};memo={};result={}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZAlipay::pinJieStringWithDictionary(ns::as<ns::Dictionary>(ns::JSON::parse(c.json)), c.type), c.text)
        << c.json << " type " << c.type;
  }
  EXPECT_EQ(ZAlipay::pinJieStringWithDictionary(nullptr, 0), "");
}

}  // namespace
}  // namespace paytest
