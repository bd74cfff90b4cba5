// Shared pieces of the application-frame tests: one event log that the
// recording controllers and delegates write to, and a fixture that gives
// every test a fresh application, no main interface, empty alert and
// overlay records and a captured trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/trace.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_hud.h"

namespace frame_test {

inline std::vector<std::string>& events() {
  static std::vector<std::string> log;
  return log;
}
inline void note(std::string event) { events().push_back(std::move(event)); }

// A controller that writes "<name> <call>" for each life-cycle call.
class RecordingController : public ui::ViewController {
  RT_CLASS(RecordingController, ui::ViewController)
 public:
  std::string name = "vc";
  void loadView() override {
    note(name + " loadView");
    ui::ViewController::loadView();
  }
  void viewDidLoad() override { note(name + " viewDidLoad"); }
  void viewWillAppear(bool animated) override { note(name + " willAppear" + (animated ? " animated" : "")); }
  void viewDidAppear(bool animated) override { note(name + " didAppear" + (animated ? " animated" : "")); }
  void viewWillDisappear(bool animated) override { note(name + " willDisappear" + (animated ? " animated" : "")); }
  void viewDidDisappear(bool animated) override { note(name + " didDisappear" + (animated ? " animated" : "")); }
};

inline rt::Ref<RecordingController> recording(std::string name) {
  auto vc = std::make_shared<RecordingController>();
  vc->name = std::move(name);
  return vc;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    app = ui::Application::replaceShared();
    ui::setMainInterface(std::nullopt);
    ui::clearShownAlerts();
    ui::ProgressHUD::clearHistory();
    ui::NavigationBar::setAppearanceTintColor(std::nullopt);
  }
  void TearDown() override {
    drainMainQueue();
    ui::clearShownAlerts();
    ui::Application::replaceShared();
  }
  // Runs what is queued on the main run loop now.
  static void drainMainQueue() {
    bool done = false;
    dispatch::Queue::main()->async([&done] { done = true; });
    dispatch::RunLoop::main().runUntil([&done] { return done; }, 30000);
  }
  // A visible key window whose root is `root`.
  rt::Ref<ui::Window> showInWindow(const rt::Ref<ui::ViewController>& root) {
    auto window = std::make_shared<ui::Window>(ui::Screen::main()->bounds());
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    return window;
  }

  rt::Ref<ui::Application> app;
  ns::Trace::Capture trace;
};

}  // namespace frame_test
