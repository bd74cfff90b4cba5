// The main web controller: set-up, the scripts after a finished load, the
// navigation controls per shown host, the sender check, the offline view
// and its reload, the floating buttons and the cookie check.
#include <gtest/gtest.h>

#include "app/startup/NetImageView.h"
#include "brivel/bridge/HYRegister.h"
#include "brivel/webview/HYApiBridge.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/cookies.h"
#include "platform/ui/layer.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_hud.h"
#include "startup_support.h"

namespace startuptest {
namespace {

using ControllerTest = AppFixture;

std::string resourceText(const char* name, const char* type) {
  // A missing resource fails the test and gives empty text, so any script compared with it fails
  // too.
  auto path = ns::Bundle::main()->pathForResource(name, type);
  EXPECT_TRUE(path) << name;
  auto bytes = path ? ns::readWholeFile(*path) : std::nullopt;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The JSON handed to "zolvan.wap.makingBridge(...)" in a script.
rt::Ref<ns::Dictionary> profileOf(const std::string& script) {
  const std::string prefix = "zolvan.wap.makingBridge(";
  // Anything not starting with the call prefix or not ending in a closing parenthesis gives null;
  // the text between them is parsed as JSON, and a result that is not a dictionary also gives
  // null.
  if (script.rfind(prefix, 0) != 0 || script.back() != ')') return nullptr;
  return ns::as<ns::Dictionary>(ns::JSON::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
}

size_t countScripts(const std::vector<std::string>& scripts, const std::string& prefix) {
  size_t n = 0;
  // rfind from position 0 matches only at the start of each script.
  for (const auto& s : scripts)
    if (s.rfind(prefix, 0) == 0) ++n;
  return n;
}

TEST_F(ControllerTest, SetUpBuildsTheScreen) {
  launch();
  const rt::Size screen = ui::Screen::main()->bounds().size;
  const double W = screen.width, H = screen.height;

  // Each module the app lists is registered under its class name, with
  // that class.
  for (const char* name : {"ZShell", "ZShare", "ZPushClient", "ZWeChat", "ZAlipay", "ZUnionPay", "ZMap", "ZLocation"}) {
    auto registered = HYRegister::getClass(std::string(name));
    ASSERT_TRUE(registered) << name;
    EXPECT_EQ(registered->getNavClass(), rt::classNamed(name)) << name;
  }
  EXPECT_EQ(ViewController::bridgeModuleNames(),
            (std::vector<std::string>{"ZShell", "ZShare", "ZPushClient", "ZWeChat", "ZAlipay", "ZUnionPay", "ZMap",
                                      "ZLocation"}));

  auto view = webView();
  ASSERT_TRUE(view);
  // The web view fills the screen and sits in the controller's view; its delegate is the bridge's
  // API object, whose user delegate is the controller.
  EXPECT_EQ(view->frame(), (rt::Rect{{0, 0}, {W, H}}));
  EXPECT_EQ(view->superview(), controller->view());
  ASSERT_TRUE(controller->m_jsBridge());
  EXPECT_EQ(view->delegate(), controller->m_jsBridge()->apiBridge());
  EXPECT_EQ(controller->m_jsBridge()->apiBridge()->m_userDelegate(), controller);
  // The allowed hosts are the webapp.host setting and the platform domain with a leading dot, both
  // from the overrides SetUp made.
  EXPECT_EQ(controller->m_jsBridge()->allowedHosts(), (std::vector<std::string>{"app.zolvan.com", ".zolvan.com"}));
  ASSERT_TRUE(controller->request());
  EXPECT_EQ(controller->request()->URL()->absoluteString(), kStartURL);
  // The loader records a URL when asked, so zero means the web view had not yet asked it when
  // launch returned.
  EXPECT_EQ(loader->count(kStartURL), 0u);  // the load is under way, not done

  EXPECT_EQ(view->scrollView()->delegate(), controller);
  // The content is the screen width and one point taller than the screen.
  EXPECT_EQ(view->scrollView()->contentSize(), (rt::Size{W, H + 1}));
  EXPECT_FALSE(view->scrollView()->bounces());
  EXPECT_TRUE(navigationBarHidden());
  EXPECT_TRUE(ui::ProgressHUD::isShownOn(controller->view()));
  EXPECT_EQ(controller->view()->backgroundColor(), ui::Color::white());

  struct ButtonCase {
    rt::Ref<ui::Button> button;
    rt::Rect frame;
    const char* image;
    const char* action;
  };
  // The back button sits at the left edge and the close button 40 points in from the right; both
  // start hidden inside the web view.
  const ButtonCase buttons[] = {
      {controller->backButton(), {{0, 8}, {30, 30}}, "backLeft", "back"},
      {controller->closeButton(), {{W - 40, 15}, {30, 30}}, "close3", "close"},
  };
  for (const ButtonCase& b : buttons) {
    SCOPED_TRACE(b.image);
    ASSERT_TRUE(b.button);
    EXPECT_EQ(b.button->frame(), b.frame);
    EXPECT_TRUE(b.button->isHidden());
    EXPECT_EQ(b.button->imageForState(ui::kControlStateNormal)->name(), b.image);
    EXPECT_EQ(b.button->superview(), view);
    EXPECT_EQ(b.button->actionsForTarget(controller, ui::kControlEventTouchUpInside),
              (std::vector<std::string>{b.action}));
  }

  auto item = controller->navigationItem()->leftBarButtonItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->image()->name(), "Grey-arrow");
  EXPECT_EQ(item->style(), ui::BarButtonItemStyle::Plain);
  EXPECT_EQ(item->target(), controller);
  EXPECT_EQ(item->action(), "navigationBarback");
  // The tint is set on the global appearance, which SetUp clears, so this value comes from this
  // launch.
  EXPECT_EQ(ui::NavigationBar::appearanceTintColor(), (ui::Color{0.5, 0.5, 0.5, 1}));

  // The loading indicator, never on screen: three dots in a replicator layer.
  auto replicator = controller->replicatorLayer();
  ASSERT_TRUE(replicator);
  EXPECT_FALSE(replicator->superlayer());
  ASSERT_EQ(replicator->sublayers().size(), 3u);
  const ui::Color colours[] = {{1, 61.0 / 255, 0, 1}, {52.0 / 255, 168.0 / 255, 83.0 / 255, 1},
                               {41.0 / 255, 121.0 / 255, 2555.0 / 255, 1}};
  for (size_t i = 0; i < 3; ++i) {
    auto dot = replicator->sublayers()[i];
    EXPECT_EQ(dot->bounds(), rt::Rect{});
    EXPECT_EQ(dot->position(), (rt::Point{i * 30.0 - 35, 0}));
    EXPECT_EQ(dot->cornerRadius(), 5);
    EXPECT_EQ(dot->backgroundColor(), colours[i]);
  }
}

// Declared and left alone: after set-up they read as nil, 0 and false by
// their names.
TEST_F(ControllerTest, TheUnusedMembersStayUnset) {
  // Each member is read by name through the runtime: the objects come back null, the offset 0 and
  // the flags false.
  launch();
  for (const char* name : {"hostReach", "circle", "animation"})
    EXPECT_FALSE(std::get<rt::Id>(rt::send(controller, name))) << name;
  EXPECT_EQ(rt::ValueTraits<int64_t>::fromValue(rt::send(controller, "lastContentOffset")), 0);
  for (const char* name : {"isLoading", "isDragging"})
    EXPECT_FALSE(rt::ValueTraits<bool>::fromValue(rt::send(controller, name))) << name;
}

TEST_F(ControllerTest, FinishedLoadRunsThePageScriptsInOrder) {
  // After the start page finishes, three scripts run in this order, bridge checks aside: the two
  // bundled script files, then the profile call.
  launchAndLoad();
  std::vector<std::string> scripts = pageScripts();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], resourceText("brivel", "js"));
  EXPECT_EQ(scripts[1], resourceText("zolvan.brivel.min", "js"));
  auto profile = profileOf(scripts[2]);
  ASSERT_TRUE(profile) << scripts[2];
  // code reads as 1, defaults is a dictionary, and push_cmd is empty text when no notification
  // came with the launch.
  EXPECT_EQ(ns::describe(profile->objectForKey("code")), "1");
  EXPECT_TRUE(ns::as<ns::Dictionary>(profile->objectForKey("defaults")));
  EXPECT_EQ(ns::textOf(profile->objectForKey("push_cmd")), "");
  EXPECT_EQ(controller->num(), 1);
  EXPECT_TRUE(trace->contains("page zolvan.wap.makingBridge"));
}

TEST_F(ControllerTest, ProfileCarriesTheLastNotificationSafelyForAScript) {
  // The notification payload in the launch options reaches the page as push_cmd in the profile.
  auto payload = ns::dict({{"action", ns::str("NOTIFY")},
                           {"aps", ns::dict({{"alert", ns::str("line\u2028break\u2029end")}})}});
  auto options = ns::Dictionary::make();
  options->setObject(payload, ui::kLaunchOptionsRemoteNotificationKey);
  launchAndLoad(options);
  std::string script = pageScripts().back();
  // U+2028 and U+2029 end a line inside a script: they travel escaped.
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
  // The escaped form is the six characters backslash, u, 2, 0, 2, 8.
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  auto profile = profileOf(script);
  ASSERT_TRUE(profile);
  auto push = ns::as<ns::Dictionary>(profile->objectForKey("push_cmd"));
  ASSERT_TRUE(push);
  // background reads 1 for this launch, and action is copied from the payload.
  EXPECT_EQ(ns::describe(push->objectForKey("background")), "1");
  EXPECT_EQ(ns::describe(push->objectForKey("action")), "NOTIFY");
}

TEST_F(ControllerTest, NavigationControlsFollowTheShownHost) {
  struct Case {
    std::string url;
    bool barHidden, backVisible, closeVisible;
  };
  // Platform-domain hosts in any letter case hide the bar; the unionpay domains show the bar and
  // the back button; the other configured domain shows the close button; hosts that only contain a
  // domain as text match nothing.
  const Case cases[] = {
      {"http://app.zolvan.com/a", true, false, false},
      {"http://zolvan.com/", true, false, false},
      {"http://M.ZOLVAN.COM/", true, false, false},
      {"https://pay.unionpay.com/pay", false, true, false},
      {"https://www.95516.com/", false, true, false},
      {"https://m.baidu.com/s", false, false, true},
      {"http://evilzolvan.com/", false, false, false},
      {"http://unionpay.com.evil.net/", false, false, false},
      {"http://example.org/", false, false, false},
  };
  // Each case is shown, then decided: the controls change at the decision, not at the load.
  launchAndLoad();
  setReachable(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    showPage(c.url);
    // The frame is moved first, so the check below shows that showing the bar sets it back to full
    // screen.
    webView()->setFrame(rt::Rect{{0, 64}, {10, 10}});
    EXPECT_TRUE(decide());
    EXPECT_EQ(navigationBarHidden(), c.barHidden);
    EXPECT_EQ(!controller->backButton()->isHidden(), c.backVisible);
    EXPECT_EQ(!controller->closeButton()->isHidden(), c.closeVisible);
    if (!c.barHidden) {
      EXPECT_EQ(webView()->frame(), ui::Screen::main()->bounds());
    }
  }
}

// The web-app host's own pages are the platform's even when the host lies
// outside the domain setting (the stand-in's loopback host).
TEST_F(ControllerTest, WebAppHostOutsideTheDomainSettingCountsAsThePlatforms) {
  launchAndLoad();
  setReachable(true);
  ns::Settings::shared().setOverrideForTesting("webapp.host", ns::str("127.0.0.1:8080"));
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:8080/?from=iOS", true},
      {"http://127.0.0.1:9999/other", true},
      {"http://127.0.0.2:8080/", false},
      {"http://app.zolvan.com/", true},
  };
  for (const auto& [url, barHidden] : cases) {
    SCOPED_TRACE(url);
    showPage(url);
    EXPECT_TRUE(decide());
    EXPECT_EQ(navigationBarHidden(), barHidden);
  }
}

