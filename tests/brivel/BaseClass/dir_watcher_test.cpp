/*
 * Exercises HYDirWatcher against real directories in a per-test scratch folder. Each test starts a
 * watcher on `watched` with a shared Recorder as delegate, changes the file system, then drives
 * the current thread's dispatch run loop so the watcher's calls can be delivered. waitForCalls
 * runs the loop until an expected count arrives, and settle then runs it briefly to show that no
 * extra call follows. Descriptor counts taken before and after check that refused starts, stop and
 * release leave no descriptor open. Further tests stop or release the watcher from inside a
 * delegate call, drop the delegate, run a non-default run-loop mode and start watching on another
 * thread.
 */
#include "brivel/BaseClass/Base/HYDirWatcher.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Counts its calls and may act on the watcher from inside one.
class Recorder : public HYDirWatcherDelegate {
 public:
  // Records the call before running onCall, so a hook that stops or releases the watcher still
  // leaves the count, the thread id and the watcher visible to the test.
  void directoryDidChange(const rt::Ref<HYDirWatcher>& watcher) override {
    ++calls;
    lastWatcher = watcher;
    threads.push_back(std::this_thread::get_id());
    if (onCall) onCall(watcher);
  }
  int calls = 0;
  // Weak so that the recorder never keeps the watcher alive; the release test would otherwise
  // never see its weak reference expire.
  std::weak_ptr<HYDirWatcher> lastWatcher;
  // One id per call, in arrival order; compared with the worker's id when the watcher is started
  // on another thread.
  std::vector<std::thread::id> threads;
  // Optional hook run at the end of each call; a hook capturing a shared owner can drop the
  // watcher's last test-held reference from inside the call.
  std::function<void(const rt::Ref<HYDirWatcher>&)> onCall;
};

// Counts the entries of /proc/self/fd, this process's open descriptors on Linux; the iterator's
// own descriptor is counted too, but in every snapshot alike, so only the difference between two
// counts carries meaning.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class DirWatcherFixture : public testing::Test {
 protected:
  // Each test gets its own scratch tree with two empty subdirectories: watched, the usual target,
  // and other, used for restarts and refused second starts.
  void SetUp() override {
    dir = scratch_.path();
    fs::create_directory(dir + "/watched");
    fs::create_directory(dir + "/other");
    watched = dir + "/watched";
  }

  // The temporary stream creates or truncates the file, writes one byte and closes before touch
  // returns, so the change has fully happened by then.
  static void touch(const std::string& path) { std::ofstream(path) << "x"; }
  // Runs the loop until the delegate has been called `count` times.
  bool waitForCalls(const Recorder& r, int count) {
    // The 30000 bound ends the wait with false if the calls never come, so a lost event fails the
    // test instead of hanging it.
    return loop.runUntil([&] { return r.calls >= count; }, 30000);
  }
  // The kernel queues an event during the call that causes it, so a short
  // run shows every call that is coming.
  void settle() { loop.runFor(20); }

  // The run loop of the thread that builds the fixture; watchers started in these tests deliver
  // their calls on it.
  dispatch::RunLoop& loop = dispatch::RunLoop::current();
  std::string dir, watched;
  // Shared so the watcher can point at the delegate without owning it; one test resets this
  // pointer to end the delegate's life.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  TempDir scratch_{"dir-watcher"};
};

