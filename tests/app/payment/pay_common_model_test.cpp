// The pending-payment registry: the three kit slots, the order of storing
// and starting, the WeChat pay request and its charge number.
#include "app/payment/PayCommonModel.h"

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "platform/foundation/user_defaults.h"

namespace {

using apptest::RecordingAlipayKit;
using apptest::RecordingUnionPayKit;
using apptest::RecordingWeChatKit;

class PayCommonModelTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& k = kits::Kits::shared();
    k.setWechat(wechat);
    k.setAlipay(alipay);
    k.setUnionpay(unionpay);
    model = PayCommonModel::defaultManager();
    model->setFinishPayBlock(nullptr);
    model->setGetPayResponse(nullptr);
    model->setPpayResultBlock(nullptr);
  }
  void TearDown() override { kits::Kits::shared().useSimulated(); }

  apptest::TempHome home;
  std::shared_ptr<RecordingWeChatKit> wechat = std::make_shared<RecordingWeChatKit>();
  std::shared_ptr<RecordingAlipayKit> alipay = std::make_shared<RecordingAlipayKit>();
  std::shared_ptr<RecordingUnionPayKit> unionpay = std::make_shared<RecordingUnionPayKit>();
  rt::Ref<PayCommonModel> model;
};

rt::Ref<ns::Dictionary> prepayAnswer(std::string_view json) { return ns::as<ns::Dictionary>(ns::JSON::parse(json)); }

TEST_F(PayCommonModelTest, SharedInstanceIsMadeOnceAndFoundByName) {
  EXPECT_EQ(PayCommonModel::defaultManager(), model);
  rt::Value byName = rt::send(PayCommonModel::classObject().self(), "defaultManager");
  EXPECT_EQ(std::get<rt::Id>(byName), model);
}

TEST_F(PayCommonModelTest, AlipayStoresTheHandlerFirstAndGivesTheKitTheSameHandler) {
  bool storedBeforeStart = false;
  alipay->onStart = [&] { storedBeforeStart = static_cast<bool>(model->finishPayBlock()); };
  std::vector<std::string> heard;
  PayCommonModel::payWithOrderString("partner=\"1\"&sign=\"x\"", "customerv2",
                                     [&](const rt::Ref<ns::Dictionary>& r) { heard.push_back(ns::describe(r->objectForKey("resultStatus"))); });
  ASSERT_EQ(alipay->pays.size(), 1u);
  EXPECT_TRUE(storedBeforeStart);
  EXPECT_EQ(alipay->pays[0].order, "partner=\"1\"&sign=\"x\"");
  EXPECT_EQ(alipay->pays[0].scheme, "customerv2");
  // The kit's own completion and the stored slot run the same handler.
  alipay->pays[0].callback(ns::dict({{"resultStatus", ns::str("9000")}}));
  model->finishPayBlock()(ns::dict({{"resultStatus", ns::str("6001")}}));
  EXPECT_EQ(heard, (std::vector<std::string>{"9000", "6001"}));
}

TEST_F(PayCommonModelTest, UnionPayStoresTheHandlerFirstAndStartsWithTheGivenValues) {
  bool storedBeforeStart = false;
  unionpay->onStart = [&] { storedBeforeStart = static_cast<bool>(model->ppayResultBlock()); };
  auto controller = ns::str("root view controller stand-in");
  std::string heard;
  PayCommonModel::uppayWithOrderString("201612345678", "UPPZolVan", "00", controller,
                                       [&](const std::string& code, const rt::Ref<ns::Dictionary>& data) {
                                         heard = code + (data ? " data" : " nil");
                                       });
  ASSERT_EQ(unionpay->starts.size(), 1u);
  EXPECT_TRUE(storedBeforeStart);
  EXPECT_EQ(unionpay->starts[0].tn, "201612345678");
  EXPECT_EQ(unionpay->starts[0].scheme, "UPPZolVan");
  EXPECT_EQ(unionpay->starts[0].mode, "00");
  EXPECT_EQ(unionpay->starts[0].viewController, controller);
  model->ppayResultBlock()("cancel", nullptr);
  EXPECT_EQ(heard, "cancel nil");
}