TEST_F(ControllerTest, LeavingThePlatformShowsTheBarOnlyOnceTheOutsidePageIsShown) {
  // The bar follows the page shown when a decision is taken, not the page requested: it stays
  // hidden through the outside load until a decision is made on that page.
  launchAndLoad();
  setReachable(true);
  loader->pages["http://example.org/"] = "<html></html>";
  int64_t before = controller->num();
  // The decision for the outside page is taken while the app's page shows.
  webView()->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString("http://example.org/")));
  drain();
  EXPECT_TRUE(navigationBarHidden());
  ASSERT_TRUE(pump([&] { return controller->num() > before; }));
  EXPECT_TRUE(navigationBarHidden());
  EXPECT_TRUE(decide("http://example.org/next"));
  EXPECT_FALSE(navigationBarHidden());
}

TEST_F(ControllerTest, EveryNavigationIsAllowed) {
  launchAndLoad();
  // The decision returns true for every scheme, the bridge's own hynative scheme and ftp included.
  EXPECT_TRUE(decide("http://example.org/"));
  EXPECT_TRUE(decide("hynative://signal"));
  EXPECT_TRUE(decide("ftp://elsewhere/"));
}

TEST_F(ControllerTest, PageOutsideTheAllowedHostsGetsNoAppScriptsButTheOtherSteps) {
  // A lookalike host, another site, and platform hosts on a port: the port is part of the sender
  // rule, so none of them is allowed.
  const std::string outside[] = {"http://evilzolvan.com/", "http://example.org/", "http://app.zolvan.com:8080/",
                                 "http://m.zolvan.com:8443/"};
  launchAndLoad();
  setReachable(false);
  for (const std::string& url : outside) {
    SCOPED_TRACE(url);
    clearScripts();
    // A HUD and a running dot animation are set before the load, so the test sees the
    // finished-load steps clear them on an outside page as well.
    ui::ProgressHUD::showHUDAddedTo(controller->view(), false);
    decide();  // shows the offline view: unreachable
    ui::ProgressHUD::showHUDAddedTo(controller->view(), false);
    controller->replicatorLayer()->sublayers()[0]->addAnimation(ui::BasicAnimation::animationWithKeyPath("opacity"),
                                                                "pulse");
    int64_t before = controller->num();
    showPage(url);
    std::vector<std::string> scripts = pageScripts();
    EXPECT_EQ(countScripts(scripts, "zolvan.wap.makingBridge"), 0u);
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), resourceText("zolvan.brivel.min", "js")), 0);
    // The rest of the finished load runs.
    EXPECT_EQ(controller->num(), before + 1);
    EXPECT_FALSE(offlineViewShown());
    EXPECT_FALSE(ui::ProgressHUD::isShownOn(controller->view()));
    EXPECT_EQ(controller->replicatorLayer()->sublayers()[0]->animationCount(), 0u);

    // Its bridge signal is not pumped.
    clearScripts();
    // A queue signal from an outside page runs no prepare script, so none of its calls is fetched.
    controller->m_jsBridge()->apiBridge()->webView_shouldStartLoadWithRequest(
        webView(), net::URLRequest::requestWithURL(net::URL::URLWithString("hynative://queue")), 5);
    EXPECT_EQ(countScripts(pageScripts(), HYApiBridge::kPrepareScript), 0u);
  }

  // The app's own page is pumped, and its call reaches the shell module.
  showPage("http://app.zolvan.com/home");
  EXPECT_EQ(countScripts(pageScripts(), "zolvan.wap.makingBridge"), 1u);
  clearScripts();
  bool fetched = false;
  // The engine answers only the fetch script: first with one queued call to ZShell getProfile with
  // callback id 7, then with empty text, which ends the queue.
  engine().setAnswerer([&](std::string_view script) -> std::optional<std::string> {
    if (script != HYApiBridge::kFetchScript) return std::nullopt;
    if (fetched) return std::string();
    fetched = true;
    return std::string(R"([{"clz":"ZShell","method":"getProfile","args":{"callbackId":7}}])");
  });
  controller->m_jsBridge()->apiBridge()->webView_shouldStartLoadWithRequest(
      webView(), net::URLRequest::requestWithURL(net::URL::URLWithString("hynative://queue")), 5);
  EXPECT_EQ(countScripts(pageScripts(), HYApiBridge::kPrepareScript), 1u);
  // The result goes back to the page as a callback script for id 7.
  EXPECT_EQ(countScripts(pageScripts(), "ApiBridge.onCallback(7, {"), 1u);
  EXPECT_TRUE(trace->contains("bridge ZShell getProfile"));
}

