// A completion promised to run exactly once: the owner calls it once, or
// hands it on; it is never called twice and never dropped uncalled. Debug
// builds check both halves of the promise and end the process with a log
// line naming the completion when one is broken; release builds run a
// second call as nothing.
//
// A call made with callOn() also names the thread it is promised to run on
// (the main thread, a queue's task, or the thread of the caller that is
// answered at once); debug builds check that too. The thread is named by the
// code that makes the call, not by the one that made the completion: one
// completion may be answered on the caller's thread or later on a download's
// queue, depending on where the answer comes from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

// A thread a call is promised to run on.
class CallThread {
 public:
  // The main thread.
  static CallThread main() { return CallThread(Kind::Main, nullptr, {}); }
  // A task of the queue (the main queue: the main thread).
  static CallThread queue(std::shared_ptr<const Queue> queue) {
    return CallThread(Kind::Queue, std::move(queue), {});
  }
  // The thread that names it: a caller answered before its call returns.
  static CallThread current() { return CallThread(Kind::Thread, nullptr, std::this_thread::get_id()); }

  // Whether the calling thread is the one named.
  bool isCurrent() const {
    switch (kind_) {
      case Kind::Main:
        return RunLoop::isMainThread();
      case Kind::Queue:
        return queue_ && queue_->isCurrent();
      case Kind::Thread:
        return thread_ == std::this_thread::get_id();
    }
    return false;
  }
  // For the check's log line.
  std::string name() const {
    switch (kind_) {
      case Kind::Main:
        return "the main thread";
      case Kind::Queue:
        return "queue \"" + (queue_ ? queue_->label() : std::string()) + "\"";
      case Kind::Thread:
        return "the caller's thread";
    }
    return "";
  }

 private:
  enum class Kind { Main, Queue, Thread };
  CallThread(Kind kind, std::shared_ptr<const Queue> queue, std::thread::id thread)
      : kind_(kind), queue_(std::move(queue)), thread_(thread) {}

  Kind kind_;
  std::shared_ptr<const Queue> queue_;
  std::thread::id thread_;
};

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
  // The same call, promised to run on `expected`.
  void callOn([[maybe_unused]] const CallThread& expected, Args... args) {
#if !defined(NDEBUG)
    if (armed_ && what_ && !expected.isCurrent()) broken("called off " + expected.name());
#endif
    (*this)(std::forward<Args>(args)...);
  }

 private:
  void check() {
#if !defined(NDEBUG)
    if (armed_) broken("dropped without being called");
#endif
  }
  [[noreturn]] void broken(const std::string& how) {
    systemLog(std::string("completion \"") + what_ + "\" " + how);
    std::abort();
  }

  std::function<void(Args...)> callback_;
  const char* what_ = nullptr;
  bool armed_ = false;
};

}  // namespace dispatch
