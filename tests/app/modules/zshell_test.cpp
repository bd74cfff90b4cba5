// The shell module through the bridge: the profile with its share
// providers, the account token and its effect on the API's headers, and the
// main web view's bounce.
#include "app/modules/ZShell.h"

#include <gtest/gtest.h>

#include "app/network/GetNetWorkDataHelper.h"
#include "brivel/webview/HYApiBridge.h"
#include "brivel/webview/HYJSBridge.h"
#include "tests/support/fake_kits.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "tests/app/modules/page_calls.h"
#include "tests/app/payment/app_test_support.h"
#include "tests/support/standin.h"

// Stand-ins for the application delegate and the main web controller: just
// the properties the chain to the main web view reads.
class ShellTestDelegate : public rt::Object {
  // Registers the type with the object runtime, so its members can be reached by name.
  RT_CLASS(ShellTestDelegate, rt::Object)
 public:
  rt::Ref<ui::Window> window;
};
// Makes `window` readable as the runtime property "window" on the application delegate.
RT_DEFINE_CLASS(ShellTestDelegate, [](rt::ClassBuilder<ShellTestDelegate>& b) {
  b.property("window", &ShellTestDelegate::window);
})

class ShellTestController : public ui::ViewController {
  RT_CLASS(ShellTestController, ui::ViewController)
 public:
  rt::Ref<HYWebView> webView;
};
RT_DEFINE_CLASS(ShellTestController, [](rt::ClassBuilder<ShellTestController>& b) {
  // The web view is reached through the runtime method "m_webView" rather than through a property.
  b.method("m_webView", [](ShellTestController& c) { return c.webView; });
})

namespace {

using apptest::Callback;
using apptest::callbacks;

// The profile, token and apply-profile tests share this fixture; it builds a fresh page each time
// SetUp runs.
class ZShellTest : public testing::Test {
 protected:
  void SetUp() override {
    fakes = kits::FakeKits::install();
    HYJSBridge::registClass(&ZShell::classObject(), std::string("ZShell"));
    // A fresh page on each run of SetUp (ABrokenChainChangesNothing calls it again) gives new
    // `view` and `bridge` copies.
    page = apptest::PageCalls();
    view = page.view;
    bridge = page.bridge;
  }
  void TearDown() override {
    kits::Kits::shared().useSimulated();
    // The application delegate is cleared so a delegate set by the apply-profile fixture does not
    // outlive its test.
    ui::Application::shared()->setDelegate(nullptr);
    dispatch::RunLoop::main().runFor(10);
  }

  // The page calls "ZShell"."<method>" with the given "args" object; answers
  // the callbacks evaluated by that call.
  std::vector<Callback> callShell(const std::string& method, const std::string& args) {
    return page.call("ZShell", method, args);
  }

  // Describes each array item in turn; anything that is not an array gives an empty list.
  static std::vector<std::string> texts(const rt::Id& array) {
    std::vector<std::string> out;
    if (auto a = ns::as<ns::Array>(array))
      for (const auto& item : *a) out.push_back(ns::describe(item));
    return out;
  }

