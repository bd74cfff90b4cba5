// The platform's general and system logs: standard error, one whole line per
// call under one lock, so lines from several threads never interleave.

#include "platform/dispatch/dispatch.h"

#include <cstdio>
#include <cstdlib>

namespace dispatch {

namespace {

void writeLine(const char* prefix, const std::string& line) {
  std::string out = prefix;
  out += line;
  if (out.back() != '\n') out += '\n';
  // Leaked on purpose: logging stays usable while statics are destroyed.
  static std::mutex* lock = new std::mutex();
  std::lock_guard<std::mutex> guard(*lock);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void generalLog(const std::string& line) { writeLine("[general] ", line); }

void systemLog(const std::string& line) { writeLine("[system] ", line); }

void assertMainThread(const char* where) {
  if (RunLoop::isMainThread()) return;
  writeLine("[system] ", std::string(where) + " called off the main thread");
  std::abort();
}

}  // namespace dispatch
