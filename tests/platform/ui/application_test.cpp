/*
 * Tests the application layer: launching through ApplicationLaunch and ApplicationMain, state
 * transitions, URL opening, push registration, remote notifications and access by selector name.
 * The delegate classes are registered with RT_DEFINE_CLASS, so the application reaches their
 * handlers by selector. Each handler writes a line through note, and the tests compare events()
 * against the expected order of calls. The fixture supplies app and trace. The four URL delegate
 * classes form an inheritance chain, each adding one entry point, so a test can check which entry
 * point the application prefers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/trace.h"
#include "tests/platform/ui/frame_support.h"

using frame_test::events;
using frame_test::note;
using ::testing::ElementsAre;

namespace {

// The first controller of the main interface; its life cycle goes to the log.
class FirstController : public frame_test::RecordingController {
  RT_CLASS(FirstController, frame_test::RecordingController)
 public:
  // The name prefixes each logged life-cycle line, as in "first loadView".
  FirstController() { name = "first"; }
};

// An application delegate that writes each operation to the log, noting at
// did-finish-launching whether the interface exists and whether it is shown
// yet.
class LaunchDelegate : public rt::Object {
  RT_CLASS(LaunchDelegate, rt::Object)
 public:
  rt::Ref<ui::Window> window;
  rt::Id launchOptions;
  rt::Id token;
  rt::Id lastNotification;
  std::vector<ui::ApplicationState> stateAtNotification;

  // Walks from the window's root navigation controller to its top controller. If that is a
  // FirstController and app is the shared application, the interface counts as shown when the
  // window is key or not hidden, or when the controller's view has loaded. The launch test expects
  // "not yet shown", so none of these may hold during didFinishLaunching. Always returns true.
  bool didFinish(rt::Ref<ui::Application> app, rt::Id options) {
    launchOptions = options;
    // A null window, meaning setWindow was never called, gives "without interface".
    auto nav = window ? rt::cast<ui::NavigationController>(window->rootViewController()) : nullptr;
    auto first = nav ? rt::cast<FirstController>(nav->topViewController()) : nullptr;
    std::string seen = " without interface";
    if (first && app == ui::Application::shared()) {
      bool shown = window->isKeyWindow() || !window->isHidden() || first->isViewLoaded();
      seen = shown ? " with the interface shown" : " with the interface not yet shown";
    }
    note("didFinishLaunching" + seen);
    return true;
  }
  // Logs before storing, so the launch test sees "setWindow" ahead of didFinishLaunching.
  void setWindow(rt::Ref<ui::Window> w) {
    note("setWindow");
    window = std::move(w);
  }
};

}  // namespace

RT_DEFINE_CLASS_PLAIN(FirstController)
RT_DEFINE_CLASS(LaunchDelegate, [](rt::ClassBuilder<LaunchDelegate>& b) {
  b.method("application:didFinishLaunchingWithOptions:", &LaunchDelegate::didFinish);
  b.method("setWindow:", &LaunchDelegate::setWindow);
  b.method("applicationDidBecomeActive:", [](LaunchDelegate&, rt::Id) { note("didBecomeActive"); });
  b.method("applicationWillResignActive:", [](LaunchDelegate&, rt::Id) { note("willResignActive"); });
  b.method("applicationDidEnterBackground:", [](LaunchDelegate&, rt::Id) { note("didEnterBackground"); });
  b.method("applicationWillEnterForeground:", [](LaunchDelegate&, rt::Id) { note("willEnterForeground"); });
  b.method("applicationWillTerminate:", [](LaunchDelegate&, rt::Id) { note("willTerminate"); });
  // Asking for remote notifications from inside this callback is what makes
  // hasRequestedRemoteNotifications turn true in the token test.
  b.method("application:didRegisterUserNotificationSettings:", [](LaunchDelegate&, rt::Id app, rt::Id) {
    note("didRegisterUserNotificationSettings");
    rt::cast<ui::Application>(app)->registerForRemoteNotifications();
  });
  b.method("application:didRegisterForRemoteNotificationsWithDeviceToken:",
           [](LaunchDelegate& d, rt::Id, rt::Id token) {
             note("didRegisterForRemoteNotifications");
             d.token = token;
           });
  b.method("application:didFailToRegisterForRemoteNotificationsWithError:",
           [](LaunchDelegate&, rt::Id, rt::Id) { note("didFailToRegister"); });
  // Keeps the payload and the application state at the moment of delivery, so tests can check
  // which state the handler ran in.
  b.method("application:didReceiveRemoteNotification:", [](LaunchDelegate& d, rt::Id app, rt::Id payload) {
    note("didReceiveRemoteNotification");
    d.lastNotification = payload;
    d.stateAtNotification.push_back(rt::cast<ui::Application>(app)->applicationState());
  });
})

namespace {

// URL delegates: each generation answers one more entry point than the one
// before, so the newest it answers must be the one chosen.
class UrlDelegateNone : public rt::Object {
  RT_CLASS(UrlDelegateNone, rt::Object)
 public:
  // Each entry point that ran appends one line; source is filled only by the source and options
  // entry points; answer is what each handler returns.
  std::vector<std::string> calls;
  std::string source;
  bool answer = true;
};
class UrlDelegateHandle : public UrlDelegateNone {
  RT_CLASS(UrlDelegateHandle, UrlDelegateNone)
};
class UrlDelegateSource : public UrlDelegateHandle {
  RT_CLASS(UrlDelegateSource, UrlDelegateHandle)
};
class UrlDelegateOptions : public UrlDelegateSource {
  RT_CLASS(UrlDelegateOptions, UrlDelegateSource)
};

}  // namespace

RT_DEFINE_CLASS_PLAIN(UrlDelegateNone)
RT_DEFINE_CLASS(UrlDelegateHandle, [](rt::ClassBuilder<UrlDelegateHandle>& b) {
  b.method("application:handleOpenURL:", [](UrlDelegateHandle& d, rt::Id, rt::Id url) {
    d.calls.push_back("handleOpenURL " + ns::describe(url));
    ns::Trace::emit("test", "delegate told");
    return d.answer;
  });
})
RT_DEFINE_CLASS(UrlDelegateSource, [](rt::ClassBuilder<UrlDelegateSource>& b) {
  b.method("application:openURL:sourceApplication:annotation:",
           [](UrlDelegateSource& d, rt::Id, rt::Id url, rt::Id source, rt::Id) {
             d.calls.push_back("sourceApplication " + ns::describe(url));
             ns::Trace::emit("test", "delegate told");
             d.source = ns::describe(source);
             return d.answer;
           });
})
RT_DEFINE_CLASS(UrlDelegateOptions, [](rt::ClassBuilder<UrlDelegateOptions>& b) {
  b.method("application:openURL:options:", [](UrlDelegateOptions& d, rt::Id, rt::Id url, rt::Id options) {
    d.calls.push_back("options " + ns::describe(url));
    ns::Trace::emit("test", "delegate told");
    // If options is not a dictionary, source becomes "no options".
    auto dict = ns::as<ns::Dictionary>(options);
    d.source = dict ? ns::describe(dict->objectForKey(ui::kOpenURLOptionsSourceApplicationKey)) : "no options";
    return d.answer;
  });
})

namespace {

using ApplicationTest = frame_test::FrameTest;

// Null if the shared application's delegate is missing or is not a LaunchDelegate.
rt::Ref<LaunchDelegate> launchDelegate() { return rt::cast<LaunchDelegate>(ui::Application::shared()->delegate()); }

TEST_F(ApplicationTest, LaunchBuildsTheInterfaceBeforeDidFinishLaunchingAndShowsItAfter) {
  // Both classes are touched before launch looks them up by the names given below.
  FirstController::classObject();
  LaunchDelegate::classObject();
  ui::setMainInterface(ui::MainInterface{"FirstController"});
  // The options are expected to reach didFinishLaunching as the same object, as checked after
  // launch.
  auto options = ns::dict({{ui::kLaunchOptionsRemoteNotificationKey, ns::dict({{"action", ns::str("NOTIFY")}})}});

  ASSERT_TRUE(ui::ApplicationLaunch(0, nullptr, std::nullopt, "LaunchDelegate", options));
  // The window is set and the interface built before didFinishLaunching, but the first
  // controller's view loads and appears only afterwards, and didBecomeActive comes last.
  EXPECT_THAT(events(), ElementsAre("setWindow", "didFinishLaunching with the interface not yet shown",
                                    "first loadView", "first viewDidLoad", "first willAppear", "first didAppear",
                                    "didBecomeActive"));
  auto delegate = launchDelegate();
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate->launchOptions, options);
  EXPECT_EQ(app->applicationState(), ui::ApplicationState::Active);
  ASSERT_TRUE(app->keyWindow());
  EXPECT_EQ(app->keyWindow(), delegate->window);
  EXPECT_EQ(app->keyWindow()->frame(), ui::Screen::main()->bounds());
  EXPECT_FALSE(app->keyWindow()->isHidden());
  EXPECT_TRUE(trace.contains("app launched"));

  // A second launch of the same application is refused.
  EXPECT_FALSE(ui::ApplicationLaunch(0, nullptr, std::nullopt, "LaunchDelegate"));
}

TEST_F(ApplicationTest, LaunchWithoutMainInterfaceOrWithAnUnknownFirstClass) {
  LaunchDelegate::classObject();
  // Without a main interface no window is made, and the launch options stay null when none are
  // passed.
  ASSERT_TRUE(ui::ApplicationLaunch(0, nullptr, std::nullopt, "LaunchDelegate"));
  EXPECT_THAT(events(), ElementsAre("didFinishLaunching without interface", "didBecomeActive"));
  EXPECT_EQ(app->keyWindow(), nullptr);
  EXPECT_EQ(launchDelegate()->launchOptions, nullptr);

  events().clear();
  // A replaced shared application allows a second launch in the same test.
  app = ui::Application::replaceShared();
  ui::setMainInterface(ui::MainInterface{"NoSuchController"});
  ASSERT_TRUE(ui::ApplicationLaunch(0, nullptr, std::nullopt, "LaunchDelegate"));
  auto nav = rt::cast<ui::NavigationController>(app->keyWindow()->rootViewController());
  ASSERT_TRUE(nav);
  ASSERT_TRUE(nav->topViewController());
  // An unknown first class name falls back to a plain UIViewController on top of the navigation
  // controller.
  EXPECT_EQ(rt::classNameOf(nav->topViewController()), "UIViewController");
}

TEST_F(ApplicationTest, LaunchFailsForADelegateClassThatCannotBeMade) {
  EXPECT_FALSE(ui::ApplicationLaunch(0, nullptr, std::nullopt, "NoSuchDelegate"));
  EXPECT_EQ(app->delegate(), nullptr);
  // When the delegate cannot be made, ApplicationMain returns 1.
  EXPECT_EQ(ui::ApplicationMain(0, nullptr, std::nullopt, "NoSuchDelegate"), 1);
}

TEST_F(ApplicationTest, MainRunsTheLoopUntilTerminate) {
  LaunchDelegate::classObject();
  bool ranInLoop = false;
  // The block runs once ApplicationMain is running the main loop; calling terminate twice must
  // still log willTerminate only once.
  dispatch::Queue::main()->async([&] {
    ranInLoop = true;
    ui::Application::shared()->terminate();
    ui::Application::shared()->terminate();  // told once only
  });
  // A guard so that a broken terminate cannot hang the test run.
  auto guard = dispatch::RunLoop::main().addTimer(5000, 0, [] { dispatch::RunLoop::main().stop(); });
  EXPECT_EQ(ui::ApplicationMain(0, nullptr, std::nullopt, "LaunchDelegate"), 0);
  // Cancelling the guard keeps it from firing into later tests.
  dispatch::RunLoop::main().cancelTimer(guard);
  EXPECT_TRUE(ranInLoop);
  EXPECT_TRUE(app->isTerminated());
  EXPECT_THAT(events(), ElementsAre("didFinishLaunching without interface", "didBecomeActive", "willTerminate"));
}

TEST_F(ApplicationTest, StateChangesTellTheDelegateEachStep) {
  struct Case {
    ui::ApplicationState from, to;
    std::vector<std::string> calls;
  };
  using S = ui::ApplicationState;
  // Each transition passes through any step in between: leaving Active always begins with
  // willResignActive, coming from Background with willEnterForeground, and staying in the same
  // state sends nothing.
  const Case cases[] = {
      {S::Active, S::Inactive, {"willResignActive"}},
      {S::Active, S::Background, {"willResignActive", "didEnterBackground"}},
      {S::Background, S::Active, {"willEnterForeground", "didBecomeActive"}},
      {S::Background, S::Inactive, {"willEnterForeground"}},
      {S::Inactive, S::Active, {"didBecomeActive"}},
      {S::Active, S::Active, {}},
  };
  app->setDelegate(std::make_shared<LaunchDelegate>());
  for (const auto& c : cases) {
    app->setApplicationState(c.from);
    // The start state is set first and the log cleared afterwards, so only the calls of the
    // transition itself are compared.
    events().clear();
    app->setApplicationState(c.to);
    EXPECT_EQ(events(), c.calls) << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
    EXPECT_EQ(app->applicationState(), c.to);
  }
}

TEST_F(ApplicationTest, OpenURLUsesTheNewestEntryPointTheDelegateAnswers) {
  struct Case {
    const char* delegateClass;
    std::string expectedCall;  // "" when none is answered
    std::string expectedSource;
  };
  // The most capable delegate comes first. Only the options and source entry points receive the
  // source application, so the Handle case leaves source unchecked. The None class answers no
  // entry point, so delivery returns false and records nothing.
  const Case cases[] = {
      {"UrlDelegateOptions", "options wx1234://pay/?returnKey=x", "com.tencent.xin"},
      {"UrlDelegateSource", "sourceApplication wx1234://pay/?returnKey=x", "com.tencent.xin"},
      {"UrlDelegateHandle", "handleOpenURL wx1234://pay/?returnKey=x", ""},
      {"UrlDelegateNone", "", ""},
  };
  UrlDelegateOptions::classObject();
  auto url = ns::str("wx1234://pay/?returnKey=x");  // any object stands for the URL here
  for (const auto& c : cases) {
    // The class is looked up by name, so all four must be registered before this loop.
    auto delegate = rt::cast<UrlDelegateNone>(rt::classNamed(c.delegateClass)->createInstance());
    app->setDelegate(delegate);
    bool answered = app->deliverOpenURL(url, "com.tencent.xin");
    if (c.expectedCall.empty()) {
      EXPECT_FALSE(answered) << c.delegateClass;
      EXPECT_TRUE(delegate->calls.empty()) << c.delegateClass;
      continue;
    }
    EXPECT_TRUE(answered) << c.delegateClass;
    EXPECT_EQ(delegate->calls, std::vector<std::string>{c.expectedCall}) << c.delegateClass;
    // The URL's arrival is traced before what the delegate does with it.
    auto lines = trace.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "app opened by a URL");
    EXPECT_EQ(lines.back(), "test delegate told") << c.delegateClass;
    if (!c.expectedSource.empty()) {
      EXPECT_EQ(delegate->source, c.expectedSource) << c.delegateClass;
    }

    // With the answer turned false, delivery returns false, here without a source application.
    delegate->answer = false;  // the delegate's answer is passed back
    EXPECT_FALSE(app->deliverOpenURL(url)) << c.delegateClass;
  }
  EXPECT_FALSE(app->deliverOpenURL(nullptr));
  // No trace line may contain the URL's query text.
  for (const auto& line : trace.lines()) EXPECT_EQ(line.find("returnKey"), std::string::npos) << line;
}

TEST_F(ApplicationTest, DeviceTokenReachesTheDelegateOnlyAfterRegistration) {
  auto delegate = std::make_shared<LaunchDelegate>();
  app->setDelegate(delegate);
  auto token = ns::Data::fromString("\x01\x02\x03\x04");
  // Before registration, both a token and an error are refused and nothing is logged.
  EXPECT_FALSE(app->deliverDeviceToken(token));  // nobody asked for one
  EXPECT_FALSE(app->deliverRemoteNotificationRegistrationError(ns::Error::make("push", 3010)));
  EXPECT_TRUE(events().empty());

  // The permission request answers on a later turn; the delegate then asks
  // for remote notifications.
  app->registerUserNotificationSettings(ui::UserNotificationSettings::settingsForTypes(
      ui::kUserNotificationTypeBadge | ui::kUserNotificationTypeSound | ui::kUserNotificationTypeAlert));
  EXPECT_FALSE(app->hasRequestedRemoteNotifications());
  // The registration callback comes on a later turn of the loop, so the loop runs until the flag
  // turns true or the limit passes.
  dispatch::RunLoop::main().runUntil([&] { return app->hasRequestedRemoteNotifications(); }, 30000);
  EXPECT_TRUE(app->hasRequestedRemoteNotifications());
  EXPECT_EQ(app->currentUserNotificationSettings()->types(), 7u);

  // Even after registration, empty data and a null token are refused.
  EXPECT_FALSE(app->deliverDeviceToken(ns::Data::make({})));
  EXPECT_FALSE(app->deliverDeviceToken(nullptr));
  EXPECT_TRUE(app->deliverDeviceToken(token));
  EXPECT_EQ(delegate->token, token);
  EXPECT_TRUE(app->isRegisteredForRemoteNotifications());
  // After registration an error is passed on too, even though a token was delivered first.
  EXPECT_TRUE(app->deliverRemoteNotificationRegistrationError(ns::Error::make("push", 3010)));
  EXPECT_THAT(events(), ElementsAre("didRegisterUserNotificationSettings", "didRegisterForRemoteNotifications",
                                    "didFailToRegister"));
  EXPECT_TRUE(trace.contains("push register for remote notifications"));
  EXPECT_TRUE(trace.contains("push device token delivered"));
}

TEST_F(ApplicationTest, RemoteNotificationArrivesInTheGivenState) {
  struct Case {
    ui::ApplicationState state;
    std::vector<std::string> calls;
    ui::ApplicationState after;
  };
  using S = ui::ApplicationState;
  // Each case starts from Active. Delivery in Background first moves the app through resign and
  // background. Delivery as Inactive resigns, hears the payload and then becomes active. In every
  // case the handler sees the state given.
  const Case cases[] = {
      {S::Active, {"didReceiveRemoteNotification"}, S::Active},
      {S::Background, {"willResignActive", "didEnterBackground", "didReceiveRemoteNotification"}, S::Background},
      // Opened from outside: the app comes forward, hears it, becomes active.
      {S::Inactive, {"willResignActive", "didReceiveRemoteNotification", "didBecomeActive"}, S::Active},
  };
  for (const auto& c : cases) {
    auto delegate = std::make_shared<LaunchDelegate>();
    app->setDelegate(delegate);
    app->setApplicationState(S::Active);
    events().clear();
    auto payload = ns::dict({{"action", ns::str("NOTIFY")}});
    EXPECT_TRUE(app->deliverRemoteNotification(payload, c.state));
    EXPECT_EQ(events(), c.calls) << static_cast<int>(c.state);
    EXPECT_EQ(delegate->lastNotification, payload);
    EXPECT_EQ(delegate->stateAtNotification, std::vector<S>{c.state});
    EXPECT_EQ(app->applicationState(), c.after);
  }
  // A null payload is refused.
  EXPECT_FALSE(app->deliverRemoteNotification(nullptr, S::Active));
}

TEST_F(ApplicationTest, BadgeAndStatusBarAnswerByName) {
  // Setters reached by selector name take their arguments as rt::Value; the status bar style value
  // 1 is expected to read back as LightContent, and the sharedApplication class method returns the
  // same app.
  rt::send(app, "setApplicationIconBadgeNumber:", {rt::Value(int64_t{5})});
  EXPECT_EQ(app->applicationIconBadgeNumber(), 5);
  rt::send(app, "setStatusBarStyle:", {rt::Value(int64_t{1})});
  EXPECT_EQ(app->statusBarStyle(), ui::StatusBarStyle::LightContent);
  EXPECT_EQ(std::get<rt::Id>(rt::send(ui::Application::classObject().self(), "sharedApplication")), app);
}

}  // namespace
