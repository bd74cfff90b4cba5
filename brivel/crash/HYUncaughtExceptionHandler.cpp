#include "brivel/crash/HYUncaughtExceptionHandler.h"

#include <execinfo.h>

#include <chrono>
#include <csignal>

#include "brivel/log/HYRuntime.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/strings_table.h"
#include "platform/ui/alert_view.h"

namespace {

constexpr int kSkipAddressCount = 4;
constexpr int kReportAddressCount = 5;

constexpr const char* kTitle = "Unhandled exception";
constexpr const char* kMessageFormat =
    "You can try to continue but the application may be unstable.\n\nDebug details follow:\n%@\n%@";
constexpr const char* kQuit = "Quit";
constexpr const char* kContinue = "Continue";

std::string localized(const char* text) { return ns::localizedString(text); }

rt::Id userInfoValue(const rt::Exception& exception, const char* key) {
  auto info = ns::as<ns::Dictionary>(exception.userInfo());
  return info ? info->objectForKey(key) : nullptr;
}

}  // namespace

__attribute__((noinline)) rt::Ref<ns::Array> HYUncaughtExceptionHandler::backtrace() {
  void* frames[128];
  int count = ::backtrace(frames, 128);
  // Frame 0 is this function's own. A wrapper of backtrace() (a sanitizer's
  // interceptor) may put frames of its own before it, so this function's
  // frame is found by address: the one before its caller's return address.
  void* const caller = __builtin_return_address(0);
  int own = 0;
  for (int i = 1; i < count; ++i) {
    if (frames[i] == caller) {
      own = i - 1;
      break;
    }
  }
  auto lines = ns::Array::make();
  for (int i = own + kSkipAddressCount; i < count && i < own + kSkipAddressCount + kReportAddressCount; ++i)
    lines->addObject(ns::str(HYRuntime::symbolLine(static_cast<size_t>(i - own), frames[i])));
  return lines;
}

void HYUncaughtExceptionHandler::handleException(const rt::Exception& exception) {
  presentAndWait(exception);
  endWithFirstCause(exception);
}

void HYUncaughtExceptionHandler::presentAndWait(const rt::Exception& exception) {
  rt::Id keep = self();  // the alert refers to its delegate weakly
  // Sent by name, so that an override in a subclass's record runs as well
  // as a C++ one.
  if (keep)
    rt::send(keep, "validateAndSaveCriticalApplicationData");
  else
    validateAndSaveCriticalApplicationData();

  std::string message =
      ns::format(localized(kMessageFormat), exception.reason(),
                 userInfoValue(exception, UncaughtExceptionHandlerAddressesKey));
  auto alert = ui::AlertView::make(localized(kTitle), message, keep, localized(kQuit), {localized(kContinue)});
  alert->show();

  // "Continue" only closes the alert: the application goes on running inside
  // this loop until "Quit" sets dismissed.
  dispatch::RunLoop& loop = dispatch::RunLoop::current();
  const std::vector<std::string> modes = loop.allModes();
  while (!dismissed) {
    for (const std::string& mode : modes)
      loop.runMode(mode, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  }
}

void HYUncaughtExceptionHandler::endWithFirstCause(const rt::Exception& exception) {
  rt::setUncaughtExceptionHandler(nullptr);
  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE}) std::signal(sig, SIG_DFL);

  if (exception.name() == UncaughtExceptionHandlerSignalExceptionName) {
    if (auto number = ns::as<ns::Number>(userInfoValue(exception, UncaughtExceptionHandlerSignalKey)))
      std::raise(number->intValue());
    // A signal whose default action lets the process live (or no valid
    // signal at all) still must not let it go on: raise the exception.
  }
  throw rt::Exception(exception);
}

void HYUncaughtExceptionHandler::alertView(const rt::Id&, int64_t buttonIndex) {
  if (buttonIndex == 0) dismissed = true;
}

RT_DEFINE_CLASS(HYUncaughtExceptionHandler, [](rt::ClassBuilder<HYUncaughtExceptionHandler>& b) {
  b.method("alertView:clickedButtonAtIndex:", &HYUncaughtExceptionHandler::alertView);
  b.method("validateAndSaveCriticalApplicationData",
           &HYUncaughtExceptionHandler::validateAndSaveCriticalApplicationData);
});
