// The alert-and-continue handler: shows an exception in an alert and keeps
// the run loop going until the user chooses "Quit", then lets the failure
// take its course (the signal it stands for, or the exception raised again).
// It is called on the main thread from ordinary code, never from a signal
// handler: it runs the run loop and shows an alert. Hold it by a shared
// pointer: the alert refers to it weakly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

// Keys of an exception's user information.
inline constexpr const char* UncaughtExceptionHandlerAddressesKey = "UncaughtExceptionHandlerAddressesKey";
inline constexpr const char* UncaughtExceptionHandlerSignalKey = "UncaughtExceptionHandlerSignalKey";
// The name of an exception that stands for a signal.
inline constexpr const char* UncaughtExceptionHandlerSignalExceptionName =
    "UncaughtExceptionHandlerSignalExceptionName";

class HYUncaughtExceptionHandler : public rt::Object {
  RT_CLASS(HYUncaughtExceptionHandler, rt::Object)
 public:
  // Symbol lines of the caller's call stack from the fifth through the ninth
  // frame (the four innermost skipped); fewer when the stack is shorter.
  static rt::Ref<ns::Array> backtrace();

  // Does nothing here; the hook that runs first in handleException, for a
  // subclass to save what must not be lost (overridden in C++ or in the
  // class record: it is sent by name).
  virtual void validateAndSaveCriticalApplicationData() {}

  // The whole sequence: presentAndWait, then endWithFirstCause.
  [[noreturn]] void handleException(const rt::Exception& exception);
  // Steps up to the user's choice: the hook, the alert, and the run loop
  // kept going in all its modes until "Quit" is chosen.
  void presentAndWait(const rt::Exception& exception);
  // Clears the uncaught-exception handler, restores the default action of
  // SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS and SIGPIPE, then sends the
  // exception's signal (for a signal exception) or raises it again.
  [[noreturn]] static void endWithFirstCause(const rt::Exception& exception);

  // alertView:clickedButtonAtIndex: -- index 0 ("Quit") sets dismissed.
  void alertView(const rt::Id& alert, int64_t buttonIndex);

  bool dismissed = false;
};
