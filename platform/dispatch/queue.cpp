// Dispatch queues.
//
// Serial and concurrent private queues and the global queues all run on one
// process-wide thread pool; the main queue runs on the main run loop. Delayed
// tasks wait on one timer thread. The pool, the timer thread and the shared
// queues are created on first use and leaked on purpose, so a worker never
// meets a destroyed static of ours while the process exits; the libraries'
// statics are torn down by the exit handlers all the same, so a program ends
// the pool's work before it returns from main (endQueueWorkForExit).

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/spin.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>

namespace dispatch {

// The behaviour behind a Queue; one subclass per kind.
struct Queue::Impl {
  virtual ~Impl() = default;
  virtual void async(Task task) = 0;
  virtual void sync(Task task) = 0;
  virtual bool isCurrent() const;
};

namespace {

// Queues whose tasks the calling thread is running, innermost last.
thread_local std::vector<const Queue::Impl*> tRunning;
// Set on the pool's own threads.
thread_local bool tPoolThread = false;

struct RunningScope {
  explicit RunningScope(const Queue::Impl* q) { tRunning.push_back(q); }
  ~RunningScope() { tRunning.pop_back(); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

[[noreturn]] void deadlock(const char* what) {
  systemLog(std::string("dispatch: ") + what + " would wait for itself; aborting");
  std::abort();
}

// Worker threads shared by every queue but the main one. Higher priorities
// are taken first; threads are started as work arrives, up to the bound, and
// then live until the process ends. A worker that runs out of work watches
// for more for a moment before it sleeps (at most two at a time), and work
// that a watching worker will take wakes nobody. Once the process ends the
// pool's work, no task starts: what is queued then stays queued.
class Pool {
 public:
  static Pool& shared() {
    static Pool* pool = new Pool();  // leaked on purpose
    return *pool;
  }

  void submit(Priority priority, Task task) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(m_);
      queues_[static_cast<size_t>(priority)].push_back(std::move(task));
      ++queued_;
      queuedHint_.store(queued_, std::memory_order_release);
      if (!ended_ && queued_ > idle_ + spinning_ && threads_ < maxThreads_) {
        try {
          std::thread([this] { work(); }).detach();
          ++threads_;
        } catch (const std::system_error&) {
          // No new thread now: the running ones take the work.
          if (threads_ == 0) systemLog("dispatch: cannot start a worker thread");
        }
      }
      // Each watching worker takes one task without being woken.
      wake = queued_ > spinning_;
    }
    // After the unlock, so the woken worker does not wake only to wait for
    // the mutex this thread still holds.
    if (wake) cv_.notify_one();
  }

  // No task starts from now on; waits up to `bound` for the running ones to
  // end (but the caller's own, on a pool thread). Answers whether they did.
  bool end(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_);
    ended_ = true;
    endedHint_.store(true, std::memory_order_release);
    const unsigned own = tPoolThread ? 1 : 0;
    return taskEnded_.wait_for(lock, bound, [&] { return running_ <= own; });
  }
  // Whether end() has been called; a serial queue's drainer asks before
  // each of its tasks.
  bool ended() const { return endedHint_.load(std::memory_order_acquire); }

 private:
  static constexpr unsigned kMaxSpinning = 2;

  Pool() : maxThreads_(std::max(4u, std::thread::hardware_concurrency())) {}

  void work() {
    tPoolThread = true;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (queued_ == 0 && spinning_ < kMaxSpinning && !ended_) {
        ++spinning_;
        lock.unlock();
        detail::spinUntil([this] { return queuedHint_.load(std::memory_order_acquire) > 0; },
                          detail::kSpinBeforeParking);
        lock.lock();
        --spinning_;  // a task counted on this worker is still in the queue: taken below
      }
      if (queued_ == 0 || ended_) {
        // Once the work has ended, the thread sleeps until the process ends.
        ++idle_;
        cv_.wait(lock, [this] { return queued_ > 0 && !ended_; });
        --idle_;
      }
      Task task;
      for (auto& q : queues_) {
        if (!q.empty()) {
          task = std::move(q.front());
          q.pop_front();
          break;
        }
      }
      --queued_;
      queuedHint_.store(queued_, std::memory_order_release);
      ++running_;
      lock.unlock();
      // Not caught: an exception ends the process through std::terminate.
      task();
      task = nullptr;
      lock.lock();
      --running_;
      if (ended_) taskEnded_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::array<std::deque<Task>, 4> queues_;  // by Priority
  size_t queued_ = 0;
  std::atomic<size_t> queuedHint_{0};  // queued_, for watching workers to read without the mutex
  unsigned idle_ = 0;                  // workers asleep
  unsigned spinning_ = 0;              // workers watching
  unsigned threads_ = 0;
  const unsigned maxThreads_;
  unsigned running_ = 0;  // tasks under way
  bool ended_ = false;    // endQueueWorkForExit: no task starts
  std::atomic<bool> endedHint_{false};  // ended_, readable without the mutex
  std::condition_variable taskEnded_;
};

// One thread that hands delayed tasks to their queue when they fall due.
class DelayTimer {
 public:
  static DelayTimer& shared() {
    static DelayTimer* timer = new DelayTimer();  // leaked on purpose
    return *timer;
  }

