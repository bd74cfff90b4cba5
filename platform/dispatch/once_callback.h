// A completion promised to run exactly once: the owner calls it once, or
// hands it on; it is never called twice and never dropped uncalled. Debug
// builds check both halves of the promise and end the process with a log
// line naming the completion when one is broken; release builds run a
// second call as nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

template <class... Args>
class OnceCallback {
 public:
  OnceCallback() = default;
  // `what` names the completion in the debug check's log line; it must live
  // as long as the callback (a string literal).
  OnceCallback(std::function<void(Args...)> callback, const char* what)
      : callback_(std::move(callback)), what_(what), armed_(static_cast<bool>(callback_)) {}
  OnceCallback(OnceCallback&& other) noexcept
      : callback_(std::move(other.callback_)), what_(other.what_), armed_(std::exchange(other.armed_, false)) {}
  OnceCallback& operator=(OnceCallback&& other) noexcept {
    if (this != &other) {
      check();
      callback_ = std::move(other.callback_);
      what_ = other.what_;
      armed_ = std::exchange(other.armed_, false);
    }
    return *this;
  }
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;
  ~OnceCallback() { check(); }

  // Whether it is still to be called.
  bool pending() const { return armed_; }

  void operator()(Args... args) {
    if (!armed_) {
#if !defined(NDEBUG)
      if (what_) broken("called a second time");
#endif
      return;
    }
    armed_ = false;
    auto callback = std::move(callback_);
    callback_ = nullptr;
    callback(std::forward<Args>(args)...);
  }

 private:
  void check() {
#if !defined(NDEBUG)
    if (armed_) broken("dropped without being called");
#endif
  }
  [[noreturn]] void broken(const char* how) {
    systemLog(std::string("completion \"") + what_ + "\" " + how);
    std::abort();
  }

  std::function<void(Args...)> callback_;
  const char* what_ = nullptr;
  bool armed_ = false;
};

}  // namespace dispatch
