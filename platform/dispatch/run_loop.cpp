// Run loops: one per thread that asks for one, the main thread's being the
// main run loop.
//
// Each loop keeps its posted tasks, timers and descriptor sources under one
// mutex and sleeps in ppoll() on its sources plus an eventfd that other
// threads write to when they add work. Callouts run without the lock held, so
// a callout may post, add, cancel or run the loop again (nested runs).

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/spin.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <thread>

namespace dispatch {

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// Mode ids: the common pseudo-mode, then the two common modes; other named
// modes are appended as they are met.
constexpr int kCommonId = 0;
constexpr int kDefaultId = 1;
constexpr int kTrackingId = 2;

// While tasks keep a loop from waiting, how often it still asks the kernel
// whether a descriptor source is ready.
constexpr Nanos kSourceLookInterval = std::chrono::milliseconds(1);

// tp + d, saturating at the clock's largest time point (d >= 0).
Clock::time_point saturatingAdd(Clock::time_point tp, Nanos d) {
  if (d.count() <= 0) return tp;
  if (tp.time_since_epoch().count() > Clock::time_point::max().time_since_epoch().count() - d.count()) {
    return Clock::time_point::max();
  }
  return tp + d;
}

Nanos msToNanos(uint64_t ms) {
  constexpr uint64_t kMaxMs = static_cast<uint64_t>(LLONG_MAX) / 1000000ULL;
  if (ms > kMaxMs) return Nanos::max();
  return Nanos(static_cast<int64_t>(ms) * 1000000LL);
}

bool modeMatches(int itemMode, int runMode) {
  return itemMode == runMode ||
         (itemMode == kCommonId && (runMode == kDefaultId || runMode == kTrackingId));
}

// Which thread is the main thread: the one named by setMainThread(), else the
// process's initial thread (whose kernel thread id equals the process id).
std::atomic<bool> gMainThreadSet{false};
std::atomic<std::thread::id> gMainThreadId{};

bool isInitialThread() {
  thread_local const bool initial = ::gettid() == ::getpid();
  return initial;
}

}  // namespace

Clock::time_point deadlineAfterMs(uint64_t ms) { return saturatingAdd(Clock::now(), msToNanos(ms)); }

struct RunLoop::Impl {
  struct Posted {
    int mode;
    Task task;
  };
  struct Timer {
    Clock::time_point deadline;
    Nanos interval;  // zero for a one-shot timer
    std::shared_ptr<std::function<void()>> fire;
    int mode;
    bool yielding = false;  // addYieldingTimer
  };
  struct Source {
    int fd;
    unsigned events;
    std::shared_ptr<std::function<void(unsigned)>> ready;
    int mode;
  };