  apptest::TempHome home;
  kits::FakeKits fakes;
  rt::Ref<HYWebView> view;
  rt::Ref<HYJSBridge> bridge;
  apptest::PageCalls page;
};

// ---------------------------------------------------------------------------
// Profile

TEST_F(ZShellTest, ShareProvidersFollowWhichAppsAreInstalledAtEachRequest) {
  struct Case {
    bool wechat, qq;
    std::vector<std::string> providers;
  };
  // Providers keep the order WE_CHAT, WE_CHAT_MOMENTS, QQ, SINA, and SINA is always present.
  // Install state is read on each call, so changing the flags between calls changes the answer.
  const Case cases[] = {
      {true, true, {"WE_CHAT", "WE_CHAT_MOMENTS", "QQ", "SINA"}},
      {true, false, {"WE_CHAT", "WE_CHAT_MOMENTS", "SINA"}},
      {false, true, {"QQ", "SINA"}},
      {false, false, {"SINA"}},
  };
  for (const auto& c : cases) {
    // std::to_string on a bool gives "1" or "0", so the case with WeChat only is traced as "10".
    SCOPED_TRACE(std::to_string(c.wechat) + std::to_string(c.qq));
    fakes.wechat->installed = c.wechat;
    fakes.qq->installed = c.qq;
    auto heard = callShell("getProfile", R"({"callbackId":3})");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, "3");
    auto defaults = ns::as<ns::Dictionary>(heard[0].dict()->objectForKey("defaults"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(texts(defaults->objectForKey("share_providers")), c.providers);
    // The controller's copy is built the same way.
    auto fromDic = ns::as<ns::Dictionary>(ZShell::getProfileDic()->objectForKey("defaults"));
    EXPECT_EQ(texts(fromDic->objectForKey("share_providers")), c.providers);
  }
}

TEST_F(ZShellTest, ProfileCarriesTheDisplaySettingsAndTheFeatureTable) {
  fakes.qq->installed = false;
  auto heard = callShell("getProfile", R"({"callbackId":1})");
  ASSERT_EQ(heard.size(), 1u);
  // Every bridge method is flagged 1 or 0 under "module.method" in lower case; "has_token" is part
  // of the expected profile.
  rt::Id expected = ns::JSON::parse(R"({"code":1,"msg":"OK","defaults":{
      "use_native_refresher":1,"full_screen_mode":0,"share_providers":["WE_CHAT","WE_CHAT_MOMENTS","SINA"],
      "has_token":1,"features":{
        "zshell.applyprofile":1,"zshell.getprofile":1,"zshell.syncaccount":1,
        "zpushclient.updateregistrationstatus":1,"zpushclient.getall":0,"zpushclient.checkregistrationstatus":0,
        "zpushclient.remove":0,"zpushclient.clear":0,"zshare.send":1,"zwechat.isappinstalled":1,
        "zwechat.initiateauth":0,"zwechat.initiatepay":1,"zalipay.initiatepay":1,"zunionpay.initiatepay":1,
        "zdevice.getfullyinfo":0,"zdevice.setwakelock":0,"zdevice.getnetinfo":0,"zmap.open":1,
        "zbarcodescanner.open":0}}})");
  // The values are compared whatever the key order.
  EXPECT_TRUE(ns::equalObjects(heard[0].value, expected)) << heard[0].json;
  // Compact JSON, as the page receives it.
  EXPECT_EQ(heard[0].json.find(' '), std::string::npos);
}

TEST_F(ZShellTest, ProfileTopLevelIsTheCallersToChange) {
  auto first = ZShell::getProfileDic();
  // Each call builds a new top level, so an edit to the first result is absent from the second,
  // whose 3 keys are code, msg and defaults.
  first->setObject(ns::str(""), "push_cmd");
  auto second = ZShell::getProfileDic();
  EXPECT_FALSE(second->objectForKey("push_cmd"));
  EXPECT_EQ(second->count(), 3u);
}

// ---------------------------------------------------------------------------
// Account token

