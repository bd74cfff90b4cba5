#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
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

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::setMainThread(); }
  RunLoop& loop() { return RunLoop::main(); }
};

// A pipe whose ends are closed at the end of the test.
struct Pipe {
  int rd = -1, wr = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    rd = fds[0];
    wr = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (rd >= 0) ::close(rd);
    rd = -1;
  }
  void closeWrite() {
    if (wr >= 0) ::close(wr);
    wr = -1;
  }
};

TEST_F(RunLoopTest, PostedTasksRunLaterInPostingOrder) {
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) loop().post([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty()) << "post must never run a task inline";
  ASSERT_TRUE(loop().runUntil([&] { return ran.size() == 5; }, kBound));
  EXPECT_THAT(ran, ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(RunLoopTest, MainQueueFromMainThreadRunsOnLaterTurnInFifoWithPosts) {
  std::vector<std::string> ran;
  Queue::main()->async([&] { ran.push_back("queue-1"); });
  loop().post([&] { ran.push_back("post"); });
  Queue::main()->async([&] {
    ran.push_back("queue-2");
    // Posting from inside a main-queue task still waits for a later turn.
    Queue::main()->async([&] { ran.push_back("nested"); });
    ran.push_back("after-nested-async");
  });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(loop().runUntil([&] { return ran.size() == 5; }, kBound));
  EXPECT_THAT(ran, ElementsAre("queue-1", "post", "queue-2", "after-nested-async", "nested"));
}

TEST_F(RunLoopTest, DelayedPostsRunInDeadlineOrderAndNotEarly) {
  struct Fired {
    int delay;
    steady_clock::duration after;
  };
  std::vector<Fired> fired;
  const auto start = steady_clock::now();
  for (int delay : {60, 0, 25}) {
    loop().postAfter(delay, [&fired, delay, start] { fired.push_back({delay, steady_clock::now() - start}); });
  }
  ASSERT_TRUE(loop().runUntil([&] { return fired.size() == 3; }, kBound));
  ASSERT_EQ(fired[0].delay, 0);
  ASSERT_EQ(fired[1].delay, 25);
  ASSERT_EQ(fired[2].delay, 60);
  for (const Fired& f : fired) EXPECT_GE(f.after, milliseconds(f.delay)) << "delay " << f.delay;
}

TEST_F(RunLoopTest, OverflowingDelaysAreClampedNotWrapped) {
  const auto now = steady_clock::now();
  // Each of these would wrap the clock's 64-bit nanosecond count if it were
  // simply multiplied and added; a wrapped deadline lies in the past.
  for (uint64_t ms : {uint64_t{LLONG_MAX / 1000000}, uint64_t{LLONG_MAX / 1000}, uint64_t{LLONG_MAX},
                      ~uint64_t{0}}) {
    auto deadline = deadlineAfterMs(ms);
    EXPECT_GT(deadline, now + std::chrono::hours(24 * 365)) << ms;
  }
  EXPECT_EQ(deadlineAfterMs(~uint64_t{0}), steady_clock::time_point::max());

  int hugeDelayFires = 0, hugeIntervalFires = 0;
  bool tick = false;
  loop().postAfter(~uint64_t{0}, [&] { ++hugeDelayFires; });
  auto timer = loop().addTimer(1, ~uint64_t{0}, [&] { ++hugeIntervalFires; });
  loop().postAfter(15, [&] { tick = true; });
  ASSERT_TRUE(loop().runUntil([&] { return tick; }, kBound));
  loop().runFor(10);
  EXPECT_EQ(hugeDelayFires, 0);
  EXPECT_EQ(hugeIntervalFires, 1) << "first after 1 ms, next never";
  loop().cancelTimer(timer);
}

TEST_F(RunLoopTest, RepeatingTimerFiresUntilCancelledFromItsOwnCallback) {
  int fires = 0;
  std::vector<steady_clock::time_point> at;
  RunLoop::TimerId id = 0;
  const auto start = steady_clock::now();
  id = loop().addTimer(0, 10, [&] {
    at.push_back(steady_clock::now());
    if (++fires == 3) loop().cancelTimer(id);
  });
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(loop().runUntil([&] { return fires == 3; }, kBound));
  loop().runFor(40);
  EXPECT_EQ(fires, 3) << "a cancelled timer must not fire again";
  // Firings keep to the timer's grid: the n-th comes no earlier than n intervals.
  for (size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i] - start, milliseconds(10 * i)) << i;
}

// A yielding timer that keeps the loop busy (each firing 20 ms, due again at
// once) lets a chain of tasks that post one another through between two of
// its firings, where a plain timer fires once per task of the chain; alone,
// it fires as often as it is due.
TEST_F(RunLoopTest, YieldingTimersLetChainsOfTasksThroughAndRunFreelyAlone) {
  auto busyFiring = [](int& count) {
    return [&count] {
      ++count;
      auto end = steady_clock::now() + milliseconds(20);
      while (steady_clock::now() < end) {
      }
    };
  };
  constexpr int kHops = 20;
  for (bool yielding : {false, true}) {
    int firings = 0;
    auto fire = busyFiring(firings);
    RunLoop::TimerId timer = yielding ? loop().addYieldingTimer(0, 1, fire) : loop().addTimer(0, 1, fire);
    ASSERT_TRUE(loop().runUntil([&] { return firings >= 3; }, kBound));  // the timer holds the loop
    int hops = 0;
    int firingsBefore = firings;
    std::function<void()> hop = [&] {
      if (++hops < kHops) loop().post(hop);
    };
    loop().post(hop);
    ASSERT_TRUE(loop().runUntil([&] { return hops == kHops; }, kBound));
    int during = firings - firingsBefore;
    if (yielding) {
      EXPECT_LT(during, kHops / 2) << "the chain waited behind the timer";
    } else {
      EXPECT_GE(during, kHops - 1);  // what the plain timer does
    }
    loop().cancelTimer(timer);
  }
  // Alone, a yielding timer is not held back by the turns of work that
  // is not there.
  int firings = 0;
  RunLoop::TimerId timer = loop().addYieldingTimer(0, 1, busyFiring(firings));
  EXPECT_TRUE(loop().runUntil([&] { return firings >= 10; }, kBound));
  loop().cancelTimer(timer);
}

TEST_F(RunLoopTest, TimerCancelledBeforeFiringNeverFires) {
  bool fired = false;
  auto id = loop().addTimer(5, 0, [&] { fired = true; });
  loop().cancelTimer(id);
  loop().cancelTimer(id);  // twice is harmless
  loop().cancelTimer(987654321);
  loop().runFor(30);
  EXPECT_FALSE(fired);
}

TEST_F(RunLoopTest, ItemsRunOnlyInTheirModes) {
  const std::string custom = "com.example.CustomMode";
  std::vector<std::string> ran;
  loop().post([&] { ran.push_back("default"); }, kDefaultMode);
  loop().post([&] { ran.push_back("common"); }, kCommonModes);
  loop().post([&] { ran.push_back("tracking"); }, kTrackingMode);
  loop().post([&] { ran.push_back("custom"); }, custom);
  loop().postAfter(0, [&] { ran.push_back("common-timer"); });
  loop().postAfter(0, [&] { ran.push_back("default-timer"); }, kDefaultMode);

  // Tracking runs common items and its own, never the default-mode ones.
  loop().runMode(kTrackingMode, deadlineAfterMs(30));
  EXPECT_THAT(ran, ::testing::UnorderedElementsAre("common", "tracking", "common-timer"));

  ran.clear();
  loop().runMode(custom, deadlineAfterMs(30));
  EXPECT_THAT(ran, ElementsAre("custom")) << "a mode outside the common set runs only its own items";

  ran.clear();
  ASSERT_TRUE(loop().runUntil([&] { return ran.size() == 2; }, kBound));
  EXPECT_THAT(ran, ::testing::UnorderedElementsAre("default", "default-timer"));

  auto modes = loop().allModes();
  EXPECT_THAT(modes, ::testing::IsSupersetOf({std::string(kDefaultMode), std::string(kTrackingMode), custom}));
  EXPECT_THAT(modes, ::testing::Not(::testing::Contains(std::string(kCommonModes))));
}

TEST_F(RunLoopTest, NestedRunsKeepTheirOwnModeAndStop) {
  std::vector<std::string> seen;
  EXPECT_EQ(loop().currentMode(), "");
  loop().post([&] {
    seen.push_back("outer:" + loop().currentMode());
    loop().post([&] {
      seen.push_back("inner:" + loop().currentMode());
      loop().stop();  // ends the inner run only
    });
    // As the alert-and-continue handler does: run the loop from a task.
    loop().runMode(kTrackingMode, deadlineAfterMs(kBound));
    seen.push_back("back:" + loop().currentMode());
  });
  bool after = false;
  loop().post([&] { after = true; });
  ASSERT_TRUE(loop().runUntil([&] { return after; }, kBound));
  EXPECT_THAT(seen, ElementsAre(std::string("outer:") + kDefaultMode, std::string("inner:") + kTrackingMode,
                                std::string("back:") + kDefaultMode));
  EXPECT_EQ(loop().currentMode(), "");
}

TEST_F(RunLoopTest, RunModeReturnsOnlyAtItsDeadlineEvenAfterWork) {
  bool ran = false;
  loop().post([&] { ran = true; });
  const auto start = steady_clock::now();
  EXPECT_TRUE(loop().runMode(kDefaultMode, deadlineAfterMs(20)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(20));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(loop().runMode(kDefaultMode, deadlineAfterMs(1))) << "nothing was handled";
}

// A loop that has just handled work watches for more for a moment before
// it sleeps. A post from another thread that arrives while it watches, or
// just as it stops watching and goes to sleep, must still reach it: these
// runs have no predicate (which would also wake the loop every few
// milliseconds), so a lost post would keep them until their deadline.
TEST_F(RunLoopTest, PostsRacingTheWatchBeforeSleepingAreNeverLost) {
  for (int i = 0; i < 200; ++i) {
    const auto offset = std::chrono::microseconds(i % 100);  // across the watch and just past it
    loop().post([] {});  // work first, so the loop watches before it sleeps
    std::thread poster([this, offset] {
      const auto at = steady_clock::now() + offset;
      while (steady_clock::now() < at) {
      }
      loop().post([this] { loop().stop(); });
    });
    const auto start = steady_clock::now();
    loop().runMode(kDefaultMode, deadlineAfterMs(kBound));
    poster.join();
    ASSERT_LT(steady_clock::now() - start, milliseconds(kBound / 2)) << "post " << i << " was not seen";
  }
}

TEST_F(RunLoopTest, StopFromAnotherThreadEndsRunAndIdleStopIsForgotten) {
  loop().stop();  // not running: must not end the next run early
  bool ran = false;
  loop().postAfter(20, [&] { ran = true; });
  loop().runFor(40);
  EXPECT_TRUE(ran);

  std::atomic<bool> started{false};
  loop().post([&] { started = true; });
  std::thread stopper([&] {
    while (!started) std::this_thread::yield();
    RunLoop::main().stop();
  });
  loop().run();  // returns only through stop()
  stopper.join();
  EXPECT_TRUE(started);
}

// A run with nothing due sleeps; a task posted from another thread wakes it
// at once, also when tasks posted on the loop's own thread (which wake
// nothing) came before, and whether or not a run was in progress when they
// were posted.
TEST_F(RunLoopTest, ATaskFromAnotherThreadWakesASleepingRun) {
  std::vector<std::string> ran;
  loop().post([&] { ran.push_back("before the run"); });
  std::atomic<bool> sleeping{false};
  loop().post([&] {
    ran.push_back("in the run");
    loop().post([&] { ran.push_back("posted by a task"); });
    sleeping = true;
  });
  std::thread poster([&] {
    while (!sleeping) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));  // the run is waiting by now
    RunLoop::main().post([&] {
      ran.push_back("from the thread");
      RunLoop::main().stop();
    });
  });
  auto start = steady_clock::now();
  loop().runMode(kDefaultMode, deadlineAfterMs(2 * kBound));  // ends through the posted stop()
  poster.join();
  EXPECT_LT(steady_clock::now() - start, milliseconds(kBound));
  EXPECT_THAT(ran, ElementsAre("before the run", "in the run", "posted by a task", "from the thread"));
}