  Impl(bool main) : isMain(main), owner(std::this_thread::get_id()) {
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) systemLog("run loop: no eventfd; cross-thread posts are picked up by polling");
    modeNames = {kCommonModes, kDefaultMode, kTrackingMode};
  }

  const bool isMain;
  const std::thread::id owner;  // meaningful for a thread's own loop only

  // Everything below is guarded by `m`; callouts run without it.
  mutable std::mutex m;
  int wakeFd = -1;
  bool wakePending = false;
  bool dead = false;  // the owning thread has ended
  std::vector<std::string> modeNames;
  std::deque<Posted> posted;
  std::map<uint64_t, Timer> timers;
  std::map<uint64_t, Source> sources;
  uint64_t nextId = 1;
  std::vector<int> runStack;  // modes of the runs in progress, innermost last
  std::thread::id runner;     // the thread of the runs in progress
  bool stopRequested = false;
  bool spinning = false;          // the loop watches `nudged` instead of sleeping
  std::atomic<bool> nudged{false};  // set by wakeLocked() while the loop watches
  // When the runs on the owning thread last asked the kernel about the
  // descriptor sources; touched by the owning thread only.
  Clock::time_point lastSourceLook{};
  // The turns of yielding timers and of the other work (owning thread
  // only): how long yielding timers have run since the other work's last
  // turn, and whether that work's turn is on (since when).
  Nanos yieldingRan{0};
  bool otherTurn = false;
  Clock::time_point otherTurnSince{};

  // Watches for new work for up to `budget` before the loop sleeps; answers
  // whether some arrived (then the loop looks again instead of sleeping).
  bool spinForWork(Nanos budget) {
    {
      std::lock_guard<std::mutex> lock(m);
      spinning = true;
      nudged.store(false, std::memory_order_relaxed);
    }
    detail::spinUntil([this] { return nudged.load(std::memory_order_acquire); }, budget);
    std::lock_guard<std::mutex> lock(m);
    spinning = false;  // from here on, work arriving wakes the loop as usual
    return nudged.load(std::memory_order_relaxed);
  }

  bool onOwnerThread() const {
    return isMain ? RunLoop::isMainThread() : owner == std::this_thread::get_id();
  }

  int modeIdLocked(std::string_view name) {
    for (size_t i = 0; i < modeNames.size(); ++i) {
      if (modeNames[i] == name) return static_cast<int>(i);
    }
    modeNames.emplace_back(name);
    return static_cast<int>(modeNames.size() - 1);
  }

  // A posted task needs a wake-up only when the loop may be waiting: while a
  // run is in progress on another thread. Without a run nobody waits, and a
  // run on this thread is busy with the caller; either checks the posted
  // tasks before it next waits.
  void wakeForTaskLocked() {
    if (runStack.empty() || runner == std::this_thread::get_id()) return;
    wakeLocked();
  }

  void wakeLocked() {
    if (spinning) {
      // The loop is watching for work: the flag is enough.
      nudged.store(true, std::memory_order_release);
      return;
    }
    if (wakePending || wakeFd < 0) return;
    wakePending = true;
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;  // a full counter already means "wake up"
  }

  // Reads the eventfd only when a wake-up was written to it.
  void drainWake() {
    std::lock_guard<std::mutex> lock(m);
    if (!wakePending) return;
    wakePending = false;
    if (wakeFd >= 0) {
      uint64_t value;
      ssize_t n = ::read(wakeFd, &value, sizeof value);
      (void)n;
    }
  }

  // Called when the owning thread ends: drops everything it held. The
  // dropped closures are destroyed outside the lock, since their destructors
  // may post again (and are then dropped too).
  void shutdown() {
    std::deque<Posted> oldPosted;
    std::map<uint64_t, Timer> oldTimers;
    std::map<uint64_t, Source> oldSources;
    {
      std::lock_guard<std::mutex> lock(m);
      dead = true;
      oldPosted.swap(posted);
      oldTimers.swap(timers);
      oldSources.swap(sources);
      if (wakeFd >= 0) ::close(wakeFd);
      wakeFd = -1;
    }
  }

  uint64_t addTimer(Nanos first, Nanos interval, std::function<void()> fire, std::string_view mode,
                    bool yielding = false) {
    auto fn = std::make_shared<std::function<void()>>(std::move(fire));
    Clock::time_point deadline = saturatingAdd(Clock::now(), first);
    std::lock_guard<std::mutex> lock(m);
    if (dead) return 0;
    uint64_t id = nextId++;
    timers.emplace(id, Timer{deadline, interval, std::move(fn), modeIdLocked(mode), yielding});
    wakeLocked();
    return id;
  }

  // The run itself. `pred`, when given, is checked after every callout and
  // ends the run once it holds.
  bool run(std::string_view modeName, Clock::time_point deadline, const std::function<bool()>* pred);

  // Bookkeeping of one run in progress; also undone when a callout throws.
  struct RunScope {
    Impl& impl;
    RunScope(Impl& i, int mode) : impl(i) {
      std::lock_guard<std::mutex> lock(impl.m);
      if (impl.runStack.empty()) impl.runner = std::this_thread::get_id();
      impl.runStack.push_back(mode);
    }
    ~RunScope() {
      std::lock_guard<std::mutex> lock(impl.m);
      impl.runStack.pop_back();
      if (impl.runStack.empty()) impl.runner = std::thread::id();
      // A stop meant for this run must not leak into an enclosing one.
      impl.stopRequested = false;
    }
  };
};