// Another service on the web-app host's machine is another origin: its
// pages get neither the bridge nor the app's scripts. The navigation
// controls still read the host alone.
TEST_F(ControllerTest, TheWebAppHostsPortIsPartOfTheSenderRuleOnly) {
  // The setting is made before launch, so the start URL and the allowed hosts use the host with
  // its port.
  ns::Settings::shared().setOverrideForTesting("webapp.host", ns::str("127.0.0.1:18204"));
  loader->pages["http://127.0.0.1:18204/?from=iOS"] = "<html></html>";
  launchAndLoad();
  setReachable(true);
  EXPECT_EQ(controller->m_jsBridge()->allowedHosts(), (std::vector<std::string>{"127.0.0.1:18204", ".zolvan.com"}));
  EXPECT_TRUE(controller->isOwnPage(webView()));
  // The same host and port counts as own under either scheme; another port or no port does not,
  // yet the bar stays hidden in every case, because the controls read the host alone.
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:18204/home", true},
      {"http://127.0.0.1:18203/", false},
      {"http://127.0.0.1/", false},
      {"https://127.0.0.1:18204/secure", true},
  };
  for (const auto& [url, own] : cases) {
    SCOPED_TRACE(url);
    clearScripts();
    showPage(url);
    EXPECT_EQ(controller->isOwnPage(webView()), own);
    EXPECT_EQ(countScripts(pageScripts(), "zolvan.wap.makingBridge"), own ? 1u : 0u);
    clearScripts();
    // The fetch answers empty, so only whether the prepare script runs is checked.
    engine().setAnswerer([](std::string_view script) -> std::optional<std::string> {
      if (script != HYApiBridge::kFetchScript) return std::nullopt;
      return std::string();
    });
    controller->m_jsBridge()->apiBridge()->webView_shouldStartLoadWithRequest(
        webView(), net::URLRequest::requestWithURL(net::URL::URLWithString("hynative://queue")), 5);
    EXPECT_EQ(countScripts(pageScripts(), HYApiBridge::kPrepareScript), own ? 1u : 0u);
    EXPECT_TRUE(decide());
    EXPECT_TRUE(navigationBarHidden());
  }
}