// Each refused start returns nullptr: no path, no delegate, a missing path, a regular file, and a
// 7-character path with an embedded NUL that must not be read as the C string /tmp. The descriptor
// count shows none of them leaves a descriptor open.
TEST_F(DirWatcherFixture, RefusesWhatItCannotWatch) {
  const size_t before = openDescriptors();
  EXPECT_EQ(HYDirWatcher::watchDirWithPath(std::nullopt, recorder), nullptr);
  EXPECT_EQ(HYDirWatcher::watchDirWithPath(watched, nullptr), nullptr);
  EXPECT_EQ(HYDirWatcher::watchDirWithPath(dir + "/missing", recorder), nullptr);
  touch(dir + "/file");
  EXPECT_EQ(HYDirWatcher::watchDirWithPath(dir + "/file", recorder), nullptr);
  EXPECT_EQ(HYDirWatcher::watchDirWithPath(std::string("/tmp\0/x", 7), recorder), nullptr);
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DirWatcherFixture, OneCallPerEntryChange) {
  touch(watched + "/existing");
  touch(dir + "/outside");
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"create", [&] { touch(watched + "/new"); }},
      {"create directory", [&] { fs::create_directory(watched + "/sub"); }},
      {"rename inside", [&] { fs::rename(watched + "/new", watched + "/renamed"); }},
      {"move in", [&] { fs::rename(dir + "/outside", watched + "/moved-in"); }},
      {"move out", [&] { fs::rename(watched + "/moved-in", dir + "/outside"); }},
      {"delete", [&] { fs::remove(watched + "/renamed"); }},
  };
  // Started after the two touches above, so those creations are not counted.
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  int expected = 0;
  for (const auto& c : cases) {
    c.change();
    ++expected;
    EXPECT_TRUE(waitForCalls(*recorder, expected)) << c.what;
    // Waiting alone would accept a second call from the same change; settling and then checking
    // the exact count catches it.
    settle();
    EXPECT_EQ(recorder->calls, expected) << c.what;
  }
  // The delegate is handed the very object the factory returned.
  EXPECT_EQ(recorder->lastWatcher.lock(), watcher);
}

// Nothing runs the loop between the three changes, so all of them are pending together and must
// arrive as one call.
TEST_F(DirWatcherFixture, ChangesBeforeADeliveryMakeOneCall) {
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  touch(watched + "/a");
  touch(watched + "/b");
  fs::remove(watched + "/a");
  settle();
  EXPECT_EQ(recorder->calls, 1);
}

// Appending, truncating, changing permissions and setting times alter only the file, not the
// directory's list of entries, so no call may follow.
TEST_F(DirWatcherFixture, ContentAndAttributeChangesMakeNoCall) {
  touch(watched + "/file");
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  std::ofstream(watched + "/file", std::ios::app) << "more";
  std::ofstream(watched + "/file", std::ios::trunc) << "other";
  fs::permissions(watched + "/file", fs::perms::owner_read);
  utime((watched + "/file").c_str(), nullptr);
  settle();
  EXPECT_EQ(recorder->calls, 0);
}

