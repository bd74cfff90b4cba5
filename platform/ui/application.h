// The application object and the application main function.
//
// The application holds the app's state (active, inactive, background), the
// icon badge, the status-bar style, the key window and the delegate, whose
// operations are performed by name through the runtime when it answers them.
// What the platform would hand the app from outside (a URL that opens it, a
// device token, a remote notification, a change of state) is delivered here
// by tests and by the app's event channel. Main thread only; launch, state
// changes, URL openings and remote-notification events go to the trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"
#include "platform/ui/window.h"

namespace ui {

enum class ApplicationState : int64_t { Active = 0, Inactive = 1, Background = 2 };
enum class StatusBarStyle : int64_t { Default = 0, LightContent = 1 };

// The platform's notification type bits.
enum UserNotificationType : uint64_t {
  kUserNotificationTypeNone = 0,
  kUserNotificationTypeBadge = 1,
  kUserNotificationTypeSound = 2,
  kUserNotificationTypeAlert = 4,
};

// The kinds of notification the app asks permission for.
class UserNotificationSettings final : public rt::Object {
  RT_CLASS_NAMED(UserNotificationSettings, "UIUserNotificationSettings", rt::Object)
 public:
  static rt::Ref<UserNotificationSettings> settingsForTypes(uint64_t types, rt::Id categories = nullptr);
  uint64_t types() const { return types_; }
  const rt::Id& categories() const { return categories_; }

 private:
  uint64_t types_ = 0;
  rt::Id categories_;
};

inline constexpr const char* kLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* kOpenURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* kOpenURLOptionsAnnotationKey = "UIApplicationOpenURLOptionsAnnotationKey";

// The delegate's operations.
namespace delegate_ops {
inline constexpr const char* kDidFinishLaunching = "application:didFinishLaunchingWithOptions:";
inline constexpr const char* kOpenURLOptions = "application:openURL:options:";
inline constexpr const char* kOpenURLSourceApplication = "application:openURL:sourceApplication:annotation:";
inline constexpr const char* kHandleOpenURL = "application:handleOpenURL:";
inline constexpr const char* kDidRegisterUserNotificationSettings = "application:didRegisterUserNotificationSettings:";
inline constexpr const char* kDidRegisterForRemoteNotifications =
    "application:didRegisterForRemoteNotificationsWithDeviceToken:";
inline constexpr const char* kDidFailToRegisterForRemoteNotifications =
    "application:didFailToRegisterForRemoteNotificationsWithError:";
inline constexpr const char* kDidReceiveRemoteNotification = "application:didReceiveRemoteNotification:";
inline constexpr const char* kDidBecomeActive = "applicationDidBecomeActive:";
inline constexpr const char* kWillResignActive = "applicationWillResignActive:";
inline constexpr const char* kDidEnterBackground = "applicationDidEnterBackground:";
inline constexpr const char* kWillEnterForeground = "applicationWillEnterForeground:";
inline constexpr const char* kWillTerminate = "applicationWillTerminate:";
inline constexpr const char* kSetWindow = "setWindow:";
}  // namespace delegate_ops

// The main interface description: the class of the first view controller
// on the root navigation stack. The app registers it before the launch;
// without one the launch builds no window.
struct MainInterface {
  std::string firstViewControllerClass;
};
void setMainInterface(std::optional<MainInterface> description);
std::optional<MainInterface> mainInterface();

// The launch without the run loop: makes the principal application (nil:
// the plain one), creates the delegate by class name, builds the main
// interface (a window with the main screen's bounds whose root is a
// navigation controller holding the first view controller), hands the
// window to the delegate ("setWindow:"), calls
// application:didFinishLaunchingWithOptions: with the launch options (nil
// when none), then makes the window key and visible (loading the first
// controller's view, which then appears) and the app active. Answers false
// (with a log line) when the delegate class is unknown or cannot be made,
// or the shared application was launched before.
bool ApplicationLaunch(int argc, char** argv, const std::optional<std::string>& principalClassName,
                       const std::string& delegateClassName, const rt::Ref<ns::Dictionary>& launchOptions = nullptr);

// The launch, then the main run loop until Application::terminate().
// Answers 0, or 1 when the launch failed. `launchOptions` are what the
// platform hands the launch (a remote notification that launched the app,
// say); nil when none.
int ApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName, const rt::Ref<ns::Dictionary>& launchOptions = nullptr);

