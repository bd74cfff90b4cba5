/*
 * Implements the shared application object and the launch sequence. The shared application and the
 * main interface description live in one locked, never-destroyed record. ApplicationLaunch makes
 * the principal application, the delegate and the main window, tells the delegate the launch has
 * finished, shows the window and activates the app; ApplicationMain then runs the main run loop
 * until terminate() stops it. Every delegate message goes through tellDelegate, which sends it by
 * name only when the delegate answers it. Push registration is ordered: a device token or a
 * registration error reaches the delegate only after registerForRemoteNotifications (or its older
 * form) has set remoteRequested_.
 */
#include "platform/ui/application.h"

#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/trace.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_hud.h"

namespace ui {

namespace {

// The shared application and the main interface description are set on the
// main thread before the launch; tests replace them between cases. Locked so
// that a test thread reading them never sees a torn value.
struct Globals {
  std::mutex mutex;
  rt::Ref<Application> shared;
  std::optional<MainInterface> mainInterface;
};
Globals& globals() {
  // Never destroyed, so shared() and mainInterface() still work during process exit.
  static auto* g = new Globals;  // lives for the process
  return *g;
}

const char* stateName(ApplicationState s) {
  switch (s) {
    case ApplicationState::Active:
      return "active";
    case ApplicationState::Inactive:
      return "inactive";
    case ApplicationState::Background:
      return "background";
  }
  // Reached only for a value outside the three enumerators.
  return "unknown";
}

// A text part of a URL object ("scheme", "host"), asked by name; "" when it
// has none.
std::string urlPart(const rt::Id& url, const char* part) {
  // A nil URL, a part the URL does not answer, or an answer that is not text all give an empty
  // result.
  if (!url || !rt::respondsTo(url, part)) return "";
  return ns::textOf(rt::ValueTraits<rt::Id>::fromValue(rt::send(url, part))).value_or("");
}

// Every class that the launch or the app may ask for by name.
void touchClasses() {
  // Called at the start of ApplicationLaunch, before any class is looked up by name through
  // rt::classNamed.
  Application::classObject();
  UserNotificationSettings::classObject();
  Window::classObject();
  ViewController::classObject();
  NavigationController::classObject();
  NavigationBar::classObject();
  NavigationItem::classObject();
  BarButtonItem::classObject();
  Image::classObject();
  Label::classObject();
  Button::classObject();
  ImageView::classObject();
  TextField::classObject();
  Layer::classObject();
  ReplicatorLayer::classObject();
  BasicAnimation::classObject();
  AlertController::classObject();
  AlertAction::classObject();
  ProgressHUD::classObject();
}

}  // namespace

rt::Ref<UserNotificationSettings> UserNotificationSettings::settingsForTypes(uint64_t types, rt::Id categories) {
  auto s = std::make_shared<UserNotificationSettings>();
  s->types_ = types;
  s->categories_ = std::move(categories);
  return s;
}

// ---------------------------------------------------------------------------

rt::Ref<Application> Application::shared() {
  auto& g = globals();
  std::lock_guard lock(g.mutex);
  // Made under the lock, so threads asking at the same time all get the same object.
  if (!g.shared) g.shared = std::make_shared<Application>();
  return g.shared;
}

rt::Ref<Application> Application::replaceShared(rt::Ref<Application> app) {
  // A nil argument installs a new plain application; the caller gets back whichever one was
  // installed.
  if (!app) app = std::make_shared<Application>();
  auto& g = globals();
  std::lock_guard lock(g.mutex);
  g.shared = app;
  return app;
}

bool Application::tellDelegate(const char* operation, std::initializer_list<rt::Value> args, rt::Value* answer) {
  rt::Id target = delegate_;  // the delegate may replace itself while it runs
  // Answers false when there is no delegate or it does not answer the operation; `answer` is then
  // left as it was.
  if (!target || !rt::respondsTo(target, operation)) return false;
  rt::Value result = rt::send(target, operation, args);
  if (answer) *answer = std::move(result);
  return true;
}

void Application::setApplicationState(ApplicationState target) {
  rt::Id keep = self();
  // A delegate may change the state again while it is told; a handful of
  // steps reaches any state, so more means two parties pulling both ways.
  for (int steps = 0; state_ != target && steps < 8; ++steps) {
    // state_ is re-read on each step, so a state the delegate sets becomes the point the walk
    // continues from. Active to Background takes two steps (applicationWillResignActive:, then
    // applicationDidEnterBackground:), and Background to Active takes two
    // (applicationWillEnterForeground:, then applicationDidBecomeActive:). The will-operations run
    // before state_ changes, the did-operations after.
    switch (state_) {
      case ApplicationState::Active:
        tellDelegate(delegate_ops::kWillResignActive, {rt::Value(keep)});
        state_ = ApplicationState::Inactive;
        break;
      case ApplicationState::Inactive:
        if (target == ApplicationState::Active) {
          state_ = ApplicationState::Active;
          ns::Trace::emit("app", "active");
          tellDelegate(delegate_ops::kDidBecomeActive, {rt::Value(keep)});
        } else {
          state_ = ApplicationState::Background;
          ns::Trace::emit("app", "background");
          tellDelegate(delegate_ops::kDidEnterBackground, {rt::Value(keep)});
        }
        break;
      case ApplicationState::Background:
        tellDelegate(delegate_ops::kWillEnterForeground, {rt::Value(keep)});
        state_ = ApplicationState::Inactive;
        break;
    }
  }
}

bool Application::deliverOpenURL(const rt::Id& url, const std::string& sourceApplication, const rt::Id& annotation) {
  if (!url) return false;
  rt::Id keep = self();
  // An empty source name becomes nil, so the delegate sees no source application rather than an
  // empty string.
  rt::Id source = sourceApplication.empty() ? nullptr : rt::Id(ns::str(sourceApplication));
  rt::Value answer;
  const char* entry = nullptr;
  // Picks the newest entry point the delegate answers; entry stays null when it answers none.
  if (rt::respondsTo(delegate_, delegate_ops::kOpenURLOptions)) {
    entry = delegate_ops::kOpenURLOptions;
  } else if (rt::respondsTo(delegate_, delegate_ops::kOpenURLSourceApplication)) {
    entry = delegate_ops::kOpenURLSourceApplication;
  } else if (rt::respondsTo(delegate_, delegate_ops::kHandleOpenURL)) {
    entry = delegate_ops::kHandleOpenURL;
  }
  // Traced before the delegate runs, so that the URL's arrival comes before
  // what it sets off. Only the scheme and the host go to the trace: the rest
  // of a return URL carries payment results.
  std::string scheme = urlPart(url, "scheme");
  ns::Trace::emit("app", "opened by " + (scheme.empty() ? "a URL" : scheme + "://" + urlPart(url, "host")) +
                             (entry ? "" : " (the app does not take URLs)"));
  // Compares pointers: entry holds one of the same constants it was set from above.
  if (entry == delegate_ops::kOpenURLOptions) {
    auto options = ns::Dictionary::make();
    if (source) options->setObject(source, kOpenURLOptionsSourceApplicationKey);
    if (annotation) options->setObject(annotation, kOpenURLOptionsAnnotationKey);
    tellDelegate(entry, {rt::Value(keep), rt::Value(url), rt::Value(rt::Id(options))}, &answer);
  } else if (entry == delegate_ops::kOpenURLSourceApplication) {
    tellDelegate(entry, {rt::Value(keep), rt::Value(url), rt::Value(source), rt::Value(annotation)}, &answer);
  } else if (entry == delegate_ops::kHandleOpenURL) {
    tellDelegate(entry, {rt::Value(keep), rt::Value(url)}, &answer);
  }
  // False with no entry point; otherwise the delegate's answer read as a bool.
  return entry && rt::ValueTraits<bool>::fromValue(answer);
}

void Application::registerUserNotificationSettings(const rt::Ref<UserNotificationSettings>& settings) {
  if (!settings) return;
  // Stored before the delegate hears back, so currentUserNotificationSettings() already reports it
  // when the delegate runs.
  notificationSettings_ = settings;
  ns::Trace::emit("push", "notification permission requested");
  // The queued block holds the application only weakly; if the application is gone by the time the
  // main queue runs the block, nothing is sent.
  std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(self());
  dispatch::Queue::main()->async([weak, settings] {
    if (auto app = weak.lock())
      app->tellDelegate(delegate_ops::kDidRegisterUserNotificationSettings,
                        {rt::Value(rt::Id(app)), rt::Value(rt::Id(settings))});
  });
}

void Application::registerForRemoteNotifications() {
  remoteRequested_ = true;
  ns::Trace::emit("push", "register for remote notifications");
}

void Application::registerForRemoteNotificationTypes(uint64_t types) {
  // Settings already registered are kept; they are made from `types` only when none exist. The
  // older form then traces the permission request and goes on to the token request.
  if (!notificationSettings_) notificationSettings_ = UserNotificationSettings::settingsForTypes(types);
  ns::Trace::emit("push", "notification permission requested");
  registerForRemoteNotifications();
}

bool Application::deliverDeviceToken(const rt::Ref<ns::Data>& token) {
  // A nil or zero-length token is refused before remoteRequested_ is checked, so it leaves no log
  // line.
  if (!token || token->length() == 0) return false;
  if (!remoteRequested_) {
    dispatch::systemLog("a device token arrived but no remote notifications were asked for; dropped");
    return false;
  }
  rt::Id keep = self();
  // Set before the delegate runs, so isRegisteredForRemoteNotifications() is already true inside
  // the delegate's handler.
  remoteRegistered_ = true;
  ns::Trace::emit("push", "device token delivered");  // never the token itself
  tellDelegate(delegate_ops::kDidRegisterForRemoteNotifications, {rt::Value(keep), rt::Value(rt::Id(token))});
  return true;
}

bool Application::deliverRemoteNotificationRegistrationError(const rt::Ref<ns::Error>& error) {
  // A failure leaves remoteRegistered_ as it was, so a token delivered earlier still counts.
  if (!error || !remoteRequested_) return false;
  rt::Id keep = self();
  ns::Trace::emit("push", "remote notification registration failed");
  tellDelegate(delegate_ops::kDidFailToRegisterForRemoteNotifications, {rt::Value(keep), rt::Value(rt::Id(error))});
  return true;
}

bool Application::deliverRemoteNotification(const rt::Ref<ns::Dictionary>& userInfo, ApplicationState state) {
  if (!userInfo) return false;
  rt::Id keep = self();
  // The app first moves to the state the notification arrived in. For Inactive from Active that is
  // one step with applicationWillResignActive:; after the delegate hears the payload, the app
  // walks back to Active with applicationDidBecomeActive:. A Background notification leaves the
  // app in the background.
  setApplicationState(state);
  ns::Trace::emit("push", std::string("remote notification received while ") + stateName(state));
  tellDelegate(delegate_ops::kDidReceiveRemoteNotification, {rt::Value(keep), rt::Value(rt::Id(userInfo))});
  if (state == ApplicationState::Inactive) setApplicationState(ApplicationState::Active);
  return true;
}

void Application::terminate() {
  // A second call does nothing, so the delegate hears applicationWillTerminate: only once.
  if (terminated_) return;
  terminated_ = true;
  rt::Id keep = self();
  tellDelegate(delegate_ops::kWillTerminate, {rt::Value(keep)});
  ns::Trace::emit("app", "terminate");
  // Stopping the loop makes run() in ApplicationMain return; ApplicationMain skips run() when
  // termination happened during the launch.
  dispatch::RunLoop::main().stop();
}

// ---------------------------------------------------------------------------

void setMainInterface(std::optional<MainInterface> description) {
  auto& g = globals();
  std::lock_guard lock(g.mutex);
  g.mainInterface = std::move(description);
}

std::optional<MainInterface> mainInterface() {
  auto& g = globals();
  std::lock_guard lock(g.mutex);
  // Answers a copy taken under the lock.
  return g.mainInterface;
}

namespace {

rt::Ref<Application> makePrincipal(const std::optional<std::string>& principalClassName) {
  // No name, or the plain class's own name, keeps the existing shared application.
  if (!principalClassName || *principalClassName == Application::kClassName) return Application::shared();
  rt::Class* cls = rt::classNamed(*principalClassName);
  rt::Ref<Application> app;
  // Only a subclass of the application class is made; any other class, an unknown name or a failed
  // creation falls back to the shared application with a log line.
  if (cls && cls->isSubclassOfClass(Application::classObject())) app = rt::cast<Application>(cls->createInstance());
  if (!app) {
    dispatch::systemLog("the principal class " + *principalClassName +
                        " is no application class that can be made; using UIApplication");
    return Application::shared();
  }
  // A made instance becomes the shared application, so later shared() calls, including the one in
  // ApplicationMain, answer it.
  return Application::replaceShared(app);
}

rt::Ref<ViewController> makeFirstController(const std::string& className) {
  rt::Class* cls = rt::classNamed(className);
  rt::Ref<ViewController> vc;
  if (cls && cls->isSubclassOfClass(ViewController::classObject())) vc = rt::cast<ViewController>(cls->createInstance());
  if (!vc) {
    // As the platform does with an unknown class in an interface file.
    dispatch::systemLog("Unknown class " + className + " in the main interface description; using UIViewController");
    vc = std::make_shared<ViewController>();
  }
  return vc;
}

}  // namespace

bool ApplicationLaunch(int argc, char** argv, const std::optional<std::string>& principalClassName,
                       const std::string& delegateClassName, const rt::Ref<ns::Dictionary>& launchOptions) {
  (void)argc;
  (void)argv;
  touchClasses();
  auto app = makePrincipal(principalClassName);
  if (app->launched_) {
    dispatch::systemLog("the application was launched already");
    return false;
  }
  rt::Class* delegateClass = rt::classNamed(delegateClassName);
  rt::Id delegate = delegateClass ? delegateClass->createInstance() : nullptr;
  if (!delegate) {
    dispatch::systemLog("Unable to instantiate the application delegate: no class named " + delegateClassName +
                        " that can be made is loaded");
    return false;
  }
  // Marked only after the delegate exists, so a launch that failed for want of a delegate can be
  // tried again.
  app->launched_ = true;
  app->setDelegate(delegate);
  ns::Trace::emit("app", "launched");

  // As on the platform: the main interface's window and its controllers
  // exist when the delegate hears of the launch, but the window is shown
  // (and the first controller's view loaded and appearing) only after
  // application:didFinishLaunchingWithOptions: has returned, so that what
  // the delegate starts there (the statistics client, the reachability
  // monitor) runs before the first screen.
  rt::Ref<Window> window;
  if (auto description = mainInterface()) {
    // The window covers the main screen's bounds; its root is a navigation controller even when
    // the first controller class falls back to the plain one.
    window = std::make_shared<Window>(Screen::main()->bounds());
    auto first = makeFirstController(description->firstViewControllerClass);
    window->setRootViewController(NavigationController::withRootViewController(first));
    // Handed over only when the delegate answers setWindow:; otherwise the delegate never sees the
    // window.
    if (rt::respondsTo(delegate, delegate_ops::kSetWindow)) rt::send(delegate, delegate_ops::kSetWindow, {rt::Value(rt::Id(window))});
  }

  // launchOptions may be nil; the delegate's answer is not looked at.
  app->tellDelegate(delegate_ops::kDidFinishLaunching, {rt::Value(rt::Id(app)), rt::Value(rt::Id(launchOptions))});
  // The delegate may have made the window key and visible itself.
  if (window && !window->isKeyWindow()) window->makeKeyAndVisible();
  // From the initial Inactive this is one step: the "active" trace line and
  // applicationDidBecomeActive:.
  app->setApplicationState(ApplicationState::Active);
  return true;
}

int ApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName, const rt::Ref<ns::Dictionary>& launchOptions) {
  // A failed launch answers 1 without running the loop.
  if (!ApplicationLaunch(argc, argv, principalClassName, delegateClassName, launchOptions)) return 1;
  // terminate() may have come during the launch, before the loop ran.
  auto app = Application::shared();
  if (!app->isTerminated()) dispatch::RunLoop::main().run();
  return 0;
}

}  // namespace ui

