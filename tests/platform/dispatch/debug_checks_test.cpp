// The debug checks of completions promised to run once and of main-thread
// entry points. This file is compiled with the checks on in every build type
// (see platform/dispatch/CMakeLists.txt); the types used here appear in no
// other file.
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/once_callback.h"

namespace {

struct Answer {
  int value;
};

TEST(OnceCallback, RunsOnceAndCanBeHandedOn) {
  int runs = 0, seen = 0;
  dispatch::OnceCallback<Answer> done([&](Answer a) { ++runs, seen = a.value; }, "test answer");
  EXPECT_TRUE(done.pending());
  dispatch::OnceCallback<Answer> moved = std::move(done);
  EXPECT_FALSE(done.pending());
  moved(Answer{7});
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(moved.pending());
  // An empty one promises nothing.
  dispatch::OnceCallback<Answer> none;
  EXPECT_FALSE(none.pending());
}

TEST(OnceCallbackDeathTest, ASecondCallEndsTheProcessWithItsName) {
  EXPECT_DEATH(
      {
        dispatch::OnceCallback<Answer> done([](Answer) {}, "test answer");
        done(Answer{1});
        done(Answer{2});
      },
      "completion \"test answer\" called a second time");
}

TEST(OnceCallbackDeathTest, ACallbackDroppedUncalledEndsTheProcess) {
  EXPECT_DEATH({ dispatch::OnceCallback<Answer> done([](Answer) {}, "test answer"); },
               "completion \"test answer\" dropped without being called");
}

// A call that names its thread runs there; anywhere else it ends the
// process, naming the completion and the thread it was promised to.
TEST(OnceCallback, ACallOnTheNamedThreadRuns) {
  dispatch::RunLoop::setMainThread();
  int runs = 0;
  dispatch::OnceCallback<Answer> onMain([&](Answer) { ++runs; }, "test answer");
  onMain.callOn(dispatch::CallThread::main(), Answer{1});
  dispatch::OnceCallback<Answer> here([&](Answer) { ++runs; }, "test answer");
  here.callOn(dispatch::CallThread::current(), Answer{2});
  auto queue = dispatch::Queue::createSerial("answers");
  dispatch::OnceCallback<Answer> onQueue([&](Answer) { ++runs; }, "test answer");
  queue->sync([&] { onQueue.callOn(dispatch::CallThread::queue(queue), Answer{3}); });
  EXPECT_EQ(runs, 3);
}

TEST(OnceCallbackDeathTest, ACallOffTheNamedThreadEndsTheProcess) {
  dispatch::RunLoop::setMainThread();
  EXPECT_DEATH(
      {
        dispatch::OnceCallback<Answer> done([](Answer) {}, "test answer");
        std::thread other([&] { done.callOn(dispatch::CallThread::main(), Answer{1}); });
        other.join();
      },
      "completion \"test answer\" called off the main thread");
  EXPECT_DEATH(
      {
        auto queue = dispatch::Queue::createSerial("answers");
        dispatch::OnceCallback<Answer> done([](Answer) {}, "test answer");
        done.callOn(dispatch::CallThread::queue(queue), Answer{1});
      },
      "completion \"test answer\" called off queue \"answers\"");
  EXPECT_DEATH(
      {
        dispatch::OnceCallback<Answer> done([](Answer) {}, "test answer");
        auto caller = dispatch::CallThread::current();
        std::thread other([&] { done.callOn(caller, Answer{1}); });
        other.join();
      },
      "completion \"test answer\" called off the caller's thread");
}

TEST(MainThreadDeathTest, AMainThreadEntryCalledOnAnotherThreadEndsTheProcess) {
  dispatch::RunLoop::setMainThread();
  DISPATCH_ASSERT_MAIN_THREAD();  // fine here
  EXPECT_DEATH(
      {
        std::thread other([] { DISPATCH_ASSERT_MAIN_THREAD(); });
        other.join();
      },
      "called off the main thread");
}

}  // namespace
