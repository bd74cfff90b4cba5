#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"

namespace dispatch {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::ElementsAre;

constexpr uint64_t kBound = 30000;  // ms; a generous bound, never a sleep

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::setMainThread(); }
  // Pumps the main run loop until `pred` holds or the bound passes.
  static bool pumpUntil(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, kBound); }
};

// Lets `n` tasks meet: each arrives and waits (bounded) until all have.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : n_(n) {}
  bool arriveAndWait() {
    std::unique_lock<std::mutex> lock(m_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, milliseconds(kBound), [&] { return arrived_ >= n_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_;
  int arrived_ = 0;
};

TEST_F(QueueTest, SerialQueueRunsInOrderWithoutOverlap) {
  auto q = Queue::createSerial("com.example.serial");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;  // touched by the queue's tasks only, one at a time
  std::atomic<int> done{0};
  constexpr int kTasks = 300;
  for (int i = 0; i < kTasks; ++i) {
    q->async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      std::this_thread::yield();  // widen the window an overlap would need
      inside.fetch_sub(1);
      ++done;
    });
  }
  ASSERT_TRUE(pumpUntil([&] { return done == kTasks; }));
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(QueueTest, SyncWaitsForEarlierTasksAndRunsOnTheCaller) {
  auto q = Queue::createSerial("s");
  std::vector<std::string> log;
  std::atomic<bool> release{false};
  q->async([&] {
    // Held until sync has most likely been queued behind it.
    while (!release) std::this_thread::yield();
    log.push_back("first");
  });
  q->async([&] { log.push_back("second"); });
  std::thread::id ranOn;
  bool current = false;
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(10));
    release = true;
  });
  q->sync([&] {
    log.push_back("sync");
    ranOn = std::this_thread::get_id();
    current = q->isCurrent();
  });
  releaser.join();
  EXPECT_THAT(log, ElementsAre("first", "second", "sync"));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(current);
  EXPECT_FALSE(q->isCurrent());

  // Work queued after sync still runs, and in order.
  std::atomic<bool> after{false};
  q->async([&] { after = true; });
  EXPECT_TRUE(pumpUntil([&] { return after.load(); }));
}

