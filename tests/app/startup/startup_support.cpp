/*
 * Builds the in-process app for each start-up test and tears it down again, and gives the tests
 * helpers that drive the main run loop. SetUp gives each test a fresh home, resets defaults, sets
 * setting overrides, and installs the kits, the web engine factory, the in-memory PageLoader and a
 * reachability check that answers not reachable. It then replaces the shared application and
 * clears leftover UI state and payment handlers. launch runs ApplicationLaunch and takes the
 * delegate and the first controller from the window. Most helpers wait with pump on a condition
 * rather than for a fixed time, and TearDown drains the queue before and after dropping the app,
 * so posted work ends before the global hooks are reset.
 */
#include "startup_support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/payment/PayCommonModel.h"
#include "app/startup/MainInterface.h"
#include "app/startup/NetImageView.h"
#include "brivel/boot/HYBoot.h"
#include "brivel/webview/HYApiBridge.h"
#include "platform/foundation/device.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/reachability.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/layer.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_hud.h"
#include "tests/support/fake_device_facts.h"

namespace startuptest {

void drain() {
  bool done = false;
  // The posted block sets the flag, and the loop runs until then or 30000 ms; the result of
  // runUntil is ignored, so a timeout passes without failing the test.
  dispatch::Queue::main()->async([&done] { done = true; });
  dispatch::RunLoop::main().runUntil([&done] { return done; }, 30000);
}

void setSystemVersion(const std::string& version) {
  // Each call installs a new facts object whose only text is kern.osrelease, so a fact set by an
  // earlier call is dropped; TearDown clears it with nullptr.
  auto facts = std::make_shared<ns::FakeDeviceFacts>();
  facts->texts["kern.osrelease"] = version;
  ns::DeviceFacts::setCurrentForTesting(facts);
}

uint64_t PageLoader::load(ns::Ref<net::URLRequest> request, Completion done) {
  // Tickets start at 1 and grow by one per load; cancel ignores them.
  uint64_t ticket = ++last_;
  std::string url = request->URL()->absoluteString();
  // The URL is recorded before the lookup, so failing loads are counted by count() as well.
  requested.push_back(url);
  std::optional<std::string> body;
  // The body is copied now, so a page changed or removed after this call does not change this
  // load.
  if (auto it = pages.find(url); it != pages.end()) body = it->second;
  // The answer is posted to the main run loop instead of given inline, so load returns before done
  // runs; a test must pump or drain to see the result.
  dispatch::RunLoop::main().post([request, body, done] {
    if (!body) {
      // A URL missing from pages fails with the cannot-connect error, which the failure trace
      // prints as -1004.
      done(nullptr, web::urlError(web::kURLErrorCannotConnectToHost, "cannot connect", request->URL().get()));
      return;
    }
    auto resource = std::make_shared<web::Resource>();
    resource->response =
        net::URLResponse::make(request->URL(), "text/html", static_cast<int64_t>(body->size()), "utf-8");
    resource->body = *body;
    done(resource, nullptr);
  });
  return ticket;
}

size_t PageLoader::count(const std::string& url) const {
  // Exact string match on absolute URLs, so a different query or letter case counts as another
  // URL.
  return static_cast<size_t>(std::count(requested.begin(), requested.end(), url));
}

// ---------------------------------------------------------------------------

void AppFixture::SetUp() {
  // emplace replaces any earlier home, so each test starts with an empty one.
  tempHome.emplace("zolvan-startup", false);
  home = tempHome->path();
  ns::UserDefaults::resetStandardForTesting();
  // The static flag lasts for the whole process, so HYBoot runs for the first test only and later
  // tests reuse what it set up.
  static bool booted = false;
  if (!booted) {
    booted = true;
    HYBoot();
  }

  ns::Settings& settings = ns::Settings::shared();
  // reload drops earlier values before the overrides below are set; TearDown clears the overrides
  // again.
  settings.reload();
  settings.setOverrideForTesting("webapp.host", ns::str(kWebAppHost));
  settings.setOverrideForTesting("platform.domain", ns::str("zolvan.com"));
  settings.setOverrideForTesting("unionpay.domains", ns::array({ns::str("unionpay.com"), ns::str("95516.com")}));
  settings.setOverrideForTesting("baidu.domain", ns::str("baidu.com"));
  settings.setOverrideForTesting("wechat.appId", ns::str(kWeChatAppId));
  // Every activation calls the API (the push counter): a closed loopback
  // port refuses it at once, unless a test puts a stand-in there.
  settings.setOverrideForTesting("api.base", ns::str("https://127.0.0.1:9"));

  // fakes is replaced for each test, so tests read kit calls through it; the routing test installs
  // it again per case to start its counts at zero.
  fakes = kits::FakeKits::install();
  web::WebView::setDefaultEngineFactory(web::FakeEngine::factory());
  // The start page is put in pages before launch, so the first load made at launch succeeds.
  loader->pages[kStartURL] = "<html><body>start</body></html>";
  web::WebView::setDefaultResourceLoader(loader);
  // Every host reads as not reachable until a test moves the monitor with setReachable.
  net::Reachability::setCheckForTesting([](const std::string&) { return net::NotReachable; });

  app = ui::Application::replaceShared();
  ui::clearShownAlerts();
  ui::ProgressHUD::clearHistory();
  ui::NavigationBar::setAppearanceTintColor(std::nullopt);
  // The offline view is one shared object per process, so it is taken off any view a previous test
  // left it on.
  NetImageView::sharedGetDateTime()->removeFromSuperview();
  auto model = PayCommonModel::defaultManager();
  // The payment handlers live on the shared model and would otherwise carry from one test to the
  // next.
  model->setFinishPayBlock(nullptr);
  model->setGetPayResponse(nullptr);
  model->setPpayResultBlock(nullptr);
  installMainInterface();
  // Capture starts after the rest of set-up.
  trace = std::make_unique<ns::Trace::Capture>();
}

void AppFixture::TearDown() {
  // Queued work runs first, while the controller, delegate and hooks still exist.
  drain();
  trace.reset();
  NetImageView::sharedGetDateTime()->removeFromSuperview();
  ui::clearShownAlerts();
  // References are dropped before the shared app is replaced, and the second drain lets work
  // posted during that release run before the engine, loader and reachability hooks are cleared.
  controller.reset();
  delegate.reset();
  app = ui::Application::replaceShared();
  drain();
  web::WebView::setDefaultEngineFactory(nullptr);
  web::WebView::setDefaultResourceLoader(nullptr);
  net::Reachability::setCheckForTesting(nullptr);
  // Kits go back to simulated, so the fakes are no longer used.
  kits::Kits::shared().useSimulated();
  ns::DeviceFacts::setCurrentForTesting(nullptr);
  ns::Date::setClockForTesting(nullptr);
  ui::setMediaClockForTesting(nullptr);
  ns::Settings::shared().clearOverridesForTesting();
  ns::UserDefaults::resetStandardForTesting();
  // The temporary home goes last, after everything that could still write to it has been released.
  tempHome.reset();
}

void AppFixture::launch(const rt::Ref<ns::Dictionary>& launchOptions) {
  // An ASSERT in a void helper returns from this helper only; a test that goes on after a failed
  // launch sees a null delegate or controller.
  ASSERT_TRUE(ui::ApplicationLaunch(0, nullptr, std::nullopt, AppDelegate::kClassName, launchOptions));
  delegate = AppDelegate::shared();
  ASSERT_TRUE(delegate);
  ASSERT_TRUE(delegate->window());
  auto nav = rt::cast<ui::NavigationController>(delegate->window()->rootViewController());
  ASSERT_TRUE(nav);
  controller = rt::cast<ViewController>(nav->viewControllers().front());
  ASSERT_TRUE(controller);
}

void AppFixture::launchAndLoad(const rt::Ref<ns::Dictionary>& launchOptions) {
  launch(launchOptions);
  // num counts finished loads, so 1 means the start page has finished.
  ASSERT_TRUE(pump([&] { return controller->num() >= 1; }));
}

void AppFixture::setReachable(bool reachable) {
  // hostReach exists only after launch, so this needs launch first.
  ASSERT_TRUE(delegate && delegate->hostReach());
  delegate->hostReach()->setStatusForTesting(reachable ? net::ReachableViaWiFi : net::NotReachable);
  // The change reaches the delegate through the run loop, so this waits until isReachable matches.
  ASSERT_TRUE(pump([&] { return delegate->isReachable() == reachable; }));
}

void AppFixture::showPage(const std::string& url) {
  // Only a URL without a page gets the default HTML, so a page the test set for that URL is kept.
  if (!loader->pages.count(url)) loader->pages[url] = "<html><body>page</body></html>";
  // The count is taken before the load, so the wait ends on this load finishing and not on an
  // earlier one.
  int64_t before = controller->num();
  webView()->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(url)));
  ASSERT_TRUE(pump([&] { return controller->num() > before; }));
}

bool AppFixture::decide(const std::string& url) {
  // Calls the controller's decision method directly, as for a link clicked in the main web view;
  // nothing is loaded.
  return controller->webView_shouldStartLoadWithRequest(
      webView(), net::URLRequest::requestWithURL(net::URL::URLWithString(url)),
      static_cast<int64_t>(web::NavigationType::LinkClicked));
}

rt::Ref<ui::NavigationController> AppFixture::navigation() { return controller->navigationController(); }

bool AppFixture::navigationBarHidden() { return navigation()->isNavigationBarHidden(); }

std::vector<std::string> AppFixture::pageScripts() {
  std::vector<std::string> out;
  // Only exact copies of the bridge-check script are left out.
  for (const std::string& s : engine().evaluatedScripts())
    if (s != HYApiBridge::kBridgeCheckScript) out.push_back(s);
  return out;
}

bool AppFixture::offlineViewShown() {
  // Shown means attached to the controller's root view; the view attached anywhere else counts as
  // not shown.
  return NetImageView::sharedGetDateTime()->superview() == controller->view();
}

}  // namespace startuptest