TEST_F(ControllerTest, OfflineAtStartShowsTheOfflineViewUntilAPageFinishes) {
  // With no pages the start load fails, and the offline view appears before any reachability
  // report.
  loader->pages.clear();  // the start page cannot load
  launch();
  ASSERT_TRUE(pump([&] { return offlineViewShown(); }));
  auto offline = NetImageView::sharedGetDateTime();
  EXPECT_EQ(offline->labelTop()->text(), "网络请求失败请检查网络连接");
  EXPECT_FALSE(offline->jiaZaiButton()->isHidden());
  // The offline view's delegate is the controller, which handles its reload button.
  EXPECT_EQ(offline->delegate().get(), static_cast<NetImageViewDelegate*>(controller.get()));
  EXPECT_FALSE(ui::ProgressHUD::isShownOn(controller->view()));
  // Before the monitor's first report the trace says why the view shows.
  EXPECT_TRUE(trace->contains("page offline view shown (no reachability report yet; it leaves when a load "
                              "finishes or fails): 网络请求失败请检查网络连接"));
  // Waits for the failed start load to settle; num stays 0, since a failed load is not a finished
  // one.
  ASSERT_TRUE(pump([&] { return loader->count(kStartURL) == 1 && !webView()->isLoading(); }));
  EXPECT_EQ(controller->num(), 0);

  // Reload with no page finished yet: the start request again.
  loader->pages[kStartURL] = "<html></html>";
  // The tap takes the view away at once and shows the HUD; with no page finished yet, the start
  // URL is loaded again, so the loader sees it twice.
  ASSERT_TRUE(ui::tapView(offline->jiaZaiButton()));
  EXPECT_FALSE(offlineViewShown());
  EXPECT_TRUE(ui::ProgressHUD::isShownOn(controller->view()));
  ASSERT_TRUE(pump([&] { return controller->num() == 1; }));
  EXPECT_EQ(loader->count(kStartURL), 2u);
  EXPECT_FALSE(offlineViewShown());
  EXPECT_FALSE(ui::ProgressHUD::isShownOn(controller->view()));
  EXPECT_TRUE(trace->contains("page offline view removed: reloading"));
}