TEST_F(RunLoopTest, ReadableSourceSeesDataThenHangUpAndStopsAfterRemoval) {
  Pipe p;
  std::string got;
  bool eof = false;
  unsigned lastEvents = 0;
  auto id = loop().addFdSource(p.rd, RunLoop::kReadable, [&](unsigned events) {
    lastEvents = events;
    char buf[64];
    ssize_t n = ::read(p.rd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0) eof = true;
  });
  ASSERT_NE(id, 0u);
  std::thread writer([&] { ASSERT_EQ(::write(p.wr, "hello", 5), 5); });
  ASSERT_TRUE(loop().runUntil([&] { return got == "hello"; }, kBound));
  writer.join();
  EXPECT_EQ(lastEvents, static_cast<unsigned>(RunLoop::kReadable));

  p.closeWrite();
  ASSERT_TRUE(loop().runUntil([&] { return eof; }, kBound)) << "hang-up must reach a reader";
  loop().removeFdSource(id);

  Pipe q;
  int calls = 0;
  auto id2 = loop().addFdSource(q.rd, RunLoop::kReadable, [&](unsigned) { ++calls; });
  loop().removeFdSource(id2);
  ASSERT_EQ(::write(q.wr, "x", 1), 1);
  loop().runFor(20);
  EXPECT_EQ(calls, 0);
}