  void add(std::chrono::steady_clock::time_point when, std::shared_ptr<Queue::Impl> queue, Task task) {
    std::lock_guard<std::mutex> lock(m_);
    if (!started_) {
      std::thread([this] { work(); }).detach();
      started_ = true;
    }
    pending_.emplace(std::make_pair(when, seq_++), Entry{std::move(queue), std::move(task)});
    cv_.notify_one();
  }

 private:
  struct Entry {
    std::shared_ptr<Queue::Impl> queue;
    Task task;
  };

  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      auto first = pending_.begin();
      if (first->first.first > now) {
        // Bounded waits, so a clamped far deadline never reaches the clock.
        cv_.wait_until(lock, std::min(first->first.first, now + std::chrono::hours(1)));
        continue;
      }
      Entry entry = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      entry.queue->async(std::move(entry.task));
      entry = Entry{};
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  // Ordered by deadline, then by the order of the calls.
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, Entry> pending_;
  uint64_t seq_ = 0;
  bool started_ = false;
};

class MainImpl : public Queue::Impl {
 public:
  void async(Task task) override {
    RunLoop::main().post([this, task = std::move(task)] {
      RunningScope scope(this);
      task();
    });
  }

  void sync(Task task) override {
    if (RunLoop::isMainThread()) deadlock("sync on the main queue from the main thread");
    struct State {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    // Signals the waiter when the posted closure is destroyed: after the task
    // ran, or when it threw, or when it was dropped without running.
    struct Done {
      explicit Done(std::shared_ptr<State> s) : state(std::move(s)) {}
      Done(const Done&) = delete;
      Done& operator=(const Done&) = delete;
      std::shared_ptr<State> state;
      ~Done() {
        std::lock_guard<std::mutex> lock(state->m);
        state->done = true;
        state->cv.notify_all();
      }
    };
    auto state = std::make_shared<State>();
    auto done = std::make_shared<Done>(state);
    RunLoop::main().post([this, &task, done = std::move(done)] {
      RunningScope scope(this);
      task();
    });
    std::unique_lock<std::mutex> lock(state->m);
    state->cv.wait(lock, [&] { return state->done; });
  }

  bool isCurrent() const override { return RunLoop::isMainThread(); }
};

// Tasks run one at a time, in order. A drainer job on the pool runs them;
// sync runs its task on the calling thread once the queue comes to it, and
// the drainer hands the queue over instead of blocking a pool thread.
class SerialImpl : public Queue::Impl, public std::enable_shared_from_this<SerialImpl> {
 public:
  void async(Task task) override {
    std::lock_guard<std::mutex> lock(m_);
    items_.push_back(Item{std::move(task), nullptr});
    if (!owned_) {
      owned_ = true;
      scheduleDrain();
    }
  }

  void sync(Task task) override {
    if (isCurrent()) deadlock("sync on the serial queue that runs the caller");
    {
      std::unique_lock<std::mutex> lock(m_);
      if (owned_ || !items_.empty()) {
        bool turn = false;
        items_.push_back(Item{nullptr, &turn});
        cv_.wait(lock, [&] { return turn; });
      } else {
        owned_ = true;
      }
    }
    // The queue is ours until `release` runs, even when the task throws.
    struct Release {
      SerialImpl* self;
      ~Release() { self->release(); }
    } release{this};
    RunningScope scope(this);
    task();
  }

