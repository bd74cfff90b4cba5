// Named exceptions with the call stack of their creation, and the path
// that an exception nobody catches takes out of the process.
#pragma once

#include "platform/runtime/types.h"

namespace rt {

// ---------------------------------------------------------------------------
// Named exceptions.

class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, Id userInfo = nullptr);
  const char* what() const noexcept override { return what_.c_str(); }
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Id& userInfo() const { return userInfo_; }
  // Symbol lines of the call stack at creation, innermost first.
  const std::vector<std::string>& callStackSymbols() const { return callStack_; }
  const std::vector<uintptr_t>& callStackReturnAddresses() const { return addresses_; }

 private:
  std::string name_, reason_, what_;
  Id userInfo_;
  std::vector<std::string> callStack_;
  std::vector<uintptr_t> addresses_;
};

inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kUnknownKeyException = "NSUnknownKeyException";
inline constexpr const char* kGenericException = "NSGenericException";

[[noreturn]] void raise(std::string name, std::string reason, Id userInfo = nullptr);

// The uncaught-exception path. The handler is called once with an
// rt::Exception that nobody caught, just before the process ends. Setting an
// empty handler removes it. Thread-safe.
using UncaughtExceptionHandler = std::function<void(const Exception&)>;
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
UncaughtExceptionHandler uncaughtExceptionHandler();
// Installs a std::terminate handler: when the exception that ends the process
// is an rt::Exception it calls the uncaught-exception handler, writes
// "*** Terminating app due to uncaught exception '<name>', reason: '<reason>'"
// to standard error and aborts; any other ending goes to the handler that was
// installed before. Idempotent.
void installTerminateHook();

}  // namespace rt