// A loop that tasks never let wait still serves its descriptors: it looks
// at them now and then instead of before every pass.
TEST_F(RunLoopTest, ReadableSourceIsServedWhileTasksKeepTheLoopBusy) {
  Pipe p;
  int reads = 0;
  auto id = loop().addFdSource(p.rd, RunLoop::kReadable, [&](unsigned) {
    char c;
    while (::read(p.rd, &c, 1) == 1) ++reads;
  });
  bool busy = true;
  int tasks = 0;
  std::function<void()> again = [&] {
    ++tasks;
    if (busy) loop().post(again);
  };
  loop().post(again);
  ASSERT_TRUE(loop().runUntil([&] { return tasks >= 3; }, kBound));  // a task is always ready from here on
  ASSERT_EQ(::write(p.wr, "x", 1), 1);
  EXPECT_TRUE(loop().runUntil([&] { return reads == 1; }, kBound));
  ASSERT_EQ(::write(p.wr, "y", 1), 1);
  EXPECT_TRUE(loop().runUntil([&] { return reads == 2; }, kBound));
  busy = false;
  loop().runFor(5);
  loop().removeFdSource(id);
}

TEST_F(RunLoopTest, WritableSourceAndSourceInOtherModeWaits) {
  Pipe p;
  bool writable = false;
  auto w = loop().addFdSource(p.wr, RunLoop::kWritable, [&](unsigned events) {
    writable = (events & RunLoop::kWritable) != 0;
  });
  ASSERT_TRUE(loop().runUntil([&] { return writable; }, kBound));
  loop().removeFdSource(w);

  int calls = 0;
  auto r = loop().addFdSource(p.rd, RunLoop::kReadable, [&](unsigned) {
    char c;
    while (::read(p.rd, &c, 1) == 1) {
    }
    ++calls;
  }, kTrackingMode);
  ASSERT_EQ(::write(p.wr, "x", 1), 1);
  loop().runFor(20);
  EXPECT_EQ(calls, 0) << "a tracking-mode source must wait while the default mode runs";
  loop().runMode(kTrackingMode, deadlineAfterMs(20));
  EXPECT_EQ(calls, 1);
  loop().removeFdSource(r);
}