bool RunLoop::Impl::run(std::string_view modeName, Clock::time_point deadline,
                        const std::function<bool()>* pred) {
  if (!onOwnerThread()) {
    systemLog("run loop: run refused on a thread that does not own the loop");
    return false;
  }
  int mode;
  {
    std::lock_guard<std::mutex> lock(m);
    mode = modeName == kCommonModes ? kDefaultId : modeIdLocked(modeName);
  }
  RunScope scope(*this, mode);
  bool handled = false;

  // True when the run should end now (stop requested or predicate met).
  auto finished = [&]() {
    {
      std::lock_guard<std::mutex> lock(m);
      if (stopRequested) return true;
    }
    return pred != nullptr && (*pred)();
  };

  std::vector<pollfd> pfds;
  std::vector<uint64_t> pollIds;
  std::vector<std::pair<Clock::time_point, uint64_t>> dueTimers;
  // Watch for work before sleeping only when the run has just begun or the
  // last pass handled something: work tends to come in answer to work, and
  // an idle loop goes straight to sleep.
  bool watchBeforeSleeping = true;
  do {
    if (finished()) break;

    // 1. What may run in this mode, and how long we may sleep.
    pfds.clear();
    pollIds.clear();
    Clock::time_point wakeAt = deadline;
    bool taskReady = false;
    {
      std::lock_guard<std::mutex> lock(m);
      for (const Posted& p : posted) {
        if (modeMatches(p.mode, mode)) {
          taskReady = true;
          break;
        }
      }
      for (const auto& [id, t] : timers) {
        if (modeMatches(t.mode, mode)) wakeAt = std::min(wakeAt, t.deadline);
      }
      if (wakeFd >= 0) pfds.push_back({wakeFd, POLLIN, 0});
      for (const auto& [id, s] : sources) {
        if (!modeMatches(s.mode, mode)) continue;
        short ev = 0;
        if (s.events & kReadable) ev |= POLLIN;
        if (s.events & kWritable) ev |= POLLOUT;
        pfds.push_back({s.fd, ev, 0});
        pollIds.push_back(id);
      }
    }
    Clock::time_point now = Clock::now();
    Nanos wait = taskReady || wakeAt <= now ? Nanos(0) : std::chrono::duration_cast<Nanos>(wakeAt - now);
    bool watched = wait > Nanos(0) && watchBeforeSleeping && wakeFd >= 0 &&
                   spinForWork(std::min<Nanos>(wait, detail::kSpinBeforeParking));
    if (watched) wait = Nanos(0);  // something came: no sleep
    bool passHandled = false;
    // Sleep in bounded slices: a predicate may turn true on another thread
    // without posting anything, and without an eventfd posts are polled for.
    Nanos cap = std::chrono::hours(1);
    if (pred != nullptr) cap = std::chrono::milliseconds(2);
    if (wakeFd < 0) cap = std::min(cap, Nanos(std::chrono::milliseconds(10)));
    wait = std::min(wait, cap);
    // With work ready there is nothing to wait for: the descriptors of this
    // mode are looked at only when the last look is kSourceLookInterval old,
    // so that a loop kept busy by tasks makes no system call per pass and a
    // ready descriptor still waits no longer than that. A loop about to wait
    // always looks. A wake-up written meanwhile stays in the eventfd until
    // the next wait.
    // During the other work's turn every pass looks: the turn ends at the
    // first pass that finds nothing ready.
    const bool sourcesToPoll = pfds.size() > (wakeFd >= 0 ? 1u : 0u) &&
                               (wait.count() > 0 || otherTurn || now - lastSourceLook >= kSourceLookInterval);
    int n = 0;
    if (wait.count() > 0 || sourcesToPoll) {
      if (sourcesToPoll) lastSourceLook = now;
      timespec ts{static_cast<time_t>(wait.count() / 1000000000LL), static_cast<long>(wait.count() % 1000000000LL)};
      n = ::ppoll(pfds.data(), pfds.size(), &ts, nullptr);
      if (n < 0 && errno != EINTR) systemLog("run loop: ppoll failed");
      drainWake();
    }

    // 2. Descriptor sources that are ready.
    if (n > 0) {
      size_t first = wakeFd >= 0 ? 1 : 0;
      for (size_t i = first; i < pfds.size(); ++i) {
        short re = pfds[i].revents;
        if (re == 0) continue;
        uint64_t id = pollIds[i - first];
        std::shared_ptr<std::function<void(unsigned)>> ready;
        unsigned events = 0;
        {
          std::lock_guard<std::mutex> lock(m);
          auto it = sources.find(id);
          if (it == sources.end()) continue;  // removed by an earlier callout
          if (re & POLLNVAL) {
            // Closed while registered: it can never become ready again.
            sources.erase(it);
            systemLog("run loop: dropped a source whose descriptor was closed");
            continue;
          }
          const unsigned want = it->second.events;
          if ((want & kReadable) && (re & (POLLIN | POLLHUP | POLLERR))) events |= kReadable;
          if ((want & kWritable) && (re & (POLLOUT | POLLERR))) events |= kWritable;
          if (events == 0 && (re & POLLHUP)) events = want;
          if (events == 0) continue;
          ready = it->second.ready;
        }
        handled = passHandled = true;
        (*ready)(events);
        if (finished()) return handled;
      }
    }

    // 3. Timers due now, earliest first; each fires at most once per pass.
    // Yielding timers wait while the other work has its turn.
    now = Clock::now();
    dueTimers.clear();
    bool otherHandled = passHandled;
    bool turnBegan = false;
    {
      std::lock_guard<std::mutex> lock(m);
      for (const auto& [id, t] : timers) {
        if (modeMatches(t.mode, mode) && t.deadline <= now && !(t.yielding && otherTurn))
          dueTimers.emplace_back(t.deadline, id);
      }
    }
    std::sort(dueTimers.begin(), dueTimers.end());
    for (const auto& [when, id] : dueTimers) {
      std::shared_ptr<std::function<void()>> fire;
      bool yielding;
      {
        std::lock_guard<std::mutex> lock(m);
        auto it = timers.find(id);
        if (it == timers.end() || it->second.deadline > now) continue;
        Timer& t = it->second;
        yielding = t.yielding;
        if (yielding && otherTurn) continue;  // the turn began at an earlier one
        if (t.interval.count() > 0) {
          // Next firing on the timer's own grid, skipping those missed.
          Clock::time_point next = saturatingAdd(t.deadline, t.interval);
          if (next <= now) {
            auto missed = (now - t.deadline) / t.interval;
            next = saturatingAdd(t.deadline, t.interval * (missed + 1));
          }
          t.deadline = next;
          fire = t.fire;
        } else {
          fire = std::move(t.fire);
          timers.erase(it);
        }
      }
      handled = passHandled = true;
      if (!yielding) {
        otherHandled = true;
        (*fire)();
      } else {
        Clock::time_point began = Clock::now();
        (*fire)();
        Clock::time_point ended = Clock::now();
        yieldingRan += ended - began;
        if (yieldingRan >= kYieldSlice) {
          yieldingRan = Nanos(0);
          otherTurn = turnBegan = true;
          otherTurnSince = ended;
        }
      }
      if (finished()) return handled;
    }

    // 4. Posted tasks, oldest first: only those queued before this pass, so a
    // task that posts again cannot keep the run from its deadline.
    size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      for (const Posted& p : posted) count += modeMatches(p.mode, mode) ? 1 : 0;
    }
    for (size_t i = 0; i < count; ++i) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(m);
        auto it = std::find_if(posted.begin(), posted.end(),
                               [&](const Posted& p) { return modeMatches(p.mode, mode); });
        if (it == posted.end()) break;
        task = std::move(it->task);
        posted.erase(it);
      }
      handled = passHandled = otherHandled = true;
      task();
      task = nullptr;  // captured objects go before the next check
      if (finished()) return handled;
    }
    // The other work's turn ends at a pass that found none of it ready, or
    // once it has lasted a slice.
    if (otherTurn && !turnBegan && (!otherHandled || Clock::now() - otherTurnSince >= kYieldSlice)) otherTurn = false;
    watchBeforeSleeping = passHandled;
  } while (Clock::now() < deadline);
  return handled;
}

