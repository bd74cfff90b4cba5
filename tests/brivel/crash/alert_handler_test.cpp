#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <filesystem>

#include "brivel/crash/HYException.h"
#include "brivel/crash/HYUncaughtExceptionHandler.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/sandbox.h"
#include "platform/ui/alert_view.h"
#include "tests/support/temp_home.h"

// Global and out of line, so that each is a frame of its own with a name
// the symbol lines can show.
__attribute__((noinline)) rt::Ref<ns::Array> handlerStackLevel4() {
  auto lines = HYUncaughtExceptionHandler::backtrace();
  asm volatile("");
  return lines;
}
__attribute__((noinline)) rt::Ref<ns::Array> handlerStackLevel3() {
  auto lines = handlerStackLevel4();
  asm volatile("");
  return lines;
}
__attribute__((noinline)) rt::Ref<ns::Array> handlerStackLevel2() {
  auto lines = handlerStackLevel3();
  asm volatile("");
  return lines;
}
__attribute__((noinline)) rt::Ref<ns::Array> handlerStackLevel1() {
  auto lines = handlerStackLevel2();
  asm volatile("");
  return lines;
}

namespace {

using testing::HasSubstr;

TEST(HYUncaughtExceptionHandler, BacktraceSkipsTheFourInnermostFrames) {
  auto lines = handlerStackLevel1();
  ASSERT_EQ(lines->count(), 5u);
  // Frames 0-3 are backtrace itself and levels 4, 3 and 2.
  EXPECT_THAT(ns::describe(lines->objectAtIndex(0)), HasSubstr("handlerStackLevel1"));
  for (const auto& line : *lines) EXPECT_THAT(ns::describe(line), testing::Not(HasSubstr("handlerStackLevel2")));
}

// Drives the alert from tasks posted to the loop that the handler runs.
class AlertHandlerFixture : public testing::Test {
 protected:
  void SetUp() override { ui::AlertView::clearShownAlerts(); }
  void TearDown() override { ui::AlertView::clearShownAlerts(); }

  static rt::Ref<ui::AlertView> lastAlert() {
    auto shown = ui::AlertView::shownAlerts();
    return shown.empty() ? nullptr : shown.back();
  }
  // presentAndWait, ended by a bound should the test's own taps go wrong.
  void presentAndWait(const rt::Exception& e) {
    auto bound = loop.addTimer(5000, 0, [this] {
      ADD_FAILURE() << "the handler was never dismissed";
      handler->dismissed = true;
    });
    handler->presentAndWait(e);
    loop.cancelTimer(bound);
  }
  static rt::Exception exceptionWithAddresses() {
    auto info = ns::dict({{UncaughtExceptionHandlerAddressesKey, ns::array({ns::str("frame A"), ns::str("frame B")})}});
    return rt::Exception("Boom", "it broke", info);
  }

  dispatch::RunLoop& loop = dispatch::RunLoop::current();
  std::shared_ptr<HYUncaughtExceptionHandler> handler = std::make_shared<HYUncaughtExceptionHandler>();
};

TEST_F(AlertHandlerFixture, QuitEndsTheLoop) {
  rt::Exception e = exceptionWithAddresses();
  rt::Ref<ui::AlertView> seen;
  loop.post([&] {
    seen = lastAlert();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->tapButton(0));
  });
  EXPECT_FALSE(handler->dismissed);
  presentAndWait(e);
  EXPECT_TRUE(handler->dismissed);

  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title(), "Unhandled exception");
  EXPECT_EQ(seen->message(),
            "You can try to continue but the application may be unstable.\n\nDebug details follow:\nit broke\n" +
                ns::describe(ns::array({ns::str("frame A"), ns::str("frame B")})));
  EXPECT_EQ(seen->numberOfButtons(), 2);
  EXPECT_EQ(seen->buttonTitleAtIndex(0), "Quit");
  EXPECT_EQ(seen->buttonTitleAtIndex(1), "Continue");
  EXPECT_EQ(seen->cancelButtonIndex(), 0);
  EXPECT_EQ(seen->delegate(), handler);
}

// A subclass saves its data first, before the alert shows.
class SavingHandler : public HYUncaughtExceptionHandler {
 public:
  std::vector<std::string>* events = nullptr;
  void validateAndSaveCriticalApplicationData() override {
    events->push_back(ui::AlertView::shownAlerts().empty() ? "saved before the alert" : "saved after the alert");
  }
};