TEST_F(RunLoopTest, SourceWhoseDescriptorWasClosedIsDroppedWithoutSpinning) {
  // Captured first: capturing opens descriptors that could reuse the number.
  ::testing::internal::CaptureStderr();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  int calls = 0;
  auto id = loop().addFdSource(fds[0], RunLoop::kReadable, [&](unsigned) { ++calls; });
  ::close(fds[0]);
  ::close(fds[1]);
  loop().runFor(10);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(err, ::testing::HasSubstr("[system] "));
  loop().removeFdSource(id);  // already gone: harmless
  bool ran = false;
  loop().post([&] { ran = true; });
  EXPECT_TRUE(loop().runUntil([&] { return ran; }, kBound));
}

TEST_F(RunLoopTest, ThousandTasksFromManyThreadsRunOnceInEachPostersOrder) {
  constexpr int kThreads = 8, kEach = 125;
  std::map<int, std::vector<int>> byPoster;  // touched on the main thread only
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        RunLoop::main().post([&, t, i] {
          EXPECT_TRUE(RunLoop::isMainThread());
          byPoster[t].push_back(i);
          ++total;
        });
      }
    });
  }
  ASSERT_TRUE(loop().runUntil([&] { return total == kThreads * kEach; }, kBound));
  for (auto& p : posters) p.join();
  loop().runFor(5);
  EXPECT_EQ(total, kThreads * kEach) << "no task may run twice";
  for (auto& [poster, seq] : byPoster) {
    ASSERT_EQ(seq.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seq[i], i) << "poster " << poster;
  }
}

