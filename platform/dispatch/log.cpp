// The platform's general and system logs: standard error, one whole line per
// call under one lock, so lines from several threads never interleave.

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/log_output.h"

#include <cstdio>
#include <cstdlib>

namespace dispatch {

namespace {

// Leaked on purpose: logging stays usable while statics are destroyed.
std::mutex& logLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::function<void(std::string_view)>& outputForTesting() {
  static auto* sink = new std::function<void(std::string_view)>();
  return *sink;
}

void writeLine(const char* prefix, const std::string& line) {
  std::string out = prefix;
  out += line;
  if (out.back() != '\n') out += '\n';
  std::lock_guard<std::mutex> guard(logLock());
  if (auto& sink = outputForTesting()) return sink(out);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void generalLog(const std::string& line) { writeLine("[general] ", line); }

void systemLog(const std::string& line) { writeLine("[system] ", line); }

void setLogOutputForTesting(std::function<void(std::string_view line)> sink) {
  std::lock_guard<std::mutex> guard(logLock());
  outputForTesting() = std::move(sink);
}

void assertMainThread(const char* where) {
  if (RunLoop::isMainThread()) return;
  writeLine("[system] ", std::string(where) + " called off the main thread");
  std::abort();
}

}  // namespace dispatch
