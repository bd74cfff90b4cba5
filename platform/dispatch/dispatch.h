// Run loops, dispatch queues and once-only initialisation.
//
// The main thread runs the main run loop; every other thread may ask for a run
// loop of its own. Queues: the main queue (tasks on the main run loop, in its
// common modes), serial and concurrent private queues, and the global high-
// and default-priority queues on a shared thread pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dispatch {

using Task = std::function<void()>;

inline constexpr const char* kDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr const char* kTrackingMode = "UITrackingRunLoopMode";
// Pseudo-mode: an item added in the common modes runs in every mode that is
// marked common (default and tracking).
inline constexpr const char* kCommonModes = "kCFRunLoopCommonModes";

// Millisecond delays: values that would overflow the clock are clamped.
std::chrono::steady_clock::time_point deadlineAfterMs(uint64_t ms);

class RunLoop {
 public:
  // The calling thread's run loop, created on first use (the main run loop on
  // the main thread). A thread's own loop outlives the thread: once the thread
  // has ended, whatever is posted to it is dropped.
  static RunLoop& current();
  // The main thread's run loop, created on first use and never destroyed. The
  // main thread is the last one that called setMainThread() or, failing that,
  // the process's initial thread.
  static RunLoop& main();
  static void setMainThread();
  static bool isMainThread();

  // Queues a task; thread-safe. Never runs the task inline, even when called
  // on the loop's own thread.
  void post(Task task, std::string_view mode = kCommonModes);
  void postAfter(uint64_t ms, Task task, std::string_view mode = kCommonModes);

  // Ids are never 0; a loop whose thread has ended answers 0 and keeps nothing.
  using TimerId = uint64_t;
  // A timer that fires first after `firstMs` and then, when intervalMs > 0,
  // every intervalMs. Thread-safe; fires on the loop's thread.
  TimerId addTimer(uint64_t firstMs, uint64_t intervalMs, std::function<void()> fire,
                   std::string_view mode = kCommonModes);
  // The same for work that must not starve the loop's other work (a page's
  // timers): once such timers have run for kYieldSlice in all since the
  // loop's other work was last served, none fires again until a pass of the
  // loop has found no other work ready (tasks, descriptors, other timers) or
  // that work has had kYieldSlice's length of turns, whichever comes first.
  // A chain of tasks that post one another (a bridge round trip) so gets
  // through between two of these timers' firings.
  static constexpr std::chrono::milliseconds kYieldSlice{50};
  TimerId addYieldingTimer(uint64_t firstMs, uint64_t intervalMs, std::function<void()> fire,
                           std::string_view mode = kCommonModes);
  void cancelTimer(TimerId id);

  using SourceId = uint64_t;
  enum FdEvents : unsigned { kReadable = 1, kWritable = 2 };
  // Calls `ready` on the loop's thread whenever the descriptor is ready
  // (level-triggered: the callback is expected to read or write). Hang-up and
  // error count as readable (or writable when only that was asked); a
  // descriptor closed while still registered is dropped with a log line.
  SourceId addFdSource(int fd, unsigned events, std::function<void(unsigned events)> ready,
                       std::string_view mode = kCommonModes);
  void removeFdSource(SourceId id);

  // Runs the loop in `mode` until the deadline passes or stop() is called;
  // answers whether anything was handled. Must be called on the loop's thread
  // (elsewhere it logs and answers false). Runs may nest: a task may run the
  // loop again. A task that throws is not caught: the exception leaves the run.
  // Running the common pseudo-mode runs the default mode.
  bool runMode(std::string_view mode, std::chrono::steady_clock::time_point deadline);
  // Runs (default mode) until the predicate holds or timeoutMs passes;
  // answers the predicate's last value. The predicate is checked after every
  // callout and every few milliseconds, so it may watch other threads' work.
  bool runUntil(const std::function<bool()>& predicate, uint64_t timeoutMs);
  void runFor(uint64_t ms);
  // Runs until stop().
  void run();
  // Makes the innermost run in progress return soon; thread-safe. Does
  // nothing when the loop is not running.
  void stop();
  // The loop's modes: the common ones (default, tracking) and every other
  // mode that has been run or had items added, in that order.
  std::vector<std::string> allModes() const;
  // The mode of the innermost run in progress; empty when not running.
  std::string currentMode() const;

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  struct Impl;

 private:
  RunLoop();
  std::unique_ptr<Impl> impl_;
};

enum class Priority { High, Default, Low, Background };

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  enum class Kind { Main, Serial, Concurrent, Global };
  // Labels are kept as given; an empty label is allowed.
  static std::shared_ptr<Queue> createSerial(std::string label);
  static std::shared_ptr<Queue> createConcurrent(std::string label);
  // Process-wide queues, created on first use and never destroyed. Global
  // queues share one thread pool of max(4, hardware threads) threads; higher
  // priorities are served first.
  static std::shared_ptr<Queue> main();
  static std::shared_ptr<Queue> global(Priority priority = Priority::Default);

  // Queued tasks always run later, never inside this call (main queue
  // included, even from the main thread). A task that throws on a queue
  // thread ends the process through std::terminate.
  void async(Task task);
  // Delayed by `ms` (clamped when it would overflow), from one timer thread;
  // on the main queue the main run loop's own timer serves it.
  void asyncAfter(uint64_t ms, Task task);
  // Runs the task and waits for it: on the calling thread after the tasks
  // queued before it (serial), at once (concurrent and global), or on the main
  // thread (main). sync on the serial or main queue that the caller is
  // running on could never finish: it is logged and the process aborts.
  void sync(Task task);
  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }
  // True when the calling thread is running a task of this queue; for the
  // main queue, when it is the main thread.
  bool isCurrent() const;

  virtual ~Queue();
  struct Impl;

 protected:
  Queue(Kind kind, std::string label);

 private:
  Kind kind_;
  std::string label_;
  std::shared_ptr<Impl> impl_;
  friend struct Impl;
};

// Ends the work of the threads that run the queues (all but the main one),
// as a program ends: no task starts after this call (what is queued stays
// queued and never runs), and the tasks under way are waited for, up to
// `bound`. Called as main returns, before the exit handlers tear down the
// libraries that tasks use: a task still running then calls into their
// destroyed objects (the JSON parser's, say). Answers whether the running
// tasks ended within the bound; called on a queue's thread, it does not
// wait for its own task. Nothing may wait for a queue afterwards (a sync on
// a serial queue would never return).
bool endQueueWorkForExit(std::chrono::milliseconds bound);

// Once-only initialisation, safe against concurrent first calls.
using OnceFlag = std::once_flag;
template <class F>
void once(OnceFlag& flag, F&& f) {
  std::call_once(flag, std::forward<F>(f));
}

// Entry points documented as main-thread only check it in debug builds:
// called on another thread, they log where and end the process.
void assertMainThread(const char* where);
#if defined(NDEBUG)
#define DISPATCH_ASSERT_MAIN_THREAD() ((void)0)
#else
#define DISPATCH_ASSERT_MAIN_THREAD() ::dispatch::assertMainThread(__func__)
#endif

// The platform's general and system logs: one line each to standard error,
// with the prefix "[general] " or "[system] ", never interleaved.
void generalLog(const std::string& line);
void systemLog(const std::string& line);

}  // namespace dispatch