TEST_F(ZShellTest, SyncAccountStoresOrRemovesTheTokenAndAlwaysAnswersOK) {
  // A token of exactly kMaxTokenBytes is kept and one byte more is refused; `huge` is 8 << 20 =
  // 8,388,608 bytes.
  const std::string longest(ZShell::kMaxTokenBytes, 't');
  const std::string tooLong(ZShell::kMaxTokenBytes + 1, 't');
  const std::string huge(8 << 20, 't');
  struct Case {
    std::string args;
    std::optional<std::string> stored;  // after the call, with "old" stored before it
    const char* callbackId;
  };
  // Each case starts with "old" stored. A text token replaces it, even an empty one; the text
  // "null", JSON null, a missing token or info, a non-text value or an over-long token removes it.
  // The answer is code 1 "OK" every time.
  const Case cases[] = {
      {R"({"info":{"token":"tok-A"},"callbackId":5})", "tok-A", "5"},
      {R"({"info":{"token":""},"callbackId":5})", "", "5"},
      {R"({"info":{"token":"null"},"callbackId":5})", std::nullopt, "5"},
      {R"({"info":{},"callbackId":5})", std::nullopt, "5"},
      {R"({"info":{"token":null},"callbackId":5})", std::nullopt, "5"},
      {R"({"callbackId":5})", std::nullopt, "5"},
      // Outside the page's contract: only a text is a token.
      {R"({"info":{"token":12345},"callbackId":5})", std::nullopt, "5"},
      {R"({"info":{"token":{"a":[1]}},"callbackId":5})", std::nullopt, "5"},
      {R"({"info":"tok-B","callbackId":5})", std::nullopt, "5"},
      // A token beyond a sane length is no token either.
      {R"({"info":{"token":")" + longest + R"("},"callbackId":5})", longest, "5"},
      {R"({"info":{"token":")" + tooLong + R"("},"callbackId":5})", std::nullopt, "5"},
      {R"({"info":{"token":")" + huge + R"("},"callbackId":5})", std::nullopt, "5"},
      // No callback id: answered all the same, with "(null)" as the id.
      {R"({"info":{"token":"tok-C"}})", "tok-C", "(null)"},
  };
  for (const auto& c : cases) {
    // The trace name is cut to 80 characters so the 8 MiB case stays readable.
    SCOPED_TRACE(c.args.substr(0, 80));
    ns::UserDefaults::standard()->setObject(ns::str("old"), "token");
    auto heard = callShell("syncAccount", c.args);
    EXPECT_EQ(GetNetWorkDataHelper::userToken(), c.stored);
    // The "token" key is in the defaults exactly when userToken() has a value.
    EXPECT_EQ(ns::UserDefaults::standard()->objectForKey("token") != nullptr, c.stored.has_value());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, c.callbackId);
    EXPECT_TRUE(ns::equalObjects(heard[0].value, ns::JSON::parse(R"({"code":1,"msg":"OK"})"))) << heard[0].json;
  }
}

TEST_F(ZShellTest, GetProfileWithoutCallbackIdStillAnswersWithNullId) {
  auto heard = callShell("getProfile", "{}");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].id, "(null)");
  EXPECT_EQ(apptest::intOf(heard[0].dict(), "code"), 1);
}