RT_DEFINE_CLASS(ui::UserNotificationSettings, [](rt::ClassBuilder<ui::UserNotificationSettings>& b) {
  b.method("types", &ui::UserNotificationSettings::types);
  b.classMethod("settingsForTypes:categories:", [](uint64_t types, rt::Id categories) {
    return ui::UserNotificationSettings::settingsForTypes(types, std::move(categories));
  });
})

RT_DEFINE_CLASS(ui::Application, [](rt::ClassBuilder<ui::Application>& b) {
  b.classMethod("sharedApplication", &ui::Application::shared);
  b.method("delegate", [](ui::Application& a) { return a.delegate(); });
  // Sent as the enum's number: 0 active, 1 inactive, 2 background.
  b.method("applicationState", [](ui::Application& a) { return static_cast<int64_t>(a.applicationState()); });
  b.method("applicationIconBadgeNumber", &ui::Application::applicationIconBadgeNumber);
  b.method("setApplicationIconBadgeNumber:", &ui::Application::setApplicationIconBadgeNumber);
  b.method("statusBarStyle", [](ui::Application& a) { return static_cast<int64_t>(a.statusBarStyle()); });
  b.method("setStatusBarStyle:", [](ui::Application& a, int64_t style) {
    // Any number other than 1 maps to the default style.
    a.setStatusBarStyle(style == 1 ? ui::StatusBarStyle::LightContent : ui::StatusBarStyle::Default);
  });
  b.method("keyWindow", [](ui::Application& a) { return a.keyWindow(); });
  b.method("registerForRemoteNotifications", &ui::Application::registerForRemoteNotifications);
  b.method("registerUserNotificationSettings:", &ui::Application::registerUserNotificationSettings);
  b.method("isRegisteredForRemoteNotifications", &ui::Application::isRegisteredForRemoteNotifications);
})