TEST_F(RunLoopTest, EachThreadHasItsOwnLoop) {
  EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
  EXPECT_TRUE(RunLoop::isMainThread());

  std::atomic<RunLoop*> workerLoop{nullptr};
  std::atomic<bool> ranThere{false}, quit{false};
  std::thread::id workerId;
  std::thread worker([&] {
    EXPECT_FALSE(RunLoop::isMainThread());
    RunLoop& mine = RunLoop::current();
    EXPECT_NE(&mine, &RunLoop::main());
    workerLoop = &mine;
    mine.runUntil([&] { return quit.load(); }, kBound);
  });
  workerId = worker.get_id();
  while (workerLoop == nullptr) std::this_thread::yield();
  workerLoop.load()->post([&] {
    ranThere = std::this_thread::get_id() == workerId;
    quit = true;
  });
  worker.join();
  EXPECT_TRUE(ranThere);
}

TEST_F(RunLoopTest, PostingToLoopOfEndedThreadDropsTheTask) {
  RunLoop* dead = nullptr;
  std::thread([&] { dead = &RunLoop::current(); }).join();
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  dead->post([captured] {});
  captured.reset();
  EXPECT_TRUE(watch.expired()) << "the dropped task must not be kept";
  EXPECT_EQ(dead->addTimer(1, 1, [] {}), 0u);
  dead->postAfter(1, [] {});
  dead->stop();
}

TEST_F(RunLoopTest, RunOnAThreadThatDoesNotOwnTheLoopIsRefused) {
  bool ran = false;
  loop().post([&] { ran = true; });
  bool answered = true;
  ::testing::internal::CaptureStderr();
  std::thread([&] { answered = RunLoop::main().runMode(kDefaultMode, deadlineAfterMs(10)); }).join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(loop().runUntil([&] { return ran; }, kBound));
}

TEST_F(RunLoopTest, ThrowingTaskLeavesTheRunAndLosesNoOtherWork) {
  bool later = false;
  loop().post([] { throw std::runtime_error("boom"); });
  loop().post([&] { later = true; });
  EXPECT_THROW(loop().runFor(50), std::runtime_error);
  EXPECT_EQ(loop().currentMode(), "");
  EXPECT_FALSE(later);
  EXPECT_TRUE(loop().runUntil([&] { return later; }, kBound));
}

TEST_F(RunLoopTest, RunUntilSeesConditionsSetByOtherThreads) {
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  const auto start = steady_clock::now();
  EXPECT_TRUE(loop().runUntil([&] { return flag.load(); }, kBound));
  EXPECT_LT(steady_clock::now() - start, milliseconds(kBound / 2)) << "must not wait for the bound";
  setter.join();
  EXPECT_FALSE(loop().runUntil([] { return false; }, 10));
}

}  // namespace
}  // namespace dispatch
