// Crash reports: once startUncaughtExceptionHandler has run, a named
// exception that nobody catches leaves its report (device, name, reason,
// call stack) in Documents/"crash.log" before the process ends. The file
// holds only the last report.
#pragma once

#include <string>

#include "platform/runtime/runtime.h"

class HYException : public rt::Object {
  RT_CLASS(HYException, rt::Object)
 public:
  static constexpr const char* kCrashLogName = "crash.log";

  // Documents joined with "crash.log".
  static std::string getCrashLogPath();
  // "hardware=<full model name>, osVersion=<system version>".
  static std::string getDeviceInfo();
  // Makes uncaughtExceptionHandler the process's uncaught-exception handler.
  static void startUncaughtExceptionHandler();
};

// The crash-report function: logs the exception, then the report's path and
// text, and writes the text to the report file atomically, replacing any
// earlier report. Failures to write are ignored. Runs on the thread where the
// exception went uncaught.
void uncaughtExceptionHandler(const rt::Exception& exception);
