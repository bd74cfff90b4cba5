// Named exceptions: the call stack captured at creation and the path that an
// exception nobody catches takes out of the process.
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/runtime/runtime.h"

namespace rt {

namespace {

// Keeps the return addresses from backtrace, at most 128, after dropping the innermost `skip`
// frames; the result is empty when `skip` is at least the depth.
std::vector<uintptr_t> captureAddresses(int skip) {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::vector<uintptr_t> out;
  for (int i = skip; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  return out;
}

// One frame as the platform prints it: index, image, address, symbol + offset.
std::string symbolLine(size_t index, uintptr_t address) {
  Dl_info info{};
  std::string image = "???";
  std::string symbol;
  uintptr_t offset = 0;
  if (::dladdr(reinterpret_cast<void*>(address), &info) != 0) {
    if (info.dli_fname) {
      std::string f = info.dli_fname;
      auto slash = f.rfind('/');
      image = slash == std::string::npos ? f : f.substr(slash + 1);
    }
    if (info.dli_sname) {
      symbol = info.dli_sname;
      // The offset counts from the symbol's start when a symbol is known, else from the image
      // base.
      offset = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
    } else if (info.dli_fbase) {
      offset = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
  }
  // With no symbol name, the symbol column shows the address in hex.
  if (symbol.empty()) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%" PRIxPTR, address);
    symbol = b;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%016" PRIxPTR, address);
  std::string line = std::to_string(index);
  // Pads the index to 4 columns and the image to 35, so that frames line up; longer values are
  // kept whole. For example, index 3 becomes "3   ".
  line.resize(std::max<size_t>(line.size(), 4), ' ');
  std::string img = image;
  img.resize(std::max<size_t>(img.size(), 35), ' ');
  return line + img + " " + buf + " " + symbol + " + " + std::to_string(offset);
}

// The handler is read from the terminate path, which may run on any thread.
std::mutex& handlerMutex() {
  static auto* m = new std::mutex;  // never destroyed: used until exit
  return *m;
}
UncaughtExceptionHandler& handlerSlot() {
  // Also heap-held and never destroyed, so that a terminate during exit still finds it.
  static auto* h = new UncaughtExceptionHandler;
  return *h;
}

std::terminate_handler previousTerminate = nullptr;
// Set by the first onTerminate, so that the handler and report run at most once per process.
std::atomic<bool> terminating{false};

void writeAll(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Writes straight to the stderr descriptor and loops over partial writes; it stops on an error
    // or a zero-byte write.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

[[noreturn]] void onTerminate() {
  // A second exception on another thread, or one thrown by the handler, must
  // not run the handler again.
  if (!terminating.exchange(true)) {
    // Only an rt::Exception runs the handler and prints the report; any other exception, or none,
    // goes to the previous terminate handler.
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const Exception& e) {
        // Takes a copy under the lock and calls it unlocked, so the handler may set a new handler
        // without deadlock.
        UncaughtExceptionHandler handler = uncaughtExceptionHandler();
        if (handler) {
          try {
            handler(e);
          } catch (...) {
          }
        }
        writeAll("*** Terminating app due to uncaught exception '" + e.name() + "', reason: '" + e.reason() +
                 "'\n");
        std::abort();
      } catch (...) {
      }
    }
  }
  // Aborts anyway if the previous handler returns.
  if (previousTerminate) previousTerminate();
  std::abort();
}

}  // namespace

Exception::Exception(std::string name, std::string reason, Id userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
  what_ = name_ + ": " + reason_;
  // Skipping one frame leaves out the capturing function's own frame.
  addresses_ = captureAddresses(1);
  for (size_t i = 0; i < addresses_.size(); ++i) callStack_.push_back(symbolLine(i, addresses_[i]));
}

void raise(std::string name, std::string reason, Id userInfo) {
  throw Exception(std::move(name), std::move(reason), std::move(userInfo));
}

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
  std::lock_guard lock(handlerMutex());
  handlerSlot() = std::move(handler);
}

UncaughtExceptionHandler uncaughtExceptionHandler() {
  std::lock_guard lock(handlerMutex());
  return handlerSlot();
}

void installTerminateHook() {
  static std::once_flag once;
  // call_once keeps set_terminate to a single call; a second install would record onTerminate as
  // its own previous handler.
  std::call_once(once, [] { previousTerminate = std::set_terminate(onTerminate); });
}

namespace detail {
void raiseArgumentCount(size_t expected, size_t given) {
  // For example, expected 2 and given 1 gives "operation expects 2 arguments, 1 given".
  raise(kInvalidArgumentException, "operation expects " + std::to_string(expected) + " arguments, " +
                                       std::to_string(given) + " given");
}

void raiseWrongClass(const Id& self, std::string_view operation, const Id& value, std::string_view expected) {
  raise(kInvalidArgumentException, "-[" + classNameOf(self) + " " + std::string(operation) + "]: an object of class " +
                                       classNameOf(value) + " is no " + std::string(expected));
}
}  // namespace detail

}  // namespace rt
