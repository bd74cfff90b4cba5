// The app launched in process for the start-up tests: a fresh app home,
// settings of our own, fake kits, web views on the fake engine whose pages
// come from memory, a reachability monitor that only the test moves, and
// the trace captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/AppDelegate.h"
#include "app/startup/ViewController.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/trace.h"
#include "tests/support/fake_kits.h"
#include "tests/support/fake_engine.h"
#include "tests/support/temp_home.h"

namespace startuptest {

inline constexpr const char* kWebAppHost = "app.zolvan.com";
inline constexpr const char* kStartURL = "http://app.zolvan.com/?from=iOS";
inline constexpr const char* kWeChatAppId = "wx0123456789abcdef";

// Runs the main run loop until `done` holds (at most `ms`).
inline bool pump(const std::function<bool()>& done, uint64_t ms = 30000) {
  return dispatch::RunLoop::main().runUntil(done, ms);
}
// Runs what is queued on the main run loop now.
void drain();
// The device's system version as the app reads it (until TearDown).
void setSystemVersion(const std::string& version);

// Pages from memory: a URL in `pages` loads that HTML, any other fails
// (cannot connect). Every request is recorded.
class PageLoader : public web::ResourceLoader {
 public:
  std::map<std::string, std::string> pages;
  std::vector<std::string> requested;
  uint64_t load(ns::Ref<net::URLRequest> request, Completion done) override;
  void cancel(uint64_t) override {}
  size_t count(const std::string& url) const;

 private:
  uint64_t last_ = 0;
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // ApplicationLaunch with the app's delegate and main interface.
  void launch(const rt::Ref<ns::Dictionary>& launchOptions = nullptr);
  // Launches and waits for the start page to finish loading.
  void launchAndLoad(const rt::Ref<ns::Dictionary>& launchOptions = nullptr);
  // Moves the monitor and waits until the delegate has heard it.
  void setReachable(bool reachable);
  // Loads `url` (added to the pages) in the main web view and waits for the
  // controller's finished-load count to grow.
  void showPage(const std::string& url);
  // A navigation decision, as the web view asks it for a link on the shown
  // page.
  bool decide(const std::string& url = "http://app.zolvan.com/next");

  web::FakeEngine& engine() { return static_cast<web::FakeEngine&>(webView()->engine()); }
  rt::Ref<HYWebView> webView() { return controller ? controller->m_webView() : nullptr; }
  rt::Ref<ui::NavigationController> navigation();
  bool navigationBarHidden();
  // Scripts evaluated in the main web view, without the container's
  // bridge check.
  std::vector<std::string> pageScripts();
  void clearScripts() { engine().clearEvaluatedScripts(); }
  bool offlineViewShown();

  std::optional<TempHome> tempHome;
  std::string home;
  kits::FakeKits fakes;
  std::shared_ptr<PageLoader> loader = std::make_shared<PageLoader>();
  rt::Ref<ui::Application> app;
  rt::Ref<AppDelegate> delegate;
  rt::Ref<ViewController> controller;
  std::unique_ptr<ns::Trace::Capture> trace;
};

}  // namespace startuptest