TEST_F(ControllerTest, ReloadAfterAFinishedLoadReloadsTheCurrentPage) {
  // After finished loads, reload repeats the current page: the 3 finished loads are the start
  // page, /orders and /orders again, while the start URL is asked for only once.
  launchAndLoad();
  showPage("http://app.zolvan.com/orders");
  setReachable(false);
  // A decision while unreachable puts up the offline view.
  decide();
  ASSERT_TRUE(offlineViewShown());
  ASSERT_TRUE(ui::tapView(NetImageView::sharedGetDateTime()->jiaZaiButton()));
  ASSERT_TRUE(pump([&] { return controller->num() == 3; }));
  EXPECT_EQ(loader->count("http://app.zolvan.com/orders"), 2u);
  EXPECT_EQ(loader->count(kStartURL), 1u);
}

TEST_F(ControllerTest, FailedLoadShowsTheOfflineViewOnlyWhileUnreachable) {
  launchAndLoad();
  // The offline view follows reachability only: it appears for the failed load when unreachable
  // and not when reachable, the HUD goes either way, and no script reaches the page.
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    setReachable(reachable);
    NetImageView::sharedGetDateTime()->removeFromSuperview();
    clearScripts();
    ui::ProgressHUD::showHUDAddedTo(controller->view(), false);
    controller->webView_didFailLoadWithError(webView(), web::urlError(web::kURLErrorTimedOut, "timed out"));
    EXPECT_EQ(offlineViewShown(), !reachable);
    EXPECT_FALSE(ui::ProgressHUD::isShownOn(controller->view()));
    // The page never hears of it.
    EXPECT_TRUE(pageScripts().empty());
  }
}

