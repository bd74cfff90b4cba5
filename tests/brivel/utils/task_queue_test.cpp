/*
 * Tests HYTaskQueue, which runs tasks on a back dispatch queue and on a fore queue, with delayed
 * forms of both. Fore work only runs when the main run loop turns, so each test drives the loop
 * through pumpUntil until its condition holds. The shared instance is one object for every caller,
 * while each constructed queue gets its own back queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "brivel/utils/HYTaskQueue.h"

namespace {

// Turns the main run loop until done answers true or timeoutMs passes, and answers false on
// timeout so that a test can assert on it.
bool pumpUntil(const std::function<bool()>& done, uint64_t timeoutMs = 30000) {
  return dispatch::RunLoop::main().runUntil(done, timeoutMs);
}

TEST(TaskQueue, SharedInstance) {
  auto shared = HYTaskQueue::sharedInstance();
  ASSERT_TRUE(shared);
  // The shared instance's back queue is serial and carries the default label, and its fore queue
  // is the main queue.
  EXPECT_EQ(shared->backQueue()->label(), "com.tamlor.taskQueue");
  EXPECT_EQ(shared->backQueue()->kind(), dispatch::Queue::Kind::Serial);
  EXPECT_EQ(shared->foreQueue(), dispatch::Queue::main());

  // Concurrent first calls still make one runner.
  std::vector<rt::Ref<HYTaskQueue>> seen(8);
  std::vector<std::thread> threads;
  // Eight threads ask at once, and each must get the same object as the one fetched above.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = HYTaskQueue::sharedInstance(); });
  for (auto& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s, shared);
}

TEST(TaskQueue, Labels) {
  // A missing or empty name falls back to the default label, an ASCII name is kept as given, and a
  // name with non-ASCII characters gives an empty label.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "com.tamlor.taskQueue"},
      {"", "com.tamlor.taskQueue"},
      {"com.example.work", "com.example.work"},
      {"队列", ""},
      {"caf\xC3\xA9", ""},
  };
  for (const auto& [name, label] : cases) {
    auto queue = std::make_shared<HYTaskQueue>(name);
    EXPECT_EQ(queue->backQueue()->label(), label) << name.value_or("<none>");
    EXPECT_EQ(queue->backQueue()->kind(), dispatch::Queue::Kind::Serial);
  }
  auto concurrent = std::make_shared<HYTaskQueue>("c", HYTaskQueue::Attributes::Concurrent);
  EXPECT_EQ(concurrent->backQueue()->kind(), dispatch::Queue::Kind::Concurrent);
  // A queue made with no arguments gets the default label too.
  EXPECT_EQ(std::make_shared<HYTaskQueue>()->backQueue()->label(), "com.tamlor.taskQueue");
}

TEST(TaskQueue, BackgroundRunsInOrderOneAtATime) {
  auto queue = std::make_shared<HYTaskQueue>("order");
  constexpr int kTasks = 200;
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> running{0}, maxRunning{0}, done{0};
  std::atomic<bool> onBackQueue{true};
  for (int i = 0; i < kTasks; ++i) {
    // Each task raises the running count and lifts maxRunning to it by compare-exchange, so any
    // overlap between two tasks would leave maxRunning above 1.
    queue->background([&, i] {
      int now = ++running;
      int seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      if (!queue->backQueue()->isCurrent()) onBackQueue = false;
      // Every sixteenth task sleeps to widen the window in which a second task could start
      // alongside it.
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      --running;
      ++done;
    });
  }
  ASSERT_TRUE(pumpUntil([&] { return done.load() == kTasks; }));
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_TRUE(onBackQueue.load());
  // The recorded order must be the posting order exactly.
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

TEST(TaskQueue, ForegroundFromTheMainThreadRunsLaterInOrder) {
  auto queue = HYTaskQueue::sharedInstance();
  std::vector<int> order;
  // Posted from the main thread, the tasks run only on a later turn of the loop, and the
  // zero-delay task still runs after the plain task posted after it.
  queue->foreground([&] { order.push_back(1); });
  queue->foregroundWithDelay(0, [&] { order.push_back(3); });
  queue->foreground([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());  // never inline
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
  EXPECT_THAT(order, testing::ElementsAre(1, 2, 3));
}

TEST(TaskQueue, ForegroundFromABackgroundTaskRunsOnTheMainThread) {
  auto queue = HYTaskQueue::sharedInstance();
  std::atomic<bool> ran{false}, onMain{false};
  // A fore task posted from inside a back task must land on the main thread.
  queue->background([&] {
    queue->foreground([&] {
      onMain = dispatch::RunLoop::isMainThread();
      ran = true;
    });
  });
  ASSERT_TRUE(pumpUntil([&] { return ran.load(); }));
  EXPECT_TRUE(onMain.load());
}

TEST(TaskQueue, Delays) {
  auto queue = std::make_shared<HYTaskQueue>("delays");
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::atomic<int64_t> foreMs{-1}, backMs{-1};
  std::atomic<bool> backOnQueue{false};
  auto elapsed = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  queue->foregroundWithDelay(150, [&] { foreMs = elapsed(); });
  queue->backgroundWithDelay(100, [&] {
    backOnQueue = queue->backQueue()->isCurrent();
    backMs = elapsed();
  });
  // A delay too large to express in nanoseconds waits instead of running now.
  auto farRan = std::make_shared<std::atomic<bool>>(false);
  // The flag is held by shared pointer and captured by value, so the task, if it ever ran after
  // the test returned, would write to live memory.
  queue->foregroundWithDelay(UINT64_MAX / 1000, [farRan] { *farRan = true; });
  ASSERT_TRUE(pumpUntil([&] { return foreMs.load() >= 0 && backMs.load() >= 0; }));
  // Delays are lower bounds: each task runs no sooner than asked, and the delayed back task runs
  // on the back queue.
  EXPECT_GE(foreMs.load(), 150);
  EXPECT_GE(backMs.load(), 100);
  EXPECT_TRUE(backOnQueue.load());
  EXPECT_FALSE(farRan->load());
}

TEST(TaskQueue, EmptyTaskIsIgnored) {
  auto queue = std::make_shared<HYTaskQueue>("empty");
  // Null tasks are dropped without disturbing the queue; the later real task still runs.
  queue->background(nullptr);
  queue->foreground(nullptr);
  queue->backgroundWithDelay(1, nullptr);
  std::atomic<bool> ran{false};
  queue->background([&] { ran = true; });
  EXPECT_TRUE(pumpUntil([&] { return ran.load(); }));
}

}  // namespace
