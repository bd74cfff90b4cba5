// Return URLs routed on their host, and the WeChat kit's responses.
#include <gtest/gtest.h>

#include "app/payment/PayCommonModel.h"
#include "platform/foundation/device.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"
#include "startup_support.h"

namespace startuptest {
namespace {

using RoutingTest = AppFixture;

rt::Ref<net::URL> url(const std::string& text) {
  // An unparsable text fails the test with the text as the message but still returns null.
  auto u = net::URL::URLWithString(text);
  EXPECT_TRUE(u) << text;
  return u;
}

TEST_F(RoutingTest, EachHostGoesToItsKitAndEveryURLToTheSharingKitFirst) {
  struct Case {
    std::string url;
    bool wechatAnswer;
    bool expected;
    size_t wechat, alipay, unionpay;
  };
  // The wechat return scheme is the app id followed by "://".
  const std::string wx = std::string(kWeChatAppId) + "://";
  const Case cases[] = {
      {wx + "pay/?ret=0", true, true, 1, 0, 0},
      {wx + "pay/?ret=0", false, false, 1, 0, 0},  // the kit's own answer
      {"customerv2://safepay/?resultStatus=9000", false, true, 0, 1, 0},
      {"UPPZolVan://uppayresult/?code=success", false, true, 0, 0, 1},
      {"customerv2://elsewhere/", false, true, 0, 0, 0},
      {"customerv2://PAY/", false, true, 0, 0, 0},  // hosts compare exactly
      {"customerv2:no-host", false, true, 0, 0, 0},
  };
  // Launched once: only the kits are reset per case, and the delegate stays.
  launch();
  const char* entries[] = {ui::delegate_ops::kOpenURLOptions, ui::delegate_ops::kOpenURLSourceApplication,
                           ui::delegate_ops::kHandleOpenURL};
  for (const Case& c : cases) {
    for (const char* entry : entries) {
      SCOPED_TRACE(c.url + " through " + entry);
      // Installing again replaces fakes, so counts from the previous entry point do not carry
      // over.
      fakes = kits::FakeKits::install();
      fakes.wechat->handleAnswer = c.wechatAnswer;
      rt::Id u = url(c.url);
      rt::Value answer;
      // Each entry point takes its own arguments after the application and URL: an empty options
      // object, a source name and an empty annotation, or nothing.
      if (std::string(entry) == ui::delegate_ops::kOpenURLOptions) {
        answer = rt::send(delegate, entry, {rt::Value(rt::Id(app)), rt::Value(u), rt::Value(rt::Id())});
      } else if (std::string(entry) == ui::delegate_ops::kOpenURLSourceApplication) {
        answer = rt::send(delegate, entry,
                          {rt::Value(rt::Id(app)), rt::Value(u), rt::Value(rt::Id(ns::str("src"))), rt::Value(rt::Id())});
      } else {
        answer = rt::send(delegate, entry, {rt::Value(rt::Id(app)), rt::Value(u)});
      }
      // The answer is the wechat kit's handleAnswer for the wechat scheme and true for every other
      // URL, even one no payment kit takes.
      EXPECT_EQ(rt::ValueTraits<bool>::fromValue(answer), c.expected);
      // The share kit sees every URL exactly once, payment URL or not.
      ASSERT_EQ(fakes.share->openedURLs.size(), 1u);
      EXPECT_EQ(fakes.share->openedURLs[0]->absoluteString(), c.url);
      EXPECT_EQ(fakes.wechat->openedURLs.size(), c.wechat);
      EXPECT_EQ(fakes.alipay->openedURLs.size(), c.alipay);
      EXPECT_EQ(fakes.unionpay->openedURLs.size(), c.unionpay);
    }
  }
}

TEST_F(RoutingTest, ApplicationDeliversAURLToTheRouting) {
  launch();
  // deliverOpenURL goes through the application to the delegate, the same routing that rt::send
  // reaches above.
  EXPECT_TRUE(app->deliverOpenURL(url("customerv2://safepay/?resultStatus=9000")));
  EXPECT_EQ(fakes.alipay->openedURLs.size(), 1u);
}

// The handlers are taken from the model's slots as they run, so each handler hears at most one
// result.
TEST_F(RoutingTest, PaymentResultsReachTheHandlerInTheirSlot) {
  launch();
  auto model = PayCommonModel::defaultManager();

  // Empty slots: the results are consumed without effect.
  fakes.alipay->nextResult = ns::dict({{"resultStatus", ns::str("9000")}});
  fakes.unionpay->nextCode = "success";
  // With empty slots the results are still taken from the fakes, and the URL is still answered as
  // handled.
  EXPECT_TRUE(app->deliverOpenURL(url("customerv2://safepay/?a=1")));
  EXPECT_TRUE(app->deliverOpenURL(url("UPPZolVan://uppayresult/?code=success")));

  rt::Ref<ns::Dictionary> alipayResult;
  // The handler is set after the empty-slot deliveries, so those earlier results never reach it.
  model->setFinishPayBlock([&](const rt::Ref<ns::Dictionary>& r) { alipayResult = r; });
  std::optional<std::string> unionCode;
  rt::Ref<ns::Dictionary> unionData;
  model->setPpayResultBlock([&](const std::string& code, const rt::Ref<ns::Dictionary>& data) {
    unionCode = code;
    unionData = data;
  });
  auto result = ns::dict({{"resultStatus", ns::str("6001")}});
  fakes.alipay->nextResult = result;
  auto data = ns::dict({{"orderId", ns::str("42")}});
  fakes.unionpay->nextCode = "cancel";
  fakes.unionpay->nextData = data;

  // The handler receives the dictionary that nextResult held.
  EXPECT_TRUE(app->deliverOpenURL(url("customerv2://safepay/?a=1")));
  EXPECT_EQ(alipayResult, result);
  EXPECT_TRUE(app->deliverOpenURL(url("UPPZolVan://uppayresult/?code=cancel")));
  EXPECT_EQ(unionCode, "cancel");
  EXPECT_EQ(unionData, data);

  // Each handler left its slot as it ran: the same returns again run nothing.
  EXPECT_FALSE(model->finishPayBlock());
  EXPECT_FALSE(model->ppayResultBlock());
  alipayResult = nullptr;
  unionCode.reset();
  // Fresh results are queued again, so that only the empty slots explain the missing calls.
  fakes.alipay->nextResult = result;
  fakes.unionpay->nextCode = "cancel";
  EXPECT_TRUE(app->deliverOpenURL(url("customerv2://safepay/?a=1")));
  EXPECT_TRUE(app->deliverOpenURL(url("UPPZolVan://uppayresult/?code=cancel")));
  EXPECT_FALSE(alipayResult);
  EXPECT_FALSE(unionCode);
}

TEST_F(RoutingTest, HandlerThatReplacesItselfWhileRunningIsSafe) {
  launch();
  auto model = PayCommonModel::defaultManager();
  int calls = 0;
  // The first handler puts a second one in the slot while it runs; 11 is 1 from the first delivery
  // plus 10 from the second, which means the handler set during the call stays in the slot.
  model->setFinishPayBlock([&, model](const rt::Ref<ns::Dictionary>&) {
    ++calls;
    model->setFinishPayBlock([&](const rt::Ref<ns::Dictionary>&) { calls += 10; });
  });
  // Each delivery needs a result of its own in the fake.
  fakes.alipay->nextResult = ns::Dictionary::make();
  app->deliverOpenURL(url("customerv2://safepay/?a=1"));
  fakes.alipay->nextResult = ns::Dictionary::make();
  app->deliverOpenURL(url("customerv2://safepay/?a=1"));
  EXPECT_EQ(calls, 11);
}

// ---------------------------------------------------------------------------
// WeChat responses

rt::Ref<kits::WeChatResponse> response(bool pay, int64_t code) {
  // Builds a pay response or a plain one with the given errCode; the routing tells them apart by
  // class, not by code, since both kinds are tested with code 0.
  rt::Ref<kits::WeChatResponse> r;
  if (pay) {
    r = std::make_shared<kits::WeChatPayResponse>();
  } else {
    r = std::make_shared<kits::WeChatResponse>();
  }
  r->errCode = code;
  return r;
}

TEST_F(RoutingTest, PayResponseGoesToThePendingHandlerWithItsCodeAsText) {
  launch();
  rt::Ref<ns::Dictionary> heard;
  PayCommonModel::defaultManager()->setGetPayResponse([&](const rt::Ref<ns::Dictionary>& d) { heard = d; });
  // The flag checked below is the user-cancel code as decimal text, "-2".
  auto pay = response(true, kits::WeChatResponse::kErrorUserCancel);
  fakes.wechat->nextResponse = pay;
  app->deliverOpenURL(url(std::string(kWeChatAppId) + "://pay/?ret=-2"));
  ASSERT_TRUE(heard);
  // The handler gets two keys: flag with the code as text and resp with the response object.
  EXPECT_EQ(heard->count(), 2u);
  EXPECT_EQ(ns::textOf(heard->objectForKey("flag")), "-2");
  EXPECT_EQ(heard->objectForKey("resp"), pay);
  EXPECT_TRUE(ui::visibleAlerts().empty());
  // A replayed pay response finds the slot empty.
  heard = nullptr;
  // A second pay response after the handler ran finds no handler and raises no alert.
  fakes.wechat->nextResponse = response(true, 0);
  app->deliverOpenURL(url(std::string(kWeChatAppId) + "://pay/?ret=0"));
  EXPECT_FALSE(heard);
  EXPECT_TRUE(ui::visibleAlerts().empty());
}

TEST_F(RoutingTest, PayResponseWithoutPendingHandlerDoesNothing) {
  // 9.0 is a version for which another response would raise an alert, so the empty alert list
  // shows that the pay response raised none.
  setSystemVersion("9.0");
  launch();
  fakes.wechat->nextResponse = response(true, 0);
  app->deliverOpenURL(url(std::string(kWeChatAppId) + "://pay/?ret=0"));
  drain();
  EXPECT_TRUE(ui::visibleAlerts().empty());
}

TEST_F(RoutingTest, OtherResponseRaisesTheErrorAlertOfTheSystemsKind) {
  struct Case {
    std::string version;
    bool controller;  // an alert controller, else an alert view
  };
  // Versions 9.0 and 8 get an alert controller, 7.1 gets an alert view.
  const Case cases[] = {{"9.0", true}, {"8", true}, {"7.1", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ui::clearShownAlerts();
    setSystemVersion(c.version);
    // The app launches on the first case only; later cases change just the version, so the version
    // is read when the response arrives, not at launch.
    if (!delegate) launch();
    bool handlerCalled = false;
    PayCommonModel::defaultManager()->setGetPayResponse([&](const rt::Ref<ns::Dictionary>&) { handlerCalled = true; });
    // A response that is not a pay response raises the alert and never reaches the pay handler.
    delegate->onResp(response(false, 0));
    auto alert = ui::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "提示");
    EXPECT_EQ(alert->message, "微信支付出错,选择其他支付方式");
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"好"}));
    EXPECT_EQ(static_cast<bool>(rt::cast<ui::AlertController>(alert->alert)), c.controller);
    EXPECT_FALSE(handlerCalled);
    // The controller form is presented from the window's root controller with a cancel-style
    // action; the view form has its button at cancel index 0.
    if (auto controller = rt::cast<ui::AlertController>(alert->alert)) {
      EXPECT_EQ(controller->actions()[0]->style(), ui::AlertActionStyle::Cancel);
      EXPECT_EQ(controller->presentingViewController(), delegate->window()->rootViewController());
    } else {
      EXPECT_EQ(rt::cast<ui::AlertView>(alert->alert)->cancelButtonIndex(), 0);
    }
    // Tapping the single button dismisses the alert, leaving the list empty for the next case.
    EXPECT_TRUE(ui::tapTopAlertButton(std::string_view("好")));
    drain();
    EXPECT_TRUE(ui::visibleAlerts().empty());
  }
}

}  // namespace
}  // namespace startuptest