namespace {

// Loops of threads that have ended. They are kept (empty) for the life of
// the process, so a reference that another thread still holds stays safe to
// post to; what is posted there is dropped.
void keepEndedLoop(RunLoop* loop) {
  static std::mutex* lock = new std::mutex();                   // leaked on purpose
  static std::vector<RunLoop*>* ended = new std::vector<RunLoop*>();  // leaked on purpose
  std::lock_guard<std::mutex> guard(*lock);
  ended->push_back(loop);
}

// Keeps a thread's own loop; when the thread ends the loop drops its work.
struct ThreadLoop {
  RunLoop* loop = nullptr;
  RunLoop::Impl* impl = nullptr;
  ~ThreadLoop() {
    if (impl == nullptr) return;
    impl->shutdown();
    keepEndedLoop(loop);
  }
};
thread_local ThreadLoop tThreadLoop;

}  // namespace

RunLoop::RunLoop() = default;
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
  // Leaked on purpose: worker threads may post to it during exit.
  static RunLoop* mainLoop = [] {
    RunLoop* loop = new RunLoop();
    loop->impl_ = std::make_unique<Impl>(true);
    return loop;
  }();
  return *mainLoop;
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  if (tThreadLoop.loop == nullptr) {
    RunLoop* loop = new RunLoop();  // never deleted, see keepEndedLoop
    loop->impl_ = std::make_unique<Impl>(false);
    tThreadLoop.impl = loop->impl_.get();
    tThreadLoop.loop = loop;
  }
  return *tThreadLoop.loop;
}