// Running only the tracking mode leaves the event pending; the later default-mode wait still
// receives it.
TEST_F(DirWatcherFixture, DeliveredOnlyInTheDefaultMode) {
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  touch(watched + "/a");
  loop.runMode(dispatch::kTrackingMode, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  EXPECT_EQ(recorder->calls, 0);
  EXPECT_TRUE(waitForCalls(*recorder, 1));
}

// A running watcher refuses a second start and keeps its first directory: a change in other causes
// no call, a change in watched does.
TEST_F(DirWatcherFixture, StartingTwiceKeepsTheFirstDirectory) {
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  EXPECT_FALSE(watcher->startMonitoringDirectory(dir + "/other"));
  touch(dir + "/other/x");
  settle();
  EXPECT_EQ(recorder->calls, 0);
  touch(watched + "/x");
  EXPECT_TRUE(waitForCalls(*recorder, 1));
}

// A default-constructed watcher is idle, so stop on it and a repeated stop do nothing; each stop
// closes the descriptor, and the same object can restart on another directory.
TEST_F(DirWatcherFixture, StopAndStartAgain) {
  const size_t before = openDescriptors();
  auto watcher = std::make_shared<HYDirWatcher>();
  watcher->stop();  // idle: nothing happens
  watcher->setDelegate(recorder);
  ASSERT_TRUE(watcher->startMonitoringDirectory(watched));
  watcher->stop();
  EXPECT_EQ(openDescriptors(), before);
  touch(watched + "/while-stopped");
  settle();
  EXPECT_EQ(recorder->calls, 0);

  ASSERT_TRUE(watcher->startMonitoringDirectory(dir + "/other"));
  touch(dir + "/other/after-restart");
  EXPECT_TRUE(waitForCalls(*recorder, 1));
  watcher->stop();
  watcher->stop();
  EXPECT_EQ(openDescriptors(), before);
}

// Stopping inside the delegate's call prevents delivery of later changes but leaves the watcher
// able to start again.
TEST_F(DirWatcherFixture, DelegateMayStopTheWatcherInsideItsCall) {
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  recorder->onCall = [](const rt::Ref<HYDirWatcher>& w) { w->stop(); };
  touch(watched + "/a");
  EXPECT_TRUE(waitForCalls(*recorder, 1));
  touch(watched + "/b");
  settle();
  EXPECT_EQ(recorder->calls, 1);
  // And it can be started again afterwards.
  recorder->onCall = nullptr;
  ASSERT_TRUE(watcher->startMonitoringDirectory(watched));
  touch(watched + "/c");
  EXPECT_TRUE(waitForCalls(*recorder, 2));
}

TEST_F(DirWatcherFixture, DelegateMayReleaseTheWatcherInsideItsCall) {
  const size_t before = openDescriptors();
  // The Ref lives in a shared_ptr so the hook can capture it by value and reset it from inside the
  // call.
  auto owner = std::make_shared<rt::Ref<HYDirWatcher>>(HYDirWatcher::watchDirWithPath(watched, recorder));
  ASSERT_TRUE(*owner);
  std::weak_ptr<HYDirWatcher> weak = *owner;
  // After this reset only the watcher's own handling of the call could still be holding it; the
  // checks below require it to be gone, with its descriptor closed, once the call is over.
  recorder->onCall = [owner](const rt::Ref<HYDirWatcher>&) { owner->reset(); };
  touch(watched + "/a");
  EXPECT_TRUE(waitForCalls(*recorder, 1));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(openDescriptors(), before);
  touch(watched + "/b");
  settle();
  EXPECT_EQ(recorder->calls, 1);
}

// Dropping the last reference stops watching and closes the descriptor at once, before the loop
// runs again.
TEST_F(DirWatcherFixture, ReleasingStops) {
  const size_t before = openDescriptors();
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  watcher.reset();
  EXPECT_EQ(openDescriptors(), before);
  touch(watched + "/a");
  settle();
  EXPECT_EQ(recorder->calls, 0);
}

// The watcher does not keep its delegate alive; a change after the delegate is gone reaches no
// one, yet watching goes on.
TEST_F(DirWatcherFixture, DelegateThatWentAwayHearsNothing) {
  auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
  ASSERT_TRUE(watcher);
  std::weak_ptr<Recorder> gone = recorder;
  recorder.reset();
  touch(watched + "/a");
  settle();
  EXPECT_TRUE(gone.expired());
  // Still watching: a new delegate hears the next change.
  auto next = std::make_shared<Recorder>();
  watcher->setDelegate(next);
  touch(watched + "/b");
  EXPECT_TRUE(waitForCalls(*next, 1));
}

// A worker thread with its own run loop starts the watcher, and the single call must run on that
// thread, not on the test's main thread.
TEST_F(DirWatcherFixture, CallsArriveOnTheStartingThread) {
  std::thread::id workerId;
  int calls = 0;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    auto& own = dispatch::RunLoop::current();
    auto watcher = HYDirWatcher::watchDirWithPath(watched, recorder);
    // A failing ASSERT_TRUE here returns only from the lambda; calls then stays 0, and the check
    // after join reports it.
    ASSERT_TRUE(watcher);
    touch(watched + "/a");
    own.runUntil([&] { return recorder->calls >= 1; }, 30000);
    calls = recorder->calls;
  });
  worker.join();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(recorder->threads.size(), 1u);
  EXPECT_EQ(recorder->threads[0], workerId);
}

// kqueueFired on a watcher that never started must abort on the m_kq >= 0 check, so that check
// cannot be compiled out of any build.
TEST(DirWatcherDeathTest, AssertionsHoldInEveryBuild) {
  auto idle = std::make_shared<HYDirWatcher>();
  EXPECT_DEATH(idle->kqueueFired(), "m_kq >= 0");
}

}  // namespace