// A main document that fails leaves a trace line naming its page and the
// failure, never the query; the offline view follows reachability alone.
TEST_F(ControllerTest, AFailedMainDocumentIsTracedWithoutItsQuery) {
  launchAndLoad();
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    setReachable(reachable);
    NetImageView::sharedGetDateTime()->removeFromSuperview();
    const std::string path = reachable ? "/orders" : "/offline";
    // The loader has no page for this URL, so it fails with cannot-connect; the trace keeps
    // scheme, host, port and path and drops the query and fragment.
    webView()->loadRequest(net::URLRequest::requestWithURL(
        net::URL::URLWithString("http://app.zolvan.com:8080" + path + "?token=secret#x")));
    const std::string line = "page load failed http://app.zolvan.com:8080" + path + ": cannot connect (-1004)";
    ASSERT_TRUE(pump([&] { return trace->contains(line); }));
    EXPECT_EQ(offlineViewShown(), !reachable);
  }
  // No trace line anywhere carries the token's value.
  for (const auto& line : trace->lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  // Without a failing URL the page shown is named.
  controller->webView_didFailLoadWithError(webView(), web::urlError(web::kURLErrorTimedOut, "timed out"));
  EXPECT_TRUE(trace->contains("page load failed http://app.zolvan.com/: timed out (-1001)"));
  // A page whose URL is relative and resolves to no URL ("foo://a:a" has a
  // port that is not a number) is traced as no page when it loads and fails.
  auto unresolvable = net::URL::URLWithString(".//a:a", net::URL::URLWithString("foo:/x"));
  ASSERT_TRUE(unresolvable);
  ASSERT_FALSE(unresolvable->absoluteURL());
  // The HTML is loaded with the unresolvable URL as its base, so the page has no absolute URL to
  // print.
  webView()->loadHTMLString("<html></html>", unresolvable);
  ASSERT_TRUE(pump([&] { return trace->contains("page loaded (none)"); }));
  controller->webView_didFailLoadWithError(webView(), web::urlError(web::kURLErrorTimedOut, "timed out"));
  EXPECT_TRUE(trace->contains("page load failed (none): timed out (-1001)"));
}

TEST_F(ControllerTest, NavigationWhileUnreachableShowsTheOfflineView) {
  launchAndLoad();
  setReachable(true);
  // Reachability is checked at each decision: no view while reachable, the view once the monitor
  // reports unreachable.
  decide();
  EXPECT_FALSE(offlineViewShown());
  setReachable(false);
  decide();
  EXPECT_TRUE(offlineViewShown());
  // After a report the trace gives the host's state as the cause.
  EXPECT_TRUE(trace->contains("page offline view shown (the web-app host is unreachable): 网络请求失败请检查网络连接"));
  showPage("http://app.zolvan.com/again");  // a finished load removes it
  EXPECT_FALSE(offlineViewShown());
  EXPECT_TRUE(trace->contains("page offline view removed: the page finished loading"));
}

TEST_F(ControllerTest, FloatingButtonsGoBackOnTheirDomainElseHide) {
  struct Case {
    std::string page;
    bool back;  // the back button, else the close button
    bool goesBack;
  };
  // A floating button goes back only on its own domain, the back button on the unionpay domain and
  // the close button on the other configured domain; elsewhere a tap hides the button and loads
  // nothing.
  const Case cases[] = {
      {"https://pay.unionpay.com/step2", true, true},
      {"https://m.baidu.com/map", false, true},
      {"http://example.org/", true, false},
      {"http://example.org/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + (c.back ? " back" : " close"));
    // Launched on the first case only; later cases reuse the app and build the history again.
    if (!controller) launchAndLoad();
    setReachable(true);
    showPage("http://app.zolvan.com/before");
    showPage(c.page);
    auto button = c.back ? controller->backButton() : controller->closeButton();
    // The button is unhidden by hand, because the controls are set only at a decision, which this
    // test does not take.
    button->setHidden(false);
    size_t before = loader->count("http://app.zolvan.com/before");
    EXPECT_TRUE(ui::tapView(button));
    if (c.goesBack) {
      // Going back loads /before through the loader again, which is how the test sees it.
      EXPECT_TRUE(pump([&] { return loader->count("http://app.zolvan.com/before") == before + 1; }));
    } else {
      drain();
      EXPECT_TRUE(button->isHidden());
      EXPECT_EQ(loader->count("http://app.zolvan.com/before"), before);
    }
  }
}

TEST_F(ControllerTest, BarBackButtonGoesBackWhenItCan) {
  launchAndLoad();
  setReachable(true);
  // With no history the bar button does nothing; after a page is shown it goes back, and going
  // back loads the start URL a second time.
  controller->navigationItem()->leftBarButtonItem()->tap();  // nothing to go back to
  drain();
  EXPECT_EQ(loader->count(kStartURL), 1u);
  showPage("http://example.org/");
  controller->navigationItem()->leftBarButtonItem()->tap();
  EXPECT_TRUE(pump([&] { return loader->count(kStartURL) == 2; }));
}

TEST_F(ControllerTest, AppearanceIsReportedToStatistics) {
  launch();
  // Appearing and disappearing each send exactly one statistics call with the page's name.
  controller->viewDidDisappear(false);
  auto& calls = fakes.statistics->calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pageviewStart 主页"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pageviewEnd 主页"), 1);
}