TEST_F(QueueTest, SyncFromManyThreadsStaysSerial) {
  auto q = Queue::createSerial("s");
  int counter = 0;  // guarded by the queue alone
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (i % 2) {
          q->sync([&] { ++counter; });
        } else {
          q->async([&] { ++counter; });
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  int seen = 0;
  q->sync([&] { seen = counter; });
  EXPECT_EQ(seen, 6 * 200);
}

TEST_F(QueueTest, ConcurrentQueuesRunTasksAtTheSameTime) {
  struct Case {
    const char* name;
    std::shared_ptr<Queue> queue;
    int width;
  };
  const Case cases[] = {
      {"global default", Queue::global(Priority::Default), 4},
      {"global high", Queue::global(Priority::High), 4},
      {"private concurrent", Queue::createConcurrent("c"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rendezvous meet(c.width);
    std::atomic<int> met{0}, finished{0};
    for (int i = 0; i < c.width; ++i) {
      c.queue->async([&] {
        if (meet.arriveAndWait()) ++met;
        ++finished;
      });
    }
    ASSERT_TRUE(pumpUntil([&] { return finished == c.width; }));
    EXPECT_EQ(met, c.width) << "tasks did not all run at once";
  }
}

TEST_F(QueueTest, ThousandTasksFromManyThreadsEachRunOnce) {
  constexpr int kThreads = 8, kEach = 125, kTotal = kThreads * kEach;
  std::vector<std::atomic<int>> runs(kTotal);
  std::atomic<int> done{0};
  auto queue = Queue::global();
  auto serial = Queue::createSerial("many");
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        int index = t * kEach + i;
        (index % 2 ? serial : queue)->async([&, index] {
          runs[index].fetch_add(1);
          ++done;
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(pumpUntil([&] { return done == kTotal; }));
  RunLoop::main().runFor(5);
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

// A worker that runs out of work watches for more for a moment before it
// sleeps, and work it will take wakes nobody. Work that arrives while it
// watches, or just as it stops watching, must still run.
TEST_F(QueueTest, TasksRacingAWorkersWatchBeforeSleepingAllRun) {
  auto serial = Queue::createSerial("race");
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    serial->async([&] { ++ran; });  // a worker runs this and then watches
    const auto at = steady_clock::now() + std::chrono::microseconds(i % 100);
    while (steady_clock::now() < at) {
    }
    serial->async([&] { ++ran; });
    ASSERT_TRUE(pumpUntil([&] { return ran.load() == 2 * (i + 1); })) << "task " << i << " did not run";
  }
}

// Delayed tasks wait at least their delay and each queue runs its delayed
// tasks in deadline order, whatever the order of the calls. Tasks of
// different queues run on different threads, so their order among each
// other is up to the scheduler (a busy machine may run a worker's task well
// after the main loop's later one); the order is checked per queue.
TEST_F(QueueTest, AsyncAfterWaitsAtLeastTheDelayAndKeepsDeadlineOrder) {
  auto serial = Queue::createSerial("later");
  std::mutex m;
  // Each task's deadline, taken as it is asked for: a busy machine may
  // leave time between two calls, which moves the later call's deadline.
  std::map<std::string, std::map<int, steady_clock::time_point>> deadlines;  // by queue, by delay
  std::map<std::string, std::vector<std::pair<int, steady_clock::time_point>>> fired;  // by queue
  auto record = [&](const std::string& queue, int delay) {
    std::lock_guard<std::mutex> lock(m);
    fired[queue].emplace_back(delay, steady_clock::now());
  };
  auto asked = [&](const std::string& queue, int delay) {
    std::lock_guard<std::mutex> lock(m);
    deadlines[queue][delay] = steady_clock::now() + milliseconds(delay);
  };
  for (int delay : {60, 20, 40}) {
    asked("serial", delay);
    serial->asyncAfter(delay, [&, delay] { record("serial", delay); });
  }
  for (int delay : {30, 10}) {
    asked("main", delay);
    Queue::main()->asyncAfter(delay, [&, delay] {
      EXPECT_TRUE(RunLoop::isMainThread());
      record("main", delay);
    });
  }
  asked("global", 0);
  Queue::global()->asyncAfter(0, [&] { record("global", 0); });
  serial->asyncAfter(~uint64_t{0}, [&] { record("never", 0); });  // clamped, not wrapped to "now"
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return fired["serial"].size() == 3 && fired["main"].size() == 2 && fired["global"].size() == 1;
  }));
  std::lock_guard<std::mutex> lock(m);
  for (const char* queue : {"serial", "main", "global"}) {
    // In the order of their deadlines (two that lie within a millisecond of
    // each other may come either way: the queue took its own a moment later).
    for (size_t i = 1; i < fired[queue].size(); ++i)
      EXPECT_LE(deadlines[queue][fired[queue][i - 1].first],
                deadlines[queue][fired[queue][i].first] + milliseconds(1))
          << queue << ": " << fired[queue][i - 1].first << " before " << fired[queue][i].first;
    for (const auto& [delay, at] : fired[queue]) EXPECT_GE(at, deadlines[queue][delay]) << queue << " " << delay;
  }
  EXPECT_TRUE(fired["never"].empty());
}

TEST_F(QueueTest, MainQueueSyncFromWorkerRunsOnMainLoop) {
  std::atomic<bool> returned{false};
  bool onMain = false, current = false;
  std::thread worker([&] {
    Queue::main()->sync([&] {
      onMain = RunLoop::isMainThread();
      current = Queue::main()->isCurrent();
    });
    returned = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(current);
}

TEST_F(QueueTest, PrivateQueueOutlivesItsLastHandleWhileTasksArePending) {
  std::atomic<int> ran{0};
  std::weak_ptr<Queue> watch;
  {
    auto q = Queue::createSerial("short-lived");
    auto c = Queue::createConcurrent("short-lived-c");
    watch = q;
    for (int i = 0; i < 20; ++i) {
      q->async([&] { ++ran; });
      c->async([&] { ++ran; });
    }
    q->asyncAfter(10, [&] { ++ran; });
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(pumpUntil([&] { return ran == 41; }));
}

TEST_F(QueueTest, IdentityOfQueues) {
  EXPECT_EQ(Queue::main(), Queue::main());
  EXPECT_EQ(Queue::main()->kind(), Queue::Kind::Main);
  EXPECT_TRUE(Queue::main()->isCurrent()) << "the main thread counts as the main queue";
  std::set<Queue*> globals;
  for (Priority p : {Priority::High, Priority::Default, Priority::Low, Priority::Background}) {
    EXPECT_EQ(Queue::global(p), Queue::global(p));
    EXPECT_EQ(Queue::global(p)->kind(), Queue::Kind::Global);
    globals.insert(Queue::global(p).get());
  }
  EXPECT_EQ(globals.size(), 4u);
  EXPECT_EQ(Queue::global(), Queue::global(Priority::Default));

  for (const std::string label : {"", "com.tamlor.taskQueue", "队列 with spaces"}) {
    EXPECT_EQ(Queue::createSerial(label)->label(), label);
    EXPECT_EQ(Queue::createConcurrent(label)->label(), label);
  }
  EXPECT_EQ(Queue::createSerial("x")->kind(), Queue::Kind::Serial);
  EXPECT_EQ(Queue::createConcurrent("x")->kind(), Queue::Kind::Concurrent);
}

TEST_F(QueueTest, IsCurrentOnlyInsideTheQueuesOwnTasks) {
  auto a = Queue::createSerial("a");
  auto b = Queue::createSerial("b");
  auto c = Queue::createConcurrent("c");
  std::atomic<bool> done{false};
  std::vector<bool> seen;  // written by a's task only
  a->async([&] {
    seen.push_back(a->isCurrent());
    seen.push_back(b->isCurrent());
    seen.push_back(Queue::main()->isCurrent());
    b->sync([&] {
      seen.push_back(a->isCurrent());  // still inside a's task
      seen.push_back(b->isCurrent());
    });
    c->sync([&] { seen.push_back(c->isCurrent()); });
    seen.push_back(c->isCurrent());
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  EXPECT_THAT(seen, ElementsAre(true, false, false, true, true, true, false));
}

TEST(OnceTest, ConcurrentFirstCallsRunTheInitialiserOnce) {
  OnceFlag flag;
  std::atomic<int> calls{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      once(flag, [&] {
        std::this_thread::sleep_for(milliseconds(5));  // keep the others waiting
        ++calls;
      });
      EXPECT_EQ(calls.load(), 1) << "once must not return before the initialiser has finished";
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  once(flag, [&] { ++calls; });
  EXPECT_EQ(calls.load(), 1);
}

TEST(LogTest, EachCallIsOneWholePrefixedLine) {
  ::testing::internal::CaptureStderr();
  generalLog("Stack is empty; cannot print");
  systemLog("already ends\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) generalLog("thread " + std::to_string(t) + " line " + std::string(200, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = err.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    lines.push_back(err.substr(pos, nl - pos));
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[general] Stack is empty; cannot print");
  EXPECT_EQ(lines[1], "[system] already ends");
  const ::testing::Matcher<std::string> whole =
      ::testing::MatchesRegex("\\[general\\] thread [0-3] line x{200}");
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_THAT(lines[i], whole);
  EXPECT_EQ(lines.size(), 2u + 4 * 50);
}

using QueueDeathTest = QueueTest;

TEST_F(QueueDeathTest, FailuresThatMustEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* message;
  };
  const Case cases[] = {
      {"throw on a queue thread",
       [] {
         Queue::global()->async([] { throw std::runtime_error("escaped"); });
         std::this_thread::sleep_for(std::chrono::seconds(60));  // ended long before
       },
       "escaped"},
      {"sync on the serial queue running the caller",
       [] {
         auto q = Queue::createSerial("self");
         q->sync([&] { q->sync([] {}); });
       },
       "would wait for itself"},
      {"sync on the main queue from the main thread",
       [] {
         RunLoop::setMainThread();
         Queue::main()->sync([] {});
       },
       "would wait for itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.act(), c.message);
  }
}


// Ending the pool's work as a program ends: each case runs in a process of
// its own, since no queue task runs there afterwards.
class QueueWorkEndTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Waits (bounded) until `flag` is set.
bool waitFor(const std::atomic<bool>& flag) {
  auto deadline = steady_clock::now() + milliseconds(kBound);
  while (!flag.load()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// The exit's shape: a static object, destroyed by the exit handlers, is in
// use by a task still running as main returns (an API answer parsed as the
// JSON library's objects went). Its base waits for that task, so without the
// wait at main's end the task would call into the half-destroyed object:
// "pure virtual method called".
struct Shared {
  virtual int value() const = 0;
  virtual ~Shared();
};
std::atomic<bool> gTaskEnded{false};
Shared::~Shared() { waitFor(gTaskEnded); }
struct Answering final : Shared {
  int value() const override { return 7; }
};
const Shared& sharedObject() {
  static const Answering object;  // destroyed at exit, as a library's are
  return object;
}

// Main's end, as a program does it: the task is released a moment after
// main has begun to end. Exits 0 when the task ended first.
[[noreturn]] void endWithATaskUnderWay() {
  (void)sharedObject();
  static std::atomic<bool> started{false};
  static std::atomic<bool> release{false};
  Queue::global()->async([] {
    started = true;
    waitFor(release);
    if (sharedObject().value() == 7) gTaskEnded = true;
  });
  if (!waitFor(started)) std::_Exit(3);
  std::thread([] {
    std::this_thread::sleep_for(milliseconds(100));
    release = true;
  }).detach();
  bool ended = endQueueWorkForExit(milliseconds(kBound));
  std::exit(ended && gTaskEnded ? 0 : 4);
}

TEST_F(QueueWorkEndTest, ATaskUnderWayAtExitEndsBeforeTheExitHandlersRun) {
  EXPECT_EXIT(endWithATaskUnderWay(), ::testing::ExitedWithCode(0), "");
}

// Ended from a task of a serial queue: the call does not wait for its
// caller, the task queued behind it does not start, nor does any task queued
// afterwards. Exits 0 when none ran.
[[noreturn]] void queueAfterTheEnd() {
  static std::atomic<bool> ended{false};
  static std::atomic<bool> ran{false};
  auto serial = Queue::createSerial("com.example.ending");
  serial->async([] { ended = endQueueWorkForExit(milliseconds(kBound)); });
  serial->async([] { ran = true; });
  if (!waitFor(ended)) std::_Exit(3);
  Queue::global()->async([] { ran = true; });
  Queue::global(Priority::High)->async([] { ran = true; });
  Queue::createConcurrent("com.example.later")->async([] { ran = true; });
  serial->asyncAfter(1, [] { ran = true; });
  std::this_thread::sleep_for(milliseconds(200));  // time for a wrong start
  std::_Exit(ran ? 5 : 0);
}

TEST_F(QueueWorkEndTest, NoTaskStartsOnceTheWorkHasEnded) {
  EXPECT_EXIT(queueAfterTheEnd(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dispatch
