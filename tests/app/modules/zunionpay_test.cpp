// The UnionPay module: the client started from the root view controller,
// its result codes, and the validation and order look-up that come before
// every paid answer.
#include "app/modules/ZUnionPay.h"

#include <gtest/gtest.h>

#include "pay_module_support.h"

namespace paytest {
namespace {

using support::Answer;

// A success return whose data parameter is percent-encoded JSON with a "sign" and a "data" field;
// the first loop below expects exactly these two fields to reach the validation as form fields.
constexpr const char* kSuccessWithData =
    "UPPZolVan://uppayresult/?code=success&data=%7B%22sign%22%3A%22c2ln%22%2C%22data%22%3A%22pay_result%3Dsuccess%22%7D";

// Drives ZUnionPay the way the app does: initiatePay through call(), then the client's return URL
// through returnWith(), with standIn answering the API requests.
class ZUnionPayTest : public PayModuleTest {
 protected:
  // Starts a payment and waits until the kit has recorded one more start. ASSERT_TRUE inside a
  // void helper only leaves the helper, so a test that calls pay() goes on after a failed wait.
  void pay(const char* event) {
    // Counting from the present size lets one test pay several times, as the case loops below do.
    size_t before = unionpay->starts.size();
    // Any event other than exactly "TOPUP" is sent with the BOOKING info.
    std::string info = std::string(event) == "TOPUP" ? R"({"event":"TOPUP","city_id":1,"amount":5})"
                                                     : R"({"event":"BOOKING","serial_no":"SN-1"})";
    call("ZUnionPay", "initiatePay", R"({"callbackId":1,"info":)" + info + "}");
    ASSERT_TRUE(apptest::pump([&] { return unionpay->starts.size() > before; }, 10000));
  }
  // The paths of the API requests received, in order.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : standIn.requests()) out.push_back(r.path);
    return out;
  }
};

TEST_F(ZUnionPayTest, TheClientStartsFromTheRootViewControllerWithTheTransactionNumber) {
  pay("BOOKING");
  // The first start of this test; the fixture gives each test its own list of starts.
  const auto& start = unionpay->starts[0];
  EXPECT_EQ(start.tn, "201707011200000000001");
  EXPECT_EQ(start.scheme, "UPPZolVan");
  EXPECT_EQ(start.mode, "00");
  EXPECT_EQ(start.viewController, root);
  EXPECT_TRUE(trace.contains("kit unionpay start payment (mode 00, returns to UPPZolVan)"));
}

// A success with data is answered only once both requests are done. Only BOOKING adds the order's
// fields from the look-up; TOPUP is answered with code and message alone.
TEST_F(ZUnionPayTest, APaymentIsAnsweredOnlyAfterTheValidationAndTheLookUp) {
  struct Case {
    const char* event;
    const char* expected;
  };
  const Case cases[] = {
      {"TOPUP", R"({"code":1,"msg":"支付完成"})"},
      {"BOOKING", R"({"code":1,"msg":"支付完成","order_id":1001,"order_no":"ZV20170701001"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    pay(c.event);
    // Drops the requests made while starting the payment, so that paths() lists only what the
    // return caused.
    standIn.clearRequests();
    size_t before = answers().size();
    EXPECT_TRUE(returnWith(kSuccessWithData));
    // The answer comes later from the run loop, so the test waits for one more answer instead of
    // reading it at once.
    ASSERT_TRUE(waitForAnswers(before + 1));
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    // The order is fixed: the look-up is made only after the validation is accepted.
    EXPECT_EQ(paths(), (std::vector<std::string>{ZUnionPay::kValidatePath, ZUnionPay::kLookUpPath}));
    auto requests = standIn.requests();
    // The validation hands the client's data on as the form, without token.
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(formOf(requests[0].body),
              (std::map<std::string, std::string>{{"data", "pay_result=success"}, {"sign", "c2ln"}}));
    EXPECT_FALSE(requests[0].header("Zolvan-Token"));
    // The look-up asks for the prepay answer's charge number, with token.
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, std::string(ZUnionPay::kLookUpPath) + "?chargeNo=" + kChargeNo);
    EXPECT_EQ(requests[1].header("Zolvan-Token"), kToken);
  }
}

// Results the client decides alone: "success" without data cannot be validated and gives -2,
// "fail" gives -1, and "cancel" gives 0 even with data. None of them contacts the server.
TEST_F(ZUnionPayTest, TheClientsResultCodes) {
  struct Case {
    std::string url;
    const char* expected;
  };
  const Case cases[] = {
      {"UPPZolVan://uppayresult/?code=success", R"({"code":-2,"msg":"银联签名颁发失败"})"},
      {"UPPZolVan://uppayresult/?code=fail", R"({"code":-1,"msg":"银联交易失败"})"},
      {"UPPZolVan://uppayresult/?code=cancel&data=%7B%7D", R"({"code":0,"msg":"银联交易取消"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    pay("TOPUP");
    standIn.clearRequests();
    size_t before = answers().size();
    EXPECT_TRUE(returnWith(c.url));
    // No wait here: the answer must already exist when returnWith() returns.
    ASSERT_EQ(answers().size(), before + 1);  // at once
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    EXPECT_TRUE(standIn.requests().empty());
  }
}

// For each case both answers are set before pay(), so they are in place when the return arrives. A
// validation that is not accepted ends the payment before the look-up, which is why those cases
// expect only the validation path. A success flag given as the text "0" counts as not accepted,
// and with no message the module falls back to its own network message. The last case expects
// order_id 2147483648, one past the largest 32-bit signed value, to come through intact and a
// missing order_no to be answered as "".
TEST_F(ZUnionPayTest, ValidationAndLookUpOutcomes) {
  struct Case {
    const char* event;
    Answer validation, lookUp;
    std::vector<std::string> paths;
    std::string expected;
  };
  const std::vector<std::string> both = {ZUnionPay::kValidatePath, ZUnionPay::kLookUpPath};
  const std::vector<std::string> validationOnly = {ZUnionPay::kValidatePath};
  const Case cases[] = {
      {"TOPUP", Answer::refusal("签名错误"), Answer::success(), validationOnly, R"({"code":-2,"msg":"签名错误"})"},
      {"TOPUP", Answer::json(200, R"({"response_status":{"success":"0"}})"), Answer::success(), validationOnly,
       R"({"code":-2,"msg":"网络访问失败"})"},
      {"BOOKING", Answer::serverError(), Answer::success(), validationOnly, R"({"code":-2,"msg":"网络访问失败"})"},
      {"BOOKING", Answer::success(), Answer::refusal("订单不存在"), both, R"({"code":-2,"msg":"订单不存在"})"},
      {"TOPUP", Answer::success(), Answer::closed(), both, R"({"code":-2,"msg":"网络访问失败"})"},
      {"BOOKING", Answer::success(), Answer::success(R"({"order_id":2147483648})"), both,
       R"({"code":1,"msg":"支付完成","order_id":2147483648,"order_no":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " + c.validation.body + " " + c.lookUp.body);
    standIn.setAnswer(ZUnionPay::kValidatePath, c.validation);
    standIn.setAnswer(ZUnionPay::kLookUpPath, c.lookUp);
    pay(c.event);
    standIn.clearRequests();
    size_t before = answers().size();
    // The return value is not checked here; the answer is what is compared.
    returnWith(kSuccessWithData);
    ASSERT_TRUE(waitForAnswers(before + 1));
    EXPECT_EQ(lastAnswer(), sorted(c.expected));
    EXPECT_EQ(paths(), c.paths);
  }
}

}  // namespace
}  // namespace paytest