TEST_F(ZShellTest, TheSyncedTokenDecidesTheNextApiCallsTokenHeader) {
  support::StandIn standIn;
  // The API base and the CA file point at the loopback server for this test only.
  ns::Settings::shared().setOverrideForTesting("api.caFile", ns::str(standIn.caFile()));
  ns::Settings::shared().setOverrideForTesting("api.base", ns::str(standIn.apiBase()));
  const std::string path = "/api/customer/lite/user/bindHomeUser2Channel";
  struct Case {
    const char* args;
    std::optional<std::string> header;  // nullopt: no header
    bool sent;
  };
  // Each case syncs or clears the token; the get then passes userToken() along, so the token
  // header follows the last sync.
  const Case cases[] = {
      {R"({"info":{"token":"tok-A"}})", "tok-A", true},
      {R"({"info":{"token":"null"}})", std::nullopt, true},
      {R"({"info":{"token":"tok-B"}})", "tok-B", true},
      {R"({"info":{}})", std::nullopt, true},
      // A token that would split the header block is refused with the request.
      {R"({"info":{"token":"tok\r\nX-Injected: 1"}})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Requests are cleared per case so `received` holds only this case's request.
    standIn.clearRequests();
    callShell("syncAccount", c.args);
    int successes = 0, failures = 0;
    // "(null)" is the channel id the push module sends when none is stored.
    GetNetWorkDataHelper::get(
        GetNetWorkDataHelper::apiBase() + path + "?channelId=(null)", GetNetWorkDataHelper::userToken(),
        [&](const rt::Id&) { successes++; }, [&](const rt::Ref<net::HTTPFailure>&) { failures++; });
    ASSERT_TRUE(apptest::pump([&] { return successes + failures > 0; }));
    auto received = standIn.requestsTo(path);
    // For a token holding CR LF, the failure callback runs once and nothing reaches the server.
    if (!c.sent) {
      EXPECT_EQ(failures, 1);
      EXPECT_TRUE(received.empty());
      continue;
    }
    EXPECT_EQ(successes, 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Zolvan-Token"), c.header);
    // headerCount checks for exactly one token header when one is expected, and none otherwise.
    EXPECT_EQ(received[0].headerCount("Zolvan-Token"), c.header ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------
// Bounce of the main web view

class ZShellApplyProfileTest : public ZShellTest {
 protected:
  // The chain built here goes from the application delegate's window, through a navigation
  // controller as root, to the controller whose "m_webView" returns mainView.
  void SetUp() override {
    ZShellTest::SetUp();
    // mainView is a different view from the page's, so the tests can tell which of the two was
    // changed.
    mainView = apptest::fakeWebView();
    controller = std::make_shared<ShellTestController>();
    controller->webView = mainView;
    window = std::make_shared<ui::Window>();
    window->setRootViewController(ui::NavigationController::withRootViewController(controller));
    delegate = std::make_shared<ShellTestDelegate>();
    delegate->window = window;
    ui::Application::shared()->setDelegate(delegate);
  }

  rt::Ref<HYWebView> mainView;
  rt::Ref<ShellTestController> controller;
  rt::Ref<ui::Window> window;
  rt::Ref<ShellTestDelegate> delegate;
};

TEST_F(ZShellApplyProfileTest, OnlyTheTextFalseTurnsBouncingOffOnTheMainWebView) {
  struct Case {
    const char* args;
    bool bounces;
  };
  const Case cases[] = {
      {R"({"use_native_refresher":"false"})", false},
      {R"({"use_native_refresher":"true"})", true},
      {R"({"use_native_refresher":false})", true},  // its text form is "0"
      {R"({"use_native_refresher":"FALSE"})", true},
      {R"({"use_native_refresher":0})", true},
      {R"({"info":{"use_native_refresher":"false"}})", true},  // a top-level argument, not inside "info"
      {"{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // mainView starts in the opposite state to the expected one, so a call that changes nothing
    // fails the check.
    mainView->scrollView()->setBounces(!c.bounces);
    view->scrollView()->setBounces(true);
    // `"callbackId":9,` goes in right after the opening brace, so {"use_native_refresher":"false"}
    // becomes {"callbackId":9,"use_native_refresher":"false"}.
    std::string args = std::string(c.args) == "{}" ? R"({"callbackId":9})" : std::string(c.args).insert(1, R"("callbackId":9,)");
    auto heard = callShell("applyProfile", args);
    EXPECT_EQ(mainView->scrollView()->bounces(), c.bounces);
    EXPECT_TRUE(view->scrollView()->bounces());  // the calling view is not the one changed
    EXPECT_TRUE(heard.empty());                  // no answer
  }
}

TEST_F(ZShellApplyProfileTest, ABrokenChainChangesNothing) {
  // Each entry breaks one link of the chain from the application delegate to the main web view.
  const std::function<void()> breaks[] = {
      [&] { ui::Application::shared()->setDelegate(nullptr); },
      [&] { delegate->window = nullptr; },
      [&] { window->setRootViewController(controller); },  // root is no navigation controller
      [&] { window->setRootViewController(std::make_shared<ui::NavigationController>()); },
      [&] { controller->webView = nullptr; },
      [&] {
        window->setRootViewController(ui::NavigationController::withRootViewController(std::make_shared<ui::ViewController>()));
      },
  };
  for (size_t i = 0; i < std::size(breaks); ++i) {
    SCOPED_TRACE(i);
    // SetUp runs again so each break starts from a whole chain and a fresh page.
    SetUp();
    breaks[i]();
    mainView->scrollView()->setBounces(true);
    EXPECT_FALSE(ZShell::mainWebView());
    // "false" would turn bouncing off if the chain were whole, yet here neither view changes.
    callShell("applyProfile", R"({"use_native_refresher":"false"})");
    EXPECT_TRUE(mainView->scrollView()->bounces());
    EXPECT_TRUE(view->scrollView()->bounces());
  }
}

}  // namespace
