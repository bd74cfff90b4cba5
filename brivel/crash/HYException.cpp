/*
 * Builds and stores crash reports. startUncaughtExceptionHandler installs the runtime's terminate
 * hook and registers uncaughtExceptionHandler, which fills kReportFormat with device facts, name,
 * reason and call stack and writes the result atomically to the crash log path.
 */
#include "brivel/crash/HYException.h"

#include "brivel/files/HYUtilFile.h"
#include "brivel/log/HYLogger.h"
#include "brivel/utils/HYUtilDevice.h"
#include "platform/foundation/device.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/format.h"

namespace {

constexpr const char* kReportFormat =
    "\n**************CrashInfo Begin**************\nDeviceInfo:\n%@\nExceptionName:\n%@\nReason:\n%@\nCllStack:\n%@"
    "\n**************CrashInfo End**************\n";

// Lines are separated by "\n" with no trailing one; an empty list gives "".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string HYException::getCrashLogPath() { return HYUtilFile::dataPath(kCrashLogName); }

std::string HYException::getDeviceInfo() {
  auto hardware = HYHardware::hardwareDescription();
  // An absent hardware description is formatted as the nil argument.
  return ns::format("hardware=%@, osVersion=%@", hardware ? ns::FormatArg(*hardware) : ns::FormatArg(nullptr),
                    ns::DeviceFacts::current()->systemVersion());
}

void HYException::startUncaughtExceptionHandler() {
  rt::installTerminateHook();
  rt::setUncaughtExceptionHandler(uncaughtExceptionHandler);
}

void uncaughtExceptionHandler(const rt::Exception& exception) {
  std::string device = HYException::getDeviceInfo();
  std::string stack = joinLines(exception.callStackSymbols());
  HYLogF("%@", exception.reason());
  std::string report = ns::format(kReportFormat, device, exception.name(), exception.reason(), stack);
  std::string path = HYException::getCrashLogPath();
  HYLogF("%@\n%@", path, report);
  // The atomic write leaves either the earlier report or the whole new one, never a partial file.
  ns::writeFileAtomically(path, report);
}

RT_DEFINE_CLASS_PLAIN(HYException)