TEST_F(ControllerTest, PulseOfADot) {
  // The media clock is fixed at 100, so the animation's timing does not depend on the real clock.
  ui::setMediaClockForTesting([] { return 100.0; });
  launchAndLoad();
  auto dot = controller->replicatorLayer()->sublayers()[2];
  size_t before = loader->count(kStartURL);
  controller->addAnimation(dot, 2);
  ASSERT_EQ(dot->animationCount(), 1u);
  // Adding the pulse also reloads the page, seen as one more load of the start URL.
  EXPECT_TRUE(pump([&] { return loader->count(kStartURL) == before + 1; }));  // it reloads too
}

// ---------------------------------------------------------------------------

TEST(DomainTest, HostIsInADomainOnlyAsAWholeLabel) {
  struct Case {
    std::optional<std::string> host;
    std::string domain;
    bool in;
  };
  // A host matches when equal to the domain or under it as whole labels, in any letter case; a
  // leading dot is allowed on the domain but not on the host, and a missing or empty host, an
  // empty domain or a lone dot never match.
  const Case cases[] = {
      {"zolvan.com", "zolvan.com", true},
      {"m.zolvan.com", "zolvan.com", true},
      {"a.b.zolvan.com", "zolvan.com", true},
      {"M.Zolvan.COM", "zolvan.com", true},
      {"m.zolvan.com", ".zolvan.com", true},
      {"evilzolvan.com", "zolvan.com", false},
      {"zolvan.com.evil.net", "zolvan.com", false},
      {".zolvan.com", "zolvan.com", false},
      {"olvan.com", "zolvan.com", false},
      {std::nullopt, "zolvan.com", false},
      {"", "zolvan.com", false},
      {"zolvan.com", "", false},
      {"zolvan.com", ".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)") + " in " + c.domain);
    EXPECT_EQ(ViewController::hostIsInDomain(c.host, c.domain), c.in);
  }
}