class Application : public rt::Object {
  RT_CLASS_NAMED(Application, "UIApplication", rt::Object)
 public:
  Application() = default;

  // The process's application object, made on first use.
  static rt::Ref<Application> shared();
  // Makes `app` (a new plain one when nil) the shared application; for the
  // launch with a principal class, and for tests that start afresh.
  static rt::Ref<Application> replaceShared(rt::Ref<Application> app = nullptr);

  const rt::Id& delegate() const { return delegate_; }
  // The application keeps its delegate for the life of the process.
  void setDelegate(rt::Id delegate) { delegate_ = std::move(delegate); }

  // Inactive until launched.
  ApplicationState applicationState() const { return state_; }
  // Moves to `state` one step at a time, telling the delegate of each step:
  // active -> inactive (applicationWillResignActive:), inactive ->
  // background (applicationDidEnterBackground:), background -> inactive
  // (applicationWillEnterForeground:), inactive -> active
  // (applicationDidBecomeActive:).
  void setApplicationState(ApplicationState state);

  int64_t applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int64_t number) { badge_ = number; }
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle style) { statusBarStyle_ = style; }
  void setStatusBarStyle(StatusBarStyle style, bool animated) {
    (void)animated;
    statusBarStyle_ = style;
  }

  const rt::Ref<Window>& keyWindow() const { return keyWindow_; }
  // Window::makeKeyAndVisible calls this; the application keeps the window.
  void setKeyWindow(rt::Ref<Window> window) { keyWindow_ = std::move(window); }

  // Another app opens this one with `url`. The delegate hears it through the
  // newest entry point it answers: application:openURL:options:, then
  // application:openURL:sourceApplication:annotation:, then
  // application:handleOpenURL:. Answers the delegate's answer; false when
  // the URL is nil or the delegate answers none of them.
  bool deliverOpenURL(const rt::Id& url, const std::string& sourceApplication = "", const rt::Id& annotation = nullptr);

  // The permission request; the delegate hears
  // application:didRegisterUserNotificationSettings: on a later turn of the
  // main run loop, as after the platform's prompt.
  void registerUserNotificationSettings(const rt::Ref<UserNotificationSettings>& settings);
  const rt::Ref<UserNotificationSettings>& currentUserNotificationSettings() const { return notificationSettings_; }
  // Asks for a device token (the older form names the types and is also the
  // permission request of the older systems). The token comes later through
  // deliverDeviceToken.
  void registerForRemoteNotifications();
  void registerForRemoteNotificationTypes(uint64_t types);
  bool hasRequestedRemoteNotifications() const { return remoteRequested_; }
  // True once a device token was delivered.
  bool isRegisteredForRemoteNotifications() const { return remoteRegistered_; }
  // The platform's answers to the registration: they reach the delegate only
  // after the app asked for remote notifications (answers false otherwise,
  // and for a nil or empty token or a nil error).
  bool deliverDeviceToken(const rt::Ref<ns::Data>& token);
  bool deliverRemoteNotificationRegistrationError(const rt::Ref<ns::Error>& error);
  // A remote notification arriving while the app is in `state`: the app
  // moves to that state, the delegate hears
  // application:didReceiveRemoteNotification:, and, for `Inactive` (the
  // person opened the notification from outside the app), the app then
  // becomes active. Answers false for a nil payload.
  bool deliverRemoteNotification(const rt::Ref<ns::Dictionary>& userInfo, ApplicationState state);

  // Tells the delegate applicationWillTerminate: (once) and stops the main
  // run loop.
  void terminate();
  bool isTerminated() const { return terminated_; }

 private:
  friend bool ApplicationLaunch(int, char**, const std::optional<std::string>&, const std::string&,
                                const rt::Ref<ns::Dictionary>&);
  // Performs a delegate operation when the delegate answers it.
  bool tellDelegate(const char* operation, std::initializer_list<rt::Value> args, rt::Value* answer = nullptr);

  rt::Id delegate_;
  ApplicationState state_ = ApplicationState::Inactive;
  int64_t badge_ = 0;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  rt::Ref<Window> keyWindow_;
  rt::Ref<UserNotificationSettings> notificationSettings_;
  bool remoteRequested_ = false;
  bool remoteRegistered_ = false;
  bool launched_ = false;
  bool terminated_ = false;
};

}  // namespace ui
