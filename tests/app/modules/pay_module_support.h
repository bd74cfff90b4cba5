// The payment modules as the app runs them: the page's call dispatched by
// its operation's name, the API on the loopback stand-in, the simulated kits
// (recording their starts) and the return URLs handed to the application,
// whose delegate routes them to the kits and on to the pending handlers.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/ZAlipay.h"
#include "app/modules/ZUnionPay.h"
#include "app/modules/ZWeChat.h"
#include "app/payment/PayCommonModel.h"
#include "app/startup/AppDelegate.h"
#include "brivel/coding/HYStringExtension.h"
#include "platform/foundation/trace.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "tests/app/payment/app_test_support.h"
#include "tests/support/standin.h"

namespace paytest {

inline constexpr const char* kToken = "user-token-5d1e";
inline constexpr const char* kChargeNo = "CH20170701001";  // the stand-in's canned charge number

class PayModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The bridge finds the modules by name; using them keeps them linked.
    ZWeChat::classObject();
    ZAlipay::classObject();
    ZUnionPay::classObject();
    ns::Settings& settings = ns::Settings::shared();
    settings.setOverrideForTesting("api.base", ns::str(standIn.apiBase()));
    settings.setOverrideForTesting("api.caFile", ns::str(standIn.caFile()));
    ns::UserDefaults::standard()->setObject(ns::str(kToken), "token");

    auto& kitSet = kits::Kits::shared();
    kitSet.setWechat(wechat);
    kitSet.setAlipay(alipay);
    kitSet.setUnionpay(unionpay);
    wechat->registerApp(wechatAppId(), "Tovimo微信支付");

    auto model = PayCommonModel::defaultManager();
    model->setFinishPayBlock(nullptr);
    model->setGetPayResponse(nullptr);
    model->setPpayResultBlock(nullptr);

    delegate = std::make_shared<AppDelegate>();
    ui::Application::shared()->setDelegate(delegate);
    root = std::make_shared<ui::ViewController>();
    window = std::make_shared<ui::Window>();
    window->setRootViewController(root);
    ui::Application::shared()->setKeyWindow(window);
    view = apptest::fakeWebView();
  }

  void TearDown() override {
    kits::Kits::shared().useSimulated();
    ui::Application::shared()->setDelegate(nullptr);
    ui::Application::shared()->setKeyWindow(nullptr);
    auto model = PayCommonModel::defaultManager();
    model->setFinishPayBlock(nullptr);
    model->setGetPayResponse(nullptr);
    model->setPpayResultBlock(nullptr);
  }

  static std::string wechatAppId() { return ns::Settings::shared().text("wechat.appId"); }

  // The page calls "<module>"."<method>" with the "args" object `json`; the
  // handler is found by its operation's name, as the bridge finds it.
  void call(const char* module, const char* method, const std::string& json) {
    rt::Class* cls = rt::classNamed(module);
    ASSERT_TRUE(cls) << module;
    std::string operation = std::string(method) + ":argList:";
    ASSERT_TRUE(rt::respondsTo(cls->self(), operation)) << module << " " << operation;
    rt::send(cls->self(), operation, {rt::Value(rt::Id(view)), rt::Value(rt::Id(apptest::argList(json)))});
  }

  // A payment app reopens the app with `url`.
  bool returnWith(const std::string& url) {
    auto parsed = net::URL::URLWithString(url);
    EXPECT_TRUE(parsed) << url;
    return ui::Application::shared()->deliverOpenURL(parsed);
  }

  std::vector<apptest::Callback> answers() { return apptest::callbacks(view); }
  // Pumps until the page has heard `count` answers in all.
  bool waitForAnswers(size_t count) { return apptest::pump([&] { return answers().size() >= count; }, 10000); }
  // Pumps until the stand-in has received `count` requests to `path`.
  bool waitForRequests(const std::string& path, size_t count = 1) {
    return apptest::pump([&] { return standIn.requestsTo(path).size() >= count; }, 10000);
  }
  // The last answer, as JSON text with its keys sorted.
  std::string lastAnswer() {
    auto all = answers();
    return all.empty() ? "" : sorted(all.back().json);
  }
  static std::string sorted(const std::string& json);

  apptest::TempHome home;
  support::StandIn standIn;
  ns::Trace::Capture trace;
  std::shared_ptr<apptest::RecordingWeChatKit> wechat = std::make_shared<apptest::RecordingWeChatKit>();
  std::shared_ptr<apptest::RecordingAlipayKit> alipay = std::make_shared<apptest::RecordingAlipayKit>();
  std::shared_ptr<apptest::RecordingUnionPayKit> unionpay = std::make_shared<apptest::RecordingUnionPayKit>();
  rt::Ref<AppDelegate> delegate;
  rt::Ref<ui::ViewController> root;
  rt::Ref<ui::Window> window;
  rt::Ref<HYWebView> view;
};

// A form-encoded body as name -> value.
inline std::map<std::string, std::string> formOf(const std::string& body) {
  std::map<std::string, std::string> form;
  size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    size_t amp = body.find('&', start);
    if (amp == std::string::npos) amp = body.size();
    std::string pair = body.substr(start, amp - start);
    size_t eq = pair.find('=');
    form[HYExtension::URLDecoding(pair.substr(0, eq)).value_or("?")] =
        eq == std::string::npos ? "" : HYExtension::URLDecoding(pair.substr(eq + 1)).value_or("?");
    start = amp + 1;
  }
  return form;
}

inline std::string PayModuleTest::sorted(const std::string& json) {
  nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  return parsed.is_discarded() ? json : parsed.dump();
}

}  // namespace paytest