TEST_F(ControllerTest, CookieCountsAsExpiredOnlyWhenMissingOrPastItsDate) {
  double now = 800000000;
  // The clock is fixed at 800000000 seconds and moved per case: a cookie with Max-Age 3600 is past
  // its date after the 7200 advance, a session cookie never is, one live cookie among expired ones
  // is enough, and a cookie for another domain counts as none.
  ns::Date::setClockForTesting([&now] { return now; });
  auto storage = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  auto root = net::URL::URLWithString("http://app.zolvan.com/");
  struct Case {
    std::vector<std::string> lines;
    double advance;
    bool expired;
  };
  const Case cases[] = {
      {{}, 0, true},
      {{"sid=1; Max-Age=3600"}, 0, false},
      {{"sid=1; Max-Age=3600"}, 7200, true},
      {{"sid=1"}, 0, false},  // a session cookie
      {{"sid=1"}, 1e9, false},
      {{"a=1; Max-Age=3600", "b=2"}, 7200, false},
      {{"other=1; Domain=example.org"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "(none)" : c.lines.front());
    // The cookie storage is shared by the whole process, so it is emptied before each case and
    // after the loop.
    storage->removeAllCookies();
    // The clock is reset before the cookies are set, so Max-Age counts from the same time in every
    // case.
    now = 800000000;
    for (const auto& line : c.lines) storage->setCookieFromHeaderLine(line, *root);
    now += c.advance;
    EXPECT_EQ(ViewController::isCookieExpired(), c.expired);
  }
  storage->removeAllCookies();
}

// Every web-app URL the app builds follows the scheme setting: the start
// page and the root whose cookies tell whether the session expired (a
// Secure cookie is the https root's only).
TEST_F(ControllerTest, WebAppUrlsFollowTheSchemeSetting) {
  ns::Settings& settings = ns::Settings::shared();
  EXPECT_EQ(ViewController::startURLText(), kStartURL);
  auto storage = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  storage->removeAllCookies();
  storage->setCookieFromHeaderLine("sid=1; Secure", *net::URL::URLWithString("https://app.zolvan.com/"));
  // Under the default http scheme the Secure cookie set for the https root is not seen, so the
  // session counts as expired.
  EXPECT_TRUE(ViewController::isCookieExpired());

  // The setting matches without case: "HTTPS" gives https URLs, and from then on the Secure cookie
  // is seen. It is set before launch, so the start request uses it.
  settings.setOverrideForTesting("webapp.scheme", ns::str("HTTPS"));
  EXPECT_EQ(ViewController::webAppRootURLText(), "https://app.zolvan.com/");
  EXPECT_EQ(ViewController::startURLText(), "https://app.zolvan.com/?from=iOS");
  EXPECT_FALSE(ViewController::isCookieExpired());
  launch();
  ASSERT_TRUE(controller->request());
  EXPECT_EQ(controller->request()->URL()->absoluteString(), "https://app.zolvan.com/?from=iOS");
  EXPECT_TRUE(trace->contains("page load https://app.zolvan.com/?from=iOS"));

  // A scheme that is neither: no web-app URL, no start page.
  settings.setOverrideForTesting("webapp.scheme", ns::str("ftp"));
  EXPECT_EQ(ViewController::startURLText(), "");
  EXPECT_TRUE(ViewController::isCookieExpired());
  storage->removeAllCookies();
}

// The shared offline view is made once per process, and the app changes
// its label when it shows it: the text it is made with is read in a fresh
// process (the death-test child runs this test from its start).
TEST(OfflineViewDeathTest, IsMadeWithTheDataRequestText) {
  // The threadsafe style starts the test binary again for the child, so the shared view is made
  // there fresh and still holds the text it was made with.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto offline = NetImageView::sharedGetDateTime();
        std::exit(offline->labelTop()->text() == "网络数据请求失败请检查网络连接" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(OfflineViewTest, LayoutAndTexts) {
  // Needs no launch: the shared view is made on first use, and its frames depend only on the main
  // screen size.
  auto offline = NetImageView::sharedGetDateTime();
  const rt::Size screen = ui::Screen::main()->bounds().size;
  const double W = screen.width, H = screen.height;
  EXPECT_EQ(offline->frame(), ui::Screen::main()->bounds());
  EXPECT_FALSE(offline->backgroundColor());
  EXPECT_EQ(offline->bigView()->frame(), (rt::Rect{{0, 20}, {W, H - 20}}));
  EXPECT_EQ(offline->bigView()->backgroundColor(), ui::Color::white());
  // The box is 180 points wide and centred across the screen, 100 points from the top.
  EXPECT_EQ(offline->getView()->frame(), (rt::Rect{{(W - 180) / 2, 100}, {180, 200}}));
  EXPECT_EQ(offline->imageView()->frame(), (rt::Rect{{43, 10}, {100, 100}}));
  EXPECT_EQ(offline->imageView()->imageName(), "loseNetworkCryImage");
  EXPECT_EQ(offline->labelTop()->frame(), (rt::Rect{{15, 120}, {160, 50}}));
  EXPECT_EQ(offline->labelTop()->numberOfLines(), 2);
  EXPECT_EQ(offline->labelTop()->textAlignment(), ui::TextAlignment::Center);
  auto button = offline->jiaZaiButton();
  EXPECT_EQ(button->frame(), (rt::Rect{{23, 155}, {140, 40}}));
  EXPECT_EQ(button->buttonType(), ui::ButtonType::System);
  EXPECT_EQ(button->titleForState(ui::kControlStateNormal), "点击重新加载");
  EXPECT_EQ(button->titleColorForState(ui::kControlStateNormal), ui::Color::black());
  EXPECT_EQ(NetImageView::sharedGetDateTime(), offline);

  // Without a delegate a tap does nothing.
  offline->setDelegate(nullptr);
  EXPECT_TRUE(button->sendActionsForTouchUpInside());
}

}  // namespace
}  // namespace startuptest
