// The pending-payment registry: the three kit slots, the order of storing
// and starting, the WeChat pay request and its charge number.
#include "app/payment/PayCommonModel.h"

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/fake_kits.h"

namespace {

// The fixture installs fake kits, whose starts are recorded and whose answers a test can set. It
// takes the shared model and empties its three handler slots first, because the model is one
// instance for every test.
class PayCommonModelTest : public testing::Test {
 protected:
  void SetUp() override {
    fakes = kits::FakeKits::install();
    model = PayCommonModel::defaultManager();
    model->setFinishPayBlock(nullptr);
    model->setGetPayResponse(nullptr);
    model->setPpayResultBlock(nullptr);
  }
  // Putting the simulated kits back keeps the fakes installed here from reaching later tests in
  // the same binary.
  void TearDown() override { kits::Kits::shared().useSimulated(); }

  // Each test gets empty user defaults, so charge numbers written here do not carry over between
  // tests.
  apptest::TempHome home;
  kits::FakeKits fakes;
  rt::Ref<PayCommonModel> model;
};

// Parses a prepay answer; JSON that is not an object gives a null dictionary.
rt::Ref<ns::Dictionary> prepayAnswer(std::string_view json) { return ns::as<ns::Dictionary>(ns::JSON::parse(json)); }

// The static accessor and a runtime send by class name must reach the same object, so code that
// looks the class up by name shares the same slots.
TEST_F(PayCommonModelTest, SharedInstanceIsMadeOnceAndFoundByName) {
  EXPECT_EQ(PayCommonModel::defaultManager(), model);
  rt::Value byName = rt::send(PayCommonModel::classObject().self(), "defaultManager");
  EXPECT_EQ(std::get<rt::Id>(byName), model);
}

TEST_F(PayCommonModelTest, AlipayStoresTheHandlerFirstAndItsCompletionRunsItOnce) {
  bool storedBeforeStart = false;
  // onPay runs when the fake receives the start, so it records whether the handler was already in
  // its slot at that moment.
  fakes.alipay->onPay = [&] { storedBeforeStart = static_cast<bool>(model->finishPayBlock()); };
  std::vector<std::string> heard;
  EXPECT_TRUE(PayCommonModel::payWithOrderString("partner=\"1\"&sign=\"x\"", "customerv2",
                                                 [&](const rt::Ref<ns::Dictionary>& r) {
                                                   heard.push_back(ns::describe(r->objectForKey("resultStatus")));
                                                 }));
  ASSERT_EQ(fakes.alipay->pays.size(), 1u);
  EXPECT_TRUE(storedBeforeStart);
  EXPECT_EQ(fakes.alipay->pays[0].order, "partner=\"1\"&sign=\"x\"");
  EXPECT_EQ(fakes.alipay->pays[0].scheme, "customerv2");
  // The kit's own completion takes the handler out of its slot: a return
  // URL after it (or a second completion) finds nothing to run.
  fakes.alipay->pays[0].callback(ns::dict({{"resultStatus", ns::str("9000")}}));
  // The first completion has emptied the slot.
  EXPECT_FALSE(model->finishPayBlock());
  // A second completion, here with 6001, must add nothing, so heard keeps only 9000.
  fakes.alipay->pays[0].callback(ns::dict({{"resultStatus", ns::str("6001")}}));
  EXPECT_EQ(heard, (std::vector<std::string>{"9000"}));

  // A completion of a payment whose slot went to a newer one runs nothing.
  PayCommonModel::payWithOrderString("first", "customerv2", [&](const auto&) { heard.push_back("first"); });
  PayCommonModel::payWithOrderString("second", "customerv2", [&](const auto&) { heard.push_back("second"); });
  // pays[1] belongs to "first", whose slot now holds "second". Its completion must run nothing and
  // must leave the slot filled, as checked next.
  fakes.alipay->pays[1].callback(ns::Dictionary::make());
  EXPECT_TRUE(model->finishPayBlock());
  // pays[2] is the current payment, so its completion runs "second".
  fakes.alipay->pays[2].callback(ns::Dictionary::make());
  EXPECT_EQ(heard, (std::vector<std::string>{"9000", "second"}));
}

// UnionPay follows the same order: the handler is stored before the start, and the kit receives
// tn, scheme, mode and controller as given.
TEST_F(PayCommonModelTest, UnionPayStoresTheHandlerFirstAndStartsWithTheGivenValues) {
  bool storedBeforeStart = false;
  fakes.unionpay->onStart = [&] { storedBeforeStart = static_cast<bool>(model->ppayResultBlock()); };
  auto controller = ns::str("root view controller stand-in");
  std::string heard;
  PayCommonModel::uppayWithOrderString("201612345678", "UPPZolVan", "00", controller,
                                       [&](const std::string& code, const rt::Ref<ns::Dictionary>& data) {
                                         heard = code + (data ? " data" : " nil");
                                       });
  ASSERT_EQ(fakes.unionpay->starts.size(), 1u);
  EXPECT_TRUE(storedBeforeStart);
  EXPECT_EQ(fakes.unionpay->starts[0].transactionNumber, "201612345678");
  EXPECT_EQ(fakes.unionpay->starts[0].scheme, "UPPZolVan");
  EXPECT_EQ(fakes.unionpay->starts[0].mode, "00");
  EXPECT_EQ(fakes.unionpay->starts[0].viewController, controller);
  // The stored block is called through the plain accessor, not a take. A null data must reach the
  // handler as nil.
  model->ppayResultBlock()("cancel", nullptr);
  EXPECT_EQ(heard, "cancel nil");
}

// Request fields come from signParams. The timestamp may be text or a number and must fit the
// unsigned 32-bit field, otherwise it reads as 0; the {} expectations mean all fields empty and
// timeStamp 0. For example, -1 would wrap to 4294967295, yet the expected value is 0, while
// 4294967295 itself is kept.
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
      // A time stamp beyond the unsigned 32-bit field is not wrapped.
      {R"({"chargeNo":"C-103","signParams":{"timestamp":"4294967296"}})", {}, "C-103"},
      {R"({"chargeNo":"C-104","signParams":{"timestamp":-1}})", {}, "C-104"},
      {R"({"chargeNo":"C-105","signParams":{"timestamp":4294967295}})", {"", "", "", "", 4294967295u, "", ""}, "C-105"},
      // No signParams: an empty request still goes to the kit.
      {R"({"chargeNo":"C-102"})", {}, "C-102"},
      // No charge number (or the null object): the key goes.
      {R"({"signParams":{"appid":"wx2"}})", {"wx2", "", "", "", 0u, "", ""}, std::nullopt},
      {R"({"chargeNo":null,"signParams":{}})", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto defaults = ns::UserDefaults::standard();
    // Seeding C-OLD shows that each case either replaces the old charge number or removes it,
    // never leaves it in place.
    defaults->setObject(ns::str("C-OLD"), kWeChatPayChargeNoDefaultsKey);
    fakes.wechat->payRequests.clear();
    std::optional<std::string> storedAtSend;
    bool handlerAtSend = false;
    // onPay reads the defaults and the handler slot at the moment the request is sent. This shows
    // that both are set before the kit sees the request.
    fakes.wechat->onPay = [&] {
      storedAtSend = ns::textOf(ns::UserDefaults::standard()->objectForKey(kWeChatPayChargeNoDefaultsKey));
      handlerAtSend = static_cast<bool>(model->getPayResponse());
    };
    // The instance method is the WeChat start; the static payWithOrderString is Alipay's.
    model->payWithOrderString(prepayAnswer(c.answer), [](const rt::Ref<ns::Dictionary>&) {});
    ASSERT_EQ(fakes.wechat->payRequests.size(), 1u);
    const auto& r = fakes.wechat->payRequests[0];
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

TEST_F(PayCommonModelTest, AReturnTakesTheHandlerAndANewerPaymentAnswersThePendingOneFirst) {
  std::vector<std::string> heard;
  // handler records its name together with the answer's flag.
  auto handler = [&](std::string name) {
    return [&heard, name](const rt::Ref<ns::Dictionary>& r) { heard.push_back(name + " " + ns::describe(r->objectForKey("flag"))); };
  };
  // superseded builds the notice given when a newer payment of the same kit replaces a pending
  // one.
  auto superseded = [&](std::string name) {
    // this is captured so the notice can see the model's slot. The expected text without "(slot
    // held)" proves the slot is already empty when the notice runs.
    return [&heard, this, name] {
      // Told before the newer handler is stored, with the slot already empty.
      heard.push_back(name + " superseded" + (model->getPayResponse() ? " (slot held)" : ""));
    };
  };
  EXPECT_TRUE(model->payWithOrderString(prepayAnswer(R"({"chargeNo":"C-1"})"), handler("first"), superseded("first")));
  EXPECT_TRUE(PayCommonModel::payWithOrderString("order", "customerv2", [&](const auto&) { heard.push_back("alipay"); },
                                                 [&] { heard.push_back("alipay superseded"); }));
  EXPECT_TRUE(model->payWithOrderString(prepayAnswer(R"({"chargeNo":"C-2"})"), handler("second"), superseded("second")));
  // Only the first WeChat payment is told it was superseded. The Alipay payment between the two
  // WeChat starts sits in its own slot and is not told.
  EXPECT_EQ(heard, (std::vector<std::string>{"first superseded"}));

  // The return runs the newer payment's handler once; a replay finds the
  // slot empty. The Alipay slot is untouched.
  model->takeGetPayResponse()(ns::dict({{"flag", ns::str("0")}}));
  // A second take finds the slot empty, since the first take removed the handler.
  EXPECT_FALSE(model->takeGetPayResponse());
  // Taking the Alipay slot runs the Alipay handler that is still pending.
  model->takeFinishPayBlock()(ns::Dictionary::make());
  // The UnionPay slot was never filled in this sequence.
  EXPECT_FALSE(model->ppayResultBlock());
  EXPECT_EQ(heard, (std::vector<std::string>{"first superseded", "second 0", "alipay"}));

  // A payment that was answered already is never told it was superseded.
  heard.clear();
  // This payment is answered through a take before the next start. So the second start finds an
  // empty slot and must not call the superseded notice.
  PayCommonModel::uppayWithOrderString("tn", "UPPZolVan", "00", nullptr, [](const std::string&, const auto&) {},
                                       [&] { heard.push_back("unionpay superseded"); });
  model->takePpayResultBlock()("cancel", nullptr);
  PayCommonModel::uppayWithOrderString("tn", "UPPZolVan", "00", nullptr, [](const std::string&, const auto&) {});
  EXPECT_TRUE(heard.empty());
}

// Each fake refuses its start. Each start must still reach its kit once, return false and leave
// its slot empty.
TEST_F(PayCommonModelTest, AKitThatRefusesTheStartLeavesItsSlotEmpty) {
  fakes.wechat->payAnswer = false;
  fakes.alipay->payAnswer = false;
  fakes.unionpay->startAnswer = false;
  // One generic no-op lambda fits the handler type of all three kits.
  auto noop = [](const auto&...) {};
  EXPECT_FALSE(model->payWithOrderString(prepayAnswer(R"({"chargeNo":"C-9"})"), noop));
  EXPECT_FALSE(PayCommonModel::payWithOrderString("order", "customerv2", noop));
  EXPECT_FALSE(PayCommonModel::uppayWithOrderString("tn", "UPPZolVan", "00", nullptr, noop));
  EXPECT_EQ(fakes.wechat->payRequests.size(), 1u);
  EXPECT_EQ(fakes.alipay->pays.size(), 1u);
  EXPECT_EQ(fakes.unionpay->starts.size(), 1u);
  EXPECT_FALSE(model->getPayResponse());
  EXPECT_FALSE(model->finishPayBlock());
  EXPECT_FALSE(model->ppayResultBlock());
  // The charge number was stored before the request went out, as for any start.
  EXPECT_EQ(ns::textOf(ns::UserDefaults::standard()->objectForKey(kWeChatPayChargeNoDefaultsKey)), "C-9");
}

}  // namespace