TEST_F(PayCommonModelTest, WeChatRequestComesFromSignParamsAndTheChargeNumberIsStoredBeforeSending) {
  struct Case {
    const char* answer;
    kits::WeChatPayRequest expected;
    std::optional<std::string> storedChargeNo;
  };
  const Case cases[] = {
      {R"({"chargeNo":"C-100","signParams":{"appid":"wx5c39cc411a2d545c","partnerid":"1230000109",
          "prepayid":"wx201410272009395522657a690389285100","noncestr":"5K8264ILTKCH16CQ2502SI8ZNMTM67VS",
          "timestamp":"1414561699","package":"Sign=WXPay","sign":"C380BEC2BFD727A4B6845133519F3AD6"}})",
       {"wx5c39cc411a2d545c", "1230000109", "wx201410272009395522657a690389285100", "5K8264ILTKCH16CQ2502SI8ZNMTM67VS",
        1414561699u, "Sign=WXPay", "C380BEC2BFD727A4B6845133519F3AD6"},
       "C-100"},
      // A numeric time stamp reads as the same integer; a missing field is empty.
      {R"({"chargeNo":"C-101","signParams":{"appid":"wx1","timestamp":1414561700}})",
       {"wx1", "", "", "", 1414561700u, "", ""}, "C-101"},
      // No signParams: an empty request still goes to the kit.
      {R"({"chargeNo":"C-102"})", {}, "C-102"},
      // No charge number (or the null object): the key goes.
      {R"({"signParams":{"appid":"wx2"}})", {"wx2", "", "", "", 0u, "", ""}, std::nullopt},
      {R"({"chargeNo":null,"signParams":{}})", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto defaults = ns::UserDefaults::standard();
    defaults->setObject(ns::str("C-OLD"), kWeChatPayChargeNoDefaultsKey);
    wechat->payRequests.clear();
    std::optional<std::string> storedAtSend;
    bool handlerAtSend = false;
    wechat->onStart = [&] {
      storedAtSend = ns::textOf(ns::UserDefaults::standard()->objectForKey(kWeChatPayChargeNoDefaultsKey));
      handlerAtSend = static_cast<bool>(model->getPayResponse());
    };
    model->payWithOrderString(prepayAnswer(c.answer), [](const rt::Ref<ns::Dictionary>&) {});
    ASSERT_EQ(wechat->payRequests.size(), 1u);
    const auto& r = wechat->payRequests[0];
    EXPECT_EQ(r.openID, c.expected.openID);
    EXPECT_EQ(r.partnerId, c.expected.partnerId);
    EXPECT_EQ(r.prepayId, c.expected.prepayId);
    EXPECT_EQ(r.nonceStr, c.expected.nonceStr);
    EXPECT_EQ(r.timeStamp, c.expected.timeStamp);
    EXPECT_EQ(r.package, c.expected.package);
    EXPECT_EQ(r.sign, c.expected.sign);
    EXPECT_TRUE(handlerAtSend);
    EXPECT_EQ(storedAtSend, c.storedChargeNo);
    // Written through: a new start of the process reads the same value.
    ns::UserDefaults::resetStandardForTesting();
    EXPECT_EQ(ns::textOf(ns::UserDefaults::standard()->objectForKey(kWeChatPayChargeNoDefaultsKey)), c.storedChargeNo);
  }
}

TEST_F(PayCommonModelTest, ANewPaymentReplacesOnlyItsKitsHandlerWhichStaysAfterRunning) {
  std::vector<std::string> heard;
  auto wechatHandler = [&](const char* name) {
    return [&heard, name](const rt::Ref<ns::Dictionary>& r) { heard.push_back(name + ns::describe(r->objectForKey("flag"))); };
  };
  model->payWithOrderString(prepayAnswer(R"({"chargeNo":"C-1"})"), wechatHandler("first "));
  PayCommonModel::payWithOrderString("order", "customerv2", [&](const rt::Ref<ns::Dictionary>&) { heard.push_back("alipay"); });
  model->payWithOrderString(prepayAnswer(R"({"chargeNo":"C-2"})"), wechatHandler("second "));

  // The first payment's return runs the second payment's handler, twice
  // when it returns twice; the Alipay slot is untouched.
  model->getPayResponse()(ns::dict({{"flag", ns::str("0")}}));
  model->getPayResponse()(ns::dict({{"flag", ns::str("-2")}}));
  model->finishPayBlock()(ns::Dictionary::make());
  EXPECT_EQ(heard, (std::vector<std::string>{"second 0", "second -2", "alipay"}));
  EXPECT_FALSE(model->ppayResultBlock());
}

}  // namespace
