/*
 * Tests HYTicker, which keeps a list of observing objects and on each tick queues a "handleTick:"
 * call on the main run loop for each object whose own interval has passed since its last tick. The
 * fixture replaces the clock with one it moves by hand and stops the ticker's timer, so ticks come
 * only from performTick; the last two tests use the real clock and timer. Each test calls
 * registerCategory first; after it even a plain object answers both tick selectors and carries an
 * interval and a last-tick time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brivel/utils/HYTicker.h"
#include "platform/foundation/value.h"

// An observing class: overrides "handleTick:" and records what it hears.
class TickRecorder : public rt::Object {
  // The method is entered under "handleTick:" so that the ticker's selector dispatch reaches this
  // override rather than the root one.
  RT_CLASS(TickRecorder, rt::Object)
 public:
  void handleTick(double elapsed) { heard.push_back(elapsed); }
  std::vector<double> heard;
};
RT_DEFINE_CLASS(TickRecorder, [](rt::ClassBuilder<TickRecorder>& b) { b.method("handleTick:", &TickRecorder::handleTick); })

namespace {

using namespace NSObject_HYTicker;

// Turns the main run loop briefly so that queued tick calls are delivered.
void pump() { dispatch::RunLoop::main().runFor(5); }

// A fake clock that the test moves by hand.
class TickerTest : public testing::Test {
 protected:
  void SetUp() override {
    HYTicker::registerCategory();
    // The ticker reads time through ns::Date, so every tick and every observeTick sees the
    // fixture's now.
    ns::Date::setClockForTesting([this] { return now; });
  }
  void TearDown() override { ns::Date::setClockForTesting(nullptr); }

  // Ticks are made by hand here: the ticker's own timer is stopped once it
  // has started.
  void addByHand(const rt::Id& object) {
    ticker->addReceive(object);
    if (auto timer = ticker->timer()) dispatch::RunLoop::main().cancelTimer(*timer);
  }

  // Moves the clock by `seconds` and ticks once.
  void tickAfter(double seconds) {
    now += seconds;
    ticker->performTick();
    pump();
  }

  // Starting at 1000 keeps the fake time apart from the default last tick of 0.
  double now = 1000;
  rt::Ref<HYTicker> ticker = std::make_shared<HYTicker>();
};

TEST_F(TickerTest, StateDefaultsAndAccessors) {
  auto object = std::make_shared<TickRecorder>();
  // An object never touched reads 0 for both, and a null object reads 0 too.
  EXPECT_EQ(getTickerInterval(object), 0);
  EXPECT_EQ(getLastTick(object), 0);
  setTickerInterval(object, 0.25);
  setLastTick(object, 12.5);
  EXPECT_EQ(getTickerInterval(object), 0.25);
  EXPECT_EQ(getLastTick(object), 12.5);
  EXPECT_EQ(getTickerInterval(nullptr), 0);
}

TEST_F(TickerTest, EachObjectAtItsOwnInterval) {
  auto every = std::make_shared<TickRecorder>();
  auto quarter = std::make_shared<TickRecorder>();
  // An interval of 0 means every tick, while 0.25 needs at least 0.25 since the last call: after
  // ticks of 0.1 it skips 0.1 and 0.2 and fires at 0.3.
  setTickerInterval(quarter, 0.25);
  for (auto& o : {every, quarter}) {
    setLastTick(o, now);
    addByHand(o);
  }
  for (int i = 0; i < 6; ++i) tickAfter(0.1);

  ASSERT_EQ(every->heard.size(), 6u);
  for (double e : every->heard) EXPECT_NEAR(e, 0.1, 1e-6);
  // Called at the third and sixth tick, each time 0.3 s after the last call.
  ASSERT_EQ(quarter->heard.size(), 2u);
  for (double e : quarter->heard) EXPECT_NEAR(e, 0.3, 1e-6);
  // The last tick is reset to the time of each call, which after the sixth tick is the current
  // time.
  EXPECT_NEAR(getLastTick(quarter), now, 1e-9);
}

TEST_F(TickerTest, TickCallsAreQueuedNotMadeInline) {
  auto object = std::make_shared<TickRecorder>();
  setLastTick(object, now);
  addByHand(object);
  now += 1;
  ticker->performTick();
  // performTick only queues the call; the object hears it once the loop turns, with the full 1.0
  // elapsed.
  EXPECT_TRUE(object->heard.empty());
  pump();
  EXPECT_THAT(object->heard, testing::ElementsAre(1.0));
}

TEST_F(TickerTest, ObjectsWithoutAnOverrideUseTheRootNoOp) {
  auto plain = std::make_shared<rt::Object>();
  // The root methods let a plain object be ticked without effect, while the ticker still moves its
  // last tick to the current time.
  EXPECT_TRUE(rt::respondsTo(plain, "handleTick:"));
  EXPECT_TRUE(rt::respondsTo(plain, "handleTickWithNumber:"));
  addByHand(plain);
  tickAfter(0.5);
  EXPECT_EQ(getLastTick(plain), now);

  // The root "handleTickWithNumber:" hands the number's value to "handleTick:".
  auto recorder = std::make_shared<TickRecorder>();
  handleTickWithNumber(recorder, ns::num(2.5));
  EXPECT_THAT(recorder->heard, testing::ElementsAre(2.5));
}

TEST_F(TickerTest, TimerRunsOnlyWhileSomebodyObserves) {
  auto a = std::make_shared<TickRecorder>();
  auto b = std::make_shared<TickRecorder>();
  EXPECT_FALSE(ticker->timer());
  ticker->addReceive(a);
  ticker->addReceive(a);
  ticker->addReceive(b);
  // Adding the same object twice keeps one entry; the timer starts with the first observer and
  // stops only when the last one leaves.
  EXPECT_EQ(ticker->receives().size(), 2u);
  ASSERT_TRUE(ticker->timer());
  ticker->removeReceive(a);
  EXPECT_TRUE(ticker->timer());
  ticker->removeReceive(b);
  EXPECT_FALSE(ticker->timer());
  EXPECT_TRUE(ticker->receives().empty());
}

TEST_F(TickerTest, ObserveTwiceUnobserveOnce) {
  auto object = std::make_shared<TickRecorder>();
  auto shared = HYTicker::sharedInstance();
  observeTick(object);
  // observeTick records the current time as the object's last tick, so its first interval counts
  // from joining.
  EXPECT_EQ(getLastTick(object), now);
  observeTick(object);
  // A second observeTick adds no second entry, so one unobserveTick removes the object completely.
  EXPECT_EQ(std::count(shared->receives().begin(), shared->receives().end(), object), 1);
  unobserveTick(object);
  EXPECT_EQ(std::count(shared->receives().begin(), shared->receives().end(), object), 0);
  EXPECT_FALSE(shared->timer());
  now += 5;
  shared->performTick();
  pump();
  // Once the object is removed, even a tick long past its interval reaches nothing.
  EXPECT_TRUE(object->heard.empty());
}

// With the real clock and the real timer: ticks arrive, and stop once the
// object leaves.
TEST(TickerTimer, FiresOnTheMainRunLoop) {
  HYTicker::registerCategory();
  auto object = std::make_shared<TickRecorder>();
  auto shared = HYTicker::sharedInstance();
  observeTick(object);
  // Waits on the real timer until at least two ticks have arrived.
  EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] { return object->heard.size() >= 2; }, 30000));
  unobserveTick(object);
  EXPECT_FALSE(shared->timer());
  dispatch::RunLoop::main().runFor(20);  // drains calls queued before leaving
  size_t heard = object->heard.size();
  dispatch::RunLoop::main().runFor(250);
  // Nothing more arrives over a longer stretch, so no tick was queued after unobserving.
  EXPECT_EQ(object->heard.size(), heard);
}

TEST(TickerTimer, ReleasedTickerStopsItsTimer) {
  HYTicker::registerCategory();
  auto object = std::make_shared<TickRecorder>();
  auto ticker = std::make_shared<HYTicker>();
  ticker->addReceive(object);
  // No tick reaches the observer after the ticker's last reference is dropped, so the timer does
  // not outlive the ticker.
  ticker.reset();
  dispatch::RunLoop::main().runFor(250);
  EXPECT_TRUE(object->heard.empty());
}

}  // namespace