void RunLoop::setMainThread() {
  gMainThreadId.store(std::this_thread::get_id());
  gMainThreadSet.store(true);
}

bool RunLoop::isMainThread() {
  if (gMainThreadSet.load()) return gMainThreadId.load() == std::this_thread::get_id();
  return isInitialThread();
}

void RunLoop::post(Task task, std::string_view mode) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->dead) return;  // `task` is destroyed after the lock is released
  impl_->posted.push_back(Impl::Posted{impl_->modeIdLocked(mode), std::move(task)});
  impl_->wakeForTaskLocked();
}

void RunLoop::postAfter(uint64_t ms, Task task, std::string_view mode) {
  impl_->addTimer(msToNanos(ms), Nanos(0), std::move(task), mode);
}

RunLoop::TimerId RunLoop::addTimer(uint64_t firstMs, uint64_t intervalMs, std::function<void()> fire,
                                   std::string_view mode) {
  return impl_->addTimer(msToNanos(firstMs), msToNanos(intervalMs), std::move(fire), mode);
}

RunLoop::TimerId RunLoop::addYieldingTimer(uint64_t firstMs, uint64_t intervalMs, std::function<void()> fire,
                                           std::string_view mode) {
  return impl_->addTimer(msToNanos(firstMs), msToNanos(intervalMs), std::move(fire), mode, true);
}

void RunLoop::cancelTimer(TimerId id) {
  std::shared_ptr<std::function<void()>> dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(impl_->m);
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  dropped = std::move(it->second.fire);
  impl_->timers.erase(it);
}

RunLoop::SourceId RunLoop::addFdSource(int fd, unsigned events, std::function<void(unsigned)> ready,
                                       std::string_view mode) {
  auto fn = std::make_shared<std::function<void(unsigned)>>(std::move(ready));
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->dead || fd < 0) return 0;
  uint64_t id = impl_->nextId++;
  impl_->sources.emplace(id, Impl::Source{fd, events & (kReadable | kWritable), std::move(fn),
                                          impl_->modeIdLocked(mode)});
  impl_->wakeLocked();
  return id;
}

void RunLoop::removeFdSource(SourceId id) {
  std::shared_ptr<std::function<void(unsigned)>> dropped;
  std::lock_guard<std::mutex> lock(impl_->m);
  auto it = impl_->sources.find(id);
  if (it == impl_->sources.end()) return;
  dropped = std::move(it->second.ready);
  impl_->sources.erase(it);
  impl_->wakeLocked();
}

bool RunLoop::runMode(std::string_view mode, std::chrono::steady_clock::time_point deadline) {
  return impl_->run(mode, deadline, nullptr);
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, uint64_t timeoutMs) {
  if (predicate()) return true;
  impl_->run(kDefaultMode, deadlineAfterMs(timeoutMs), &predicate);
  return predicate();
}

void RunLoop::runFor(uint64_t ms) { impl_->run(kDefaultMode, deadlineAfterMs(ms), nullptr); }

void RunLoop::run() { impl_->run(kDefaultMode, Clock::time_point::max(), nullptr); }

void RunLoop::stop() {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->runStack.empty()) return;
  impl_->stopRequested = true;
  impl_->wakeLocked();
}

std::vector<std::string> RunLoop::allModes() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return std::vector<std::string>(impl_->modeNames.begin() + 1, impl_->modeNames.end());
}

std::string RunLoop::currentMode() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->runStack.empty()) return {};
  return impl_->modeNames[impl_->runStack.back()];
}

}  // namespace dispatch
