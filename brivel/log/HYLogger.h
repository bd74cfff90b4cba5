// The container's logger: levelled lines on standard error through one shared
// HYLogger, and HYLog, which writes at INFO.
//
// Every call in the container begins its message with the calling function's
// name and line; HYLogF does that:
//   HYLogF("cannot open %@", path);
// writes "[INFO]  open #42\n\t\tcannot open /x\n". The format is always a
// literal of ours; outside text only ever travels as an argument.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/foundation/format.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

enum HYLogLevel : int32_t {
  kHYLogLevelSystem = 0,
  kHYLogLevelInfo = 100,
  kHYLogLevelPerf = 200,
  kHYLogLevelWarn = 300,
  kHYLogLevelError = 400,
};

// One log record. Nothing in the container creates records; the class exists
// for the logger's backlog list.
class HYBacklog : public rt::Object {
  RT_CLASS(HYBacklog, rt::Object)
 public:
  HYBacklog();

  rt::Ref<ns::String> module;
  int32_t level = kHYLogLevelSystem;
  rt::Ref<ns::String> file;
  uint64_t line = 0;
  rt::Ref<ns::String> func;
  rt::Ref<ns::Date> time;  // the moment of creation
  rt::Ref<ns::String> text;

  // "INFO", "PERF", "WARN", "ERROR", or "SYSTEM" for any other level.
  std::string levelString() const;
};

class HYLogger : public rt::Object {
  RT_CLASS(HYLogger, rt::Object)
 public:
  // The shared logger, created once on first use and kept until the process
  // ends, so that worker threads may log during exit.
  static rt::Ref<HYLogger> sharedInstance();

  HYLogger();

  // level:format: -- one line at the level; nothing for a null format.
  template <class... A>
    requires(!std::is_same_v<std::remove_cvref_t<A>, std::vector<ns::FormatArg>> && ...)
  void level(int32_t lvl, const char* format, A&&... args) {
    if (!format) return;
    level(lvl, format, std::vector<ns::FormatArg>{ns::FormatArg(std::forward<A>(args))...});
  }
  // level:format:args: -- builds the line on the caller's thread, then writes
  // it whole under the logger's lock.
  void level(int32_t lvl, const char* format, const std::vector<ns::FormatArg>& args);

  void enable() { enabled_.store(true); }
  void disable() { enabled_.store(false); }
  void toggle();
  void indent() { indent(1); }
  void indent(uint64_t count) { indentTabs_.fetch_add(count); }
  void unindent();              // one less, never below 0
  void unindent(uint64_t count);  // count less, or 0 when count is larger

  // Outside text for a log line, passed as an argument of "%s": the value's
  // text form ("(null)" for nil) with control characters escaped and
  // clipped to a few KB, so that a page can neither forge lines, steer the
  // terminal nor flood the log.
  static std::string pageText(const rt::Id& value);

  // Writes the caller's call stack of that depth at level 0 (nothing when it
  // holds no frame).
  static void printCallstack(uint64_t depth);
  // Runs the work and writes "<prefix>Runtime is:<seconds> s" at level 0.
  static void printRuntime(const std::function<void()>& work, std::string_view prefix);

  // File logging is not kept: lines go to standard error only.
  void startFileLog() {}
  void stopFileLog() {}
  std::string fileLogPath() const;  // Documents + "/console.log"
  bool deleteFileLog() { return false; }

  bool showLevel() const { return showLevel_.load(); }
  void setShowLevel(bool v) { showLevel_.store(v); }
  bool showModule() const { return showModule_.load(); }
  void setShowModule(bool v) { showModule_.store(v); }
  bool enabled() const { return enabled_.load(); }
  void setEnabled(bool v) { enabled_.store(v); }
  uint64_t indentTabs() const { return indentTabs_.load(); }
  void setIndentTabs(uint64_t v) { indentTabs_.store(v); }
  rt::Ref<ns::Array> backlogs() const;
  void setBacklogs(rt::Ref<ns::Array> list);

  // The line as it would be written (tag, indent, message, line feed), or
  // nothing when the logger is disabled.
  std::optional<std::string> lineFor(int32_t lvl, const char* format, const std::vector<ns::FormatArg>& args) const;

  // Where lines go: standard error unless a test installs a sink; an empty
  // function restores standard error. The sink is called under the lock.
  static void setOutputForTesting(std::function<void(std::string_view)> sink);

 private:
  void write(const std::string& line);

  // Settings are read without the lock, so they are atomics.
  std::atomic<bool> showLevel_{true};
  std::atomic<bool> showModule_{false};
  std::atomic<bool> enabled_{true};
  std::atomic<uint64_t> indentTabs_{0};
  mutable std::mutex backlogsMutex_;
  rt::Ref<ns::Array> backlogs_;
  // Held while a whole line is written and flushed.
  std::recursive_mutex writeMutex_;
};

// Writes at INFO through the shared logger; nothing for a null format.
template <class... A>
void HYLog(const char* format, A&&... args) {
  if (!format) return;
  HYLogger::sharedInstance()->level(kHYLogLevelInfo, format, std::forward<A>(args)...);
}

// The class-qualified name of the function that the compiler's
// __PRETTY_FUNCTION__ text describes ("HYApiBridge::JSLog"), without its
// return type, parameters or anonymous namespaces. Inside a closure it is
// the function that holds the closure, never "operator()".
std::string HYQualifiedFunctionName(std::string_view prettyFunction);

// The calling function's class-qualified name, worked out once per place
// of use (the closure's own __PRETTY_FUNCTION__ begins with its holder's).
#define HY_FUNCTION                                                                    \
  ([]() -> const char* {                                                               \
    static const std::string hyFunctionName = HYQualifiedFunctionName(__PRETTY_FUNCTION__); \
    return hyFunctionName.c_str();                                                     \
  }())

// The container's logging form: the message opens with the calling function's
// name and line ("%s #%d\n\t\t"). FORMAT must be a string literal.
#define HYLogF(FORMAT, ...) HYLog("%s #%d\n\t\t" FORMAT, HY_FUNCTION, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