TEST_F(AlertHandlerFixture, ASubclassSavesItsDataBeforeTheAlert) {
  std::vector<std::string> events;
  auto saving = std::make_shared<SavingHandler>();
  saving->events = &events;
  handler = saving;
  loop.post([] { lastAlert()->tapButton(0); });
  presentAndWait(rt::Exception("Boom", "it broke"));
  EXPECT_EQ(events, std::vector<std::string>{"saved before the alert"});
}

TEST_F(AlertHandlerFixture, MessageWithoutUserInformation) {
  loop.post([] { lastAlert()->tapButton(0); });
  presentAndWait(rt::Exception("Boom", "plain"));
  EXPECT_THAT(lastAlert()->message(), testing::EndsWith("Debug details follow:\nplain\n(null)"));
}

TEST_F(AlertHandlerFixture, ContinueKeepsTheApplicationRunningInEveryMode) {
  std::vector<std::string> events;
  // A mode the loop knows before the handler starts takes its turn too.
  loop.post([&] { events.push_back("custom mode"); }, "HYCustomTestMode");
  loop.runMode("HYCustomTestMode", std::chrono::steady_clock::now());
  events.clear();
  loop.post([&] { events.push_back("custom mode"); }, "HYCustomTestMode");
  loop.post([&] { events.push_back("tracking mode"); }, dispatch::kTrackingMode);

  rt::Ref<ui::AlertView> alert;
  loop.post([&] {
    alert = lastAlert();
    alert->tapButton(1);  // Continue
    events.push_back("continued");
    // The application goes on: later work still runs inside the handler.
    loop.postAfter(5, [&] {
      events.push_back("later work");
      EXPECT_FALSE(handler->dismissed);
      EXPECT_FALSE(alert->isVisible());
      rt::send(handler, "alertView:clickedButtonAtIndex:", {rt::Value(rt::Id(alert)), rt::Value(int64_t{0})});
    });
  });
  presentAndWait(rt::Exception("Boom", "it broke"));
  EXPECT_TRUE(handler->dismissed);
  EXPECT_THAT(events, testing::UnorderedElementsAre("custom mode", "tracking mode", "continued", "later work"));
  // Later work runs after Continue, inside the handler's loop. (The other
  // modes' turns may come before or after it, depending on the machine's load.)
  auto at = [&](const char* e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(at("continued"), at("later work"));
}

TEST_F(AlertHandlerFixture, OnlyTheQuitButtonDismisses) {
  for (int64_t index : {1, 2, -1}) {
    handler->alertView(nullptr, index);
    EXPECT_FALSE(handler->dismissed) << index;
  }
  handler->alertView(nullptr, 0);
  EXPECT_TRUE(handler->dismissed);
}

using AlertHandlerDeathTest = AlertHandlerFixture;

// The ways the handler ends the process once the user quits.
TEST_F(AlertHandlerDeathTest, QuitEndsTheProcessWithItsFirstCause) {
  // A plain exception is raised again; the crash report is no longer written
  // because the handler cleared the uncaught-exception path first.
  {
    TempHome home("alert-handler", false);
    const std::string crashLog = HYException::getCrashLogPath();
    EXPECT_DEATH(
        {
          HYException::startUncaughtExceptionHandler();
          loop.post([] { lastAlert()->tapButton(0); });
          [&]() noexcept { handler->handleException(rt::Exception("Boom", "it broke")); }();
        },
        "Terminating app due to uncaught exception 'Boom', reason: 'it broke'");
    EXPECT_FALSE(std::filesystem::exists(crashLog));
  }

  // A signal exception sends its signal, whose default action is restored.
  auto signalException = [](int sig) {
    return rt::Exception(UncaughtExceptionHandlerSignalExceptionName, "Signal received",
                         ns::dict({{UncaughtExceptionHandlerSignalKey, ns::num(sig)}}));
  };
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_IGN);
        HYUncaughtExceptionHandler::endWithFirstCause(signalException(SIGBUS));
      },
      testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        loop.post([] { lastAlert()->tapButton(0); });
        handler->handleException(signalException(SIGPIPE));
      },
      testing::KilledBySignal(SIGPIPE), "");
  // A signal that would let the process live ends it through the exception.
  EXPECT_DEATH(
      [&]() noexcept {
        rt::installTerminateHook();
        HYUncaughtExceptionHandler::endWithFirstCause(signalException(SIGCHLD));
      }(),
      "uncaught exception 'UncaughtExceptionHandlerSignalExceptionName'");
}

}  // namespace