 private:
  struct Item {
    Task task;
    bool* syncTurn;  // set for a waiting sync call
  };

  void scheduleDrain() {
    Pool::shared().submit(Priority::Default, [self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(m_);
        // The process is ending: the queue keeps its tasks and stays owned.
        if (Pool::shared().ended()) return;
        if (items_.empty()) {
          owned_ = false;
          return;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        if (item.syncTurn != nullptr) {
          *item.syncTurn = true;  // the waiting caller now owns the queue
          cv_.notify_all();
          return;
        }
        task = std::move(item.task);
      }
      RunningScope scope(this);
      task();
    }
  }

  void release() {
    std::lock_guard<std::mutex> lock(m_);
    if (items_.empty()) {
      owned_ = false;
    } else {
      scheduleDrain();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool owned_ = false;  // a drainer or a sync caller is running the queue
};

// Concurrent private and global queues: every task goes straight to the pool.
// A private queue lives as long as any of its tasks is pending.
class ConcurrentImpl : public Queue::Impl, public std::enable_shared_from_this<ConcurrentImpl> {
 public:
  explicit ConcurrentImpl(Priority priority) : priority_(priority) {}

  void async(Task task) override {
    Pool::shared().submit(priority_, [self = shared_from_this(), task = std::move(task)] {
      RunningScope scope(self.get());
      task();
    });
  }

  void sync(Task task) override {
    RunningScope scope(this);
    task();
  }

 private:
  Priority priority_;
};

struct QueueMaker : Queue {
  QueueMaker(Kind kind, std::string label) : Queue(kind, std::move(label)) {}
};

}  // namespace

bool Queue::Impl::isCurrent() const {
  return std::find(tRunning.begin(), tRunning.end(), this) != tRunning.end();
}

Queue::Queue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {
  switch (kind) {
    case Kind::Main:
      impl_ = std::make_shared<MainImpl>();
      break;
    case Kind::Serial:
      impl_ = std::make_shared<SerialImpl>();
      break;
    case Kind::Concurrent:
    case Kind::Global:
      impl_ = std::make_shared<ConcurrentImpl>(Priority::Default);
      break;
  }
}

Queue::~Queue() = default;

std::shared_ptr<Queue> Queue::createSerial(std::string label) {
  return std::make_shared<QueueMaker>(Kind::Serial, std::move(label));
}

std::shared_ptr<Queue> Queue::createConcurrent(std::string label) {
  return std::make_shared<QueueMaker>(Kind::Concurrent, std::move(label));
}

std::shared_ptr<Queue> Queue::main() {
  // Leaked on purpose, like every process-wide queue.
  static auto* queue = new std::shared_ptr<Queue>(std::make_shared<QueueMaker>(Kind::Main, "com.apple.main-thread"));
  return *queue;
}

std::shared_ptr<Queue> Queue::global(Priority priority) {
  static auto* queues = [] {
    const std::pair<Priority, const char*> kinds[] = {
        {Priority::High, "com.apple.root.high-priority"},
        {Priority::Default, "com.apple.root.default-priority"},
        {Priority::Low, "com.apple.root.low-priority"},
        {Priority::Background, "com.apple.root.background-priority"},
    };
    auto* made = new std::array<std::shared_ptr<Queue>, 4>();  // leaked on purpose
    for (const auto& [p, label] : kinds) {
      auto q = std::make_shared<QueueMaker>(Kind::Global, label);
      q->impl_ = std::make_shared<ConcurrentImpl>(p);
      (*made)[static_cast<size_t>(p)] = q;
    }
    return made;
  }();
  return (*queues)[static_cast<size_t>(priority)];
}

void Queue::async(Task task) { impl_->async(std::move(task)); }

void Queue::asyncAfter(uint64_t ms, Task task) {
  if (kind_ == Kind::Main) {
    RunLoop::main().postAfter(ms, [impl = impl_, task = std::move(task)]() mutable {
      impl->async(std::move(task));
    });
    return;
  }
  DelayTimer::shared().add(deadlineAfterMs(ms), impl_, std::move(task));
}

void Queue::sync(Task task) { impl_->sync(std::move(task)); }

bool endQueueWorkForExit(std::chrono::milliseconds bound) { return Pool::shared().end(bound); }

bool Queue::isCurrent() const { return impl_->isCurrent(); }

}  // namespace dispatch
