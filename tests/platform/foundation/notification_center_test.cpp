/*
 * Checks that the notification centre delivers posts to observers, either by sending their
 * selector through the runtime or by calling a closure, and filters them by name and sender.
 * Observers and sender filters are held weakly: several tests drop their last references and check
 * that nothing is called or matched afterwards. Other tests change the observer list from inside a
 * delivery, or remove observers by name, by sender or by closure token. Removals take effect on
 * the post in progress, while additions wait for the next post. The last tests cover closures that
 * run on a dispatch queue, with the post waiting for them, and posting and registering from
 * several threads at once.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ns;

namespace {

// An observer reached through the runtime: "handle:" records what it heard
// and runs an optional action (to remove observers during a delivery).
class Listener : public rt::Object {
  RT_CLASS(Listener, rt::Object)
 public:
  // Records the notification before running the action, so an action that removes observers or
  // drops the listener still leaves the record behind.
  void handle(Ref<Notification> n) {
    heard.push_back(n);
    if (action) action();
  }
  std::vector<Ref<Notification>> heard;
  std::function<void()> action;
};
RT_DEFINE_CLASS(Listener, [](rt::ClassBuilder<Listener>& b) { b.method("handle:", &Listener::handle); })

class NotificationCenterTest : public testing::Test {
 protected:
  // A fresh centre per test, so registrations cannot carry over from one test to another.
  Ref<NotificationCenter> center = std::make_shared<NotificationCenter>();
};

TEST_F(NotificationCenterTest, DeliversThroughTheRuntimeWithNameSenderAndInformation) {
  auto listener = std::make_shared<Listener>();
  center->addObserver(listener, "handle:", "panMap", nullptr);
  auto sender = std::make_shared<rt::Object>();
  center->postNotificationName("panMap", sender, dict({{"k", str("v")}}));
  ASSERT_EQ(listener->heard.size(), 1u);
  const auto& n = *listener->heard[0];
  EXPECT_EQ(n.name(), "panMap");
  EXPECT_EQ(n.object(), sender);
  EXPECT_TRUE(equalObjects(n.userInfo(), dict({{"k", str("v")}})));
  // The notification's own operations answer by name too.
  EXPECT_TRUE(equalObjects(std::get<rt::Id>(rt::send(listener->heard[0], "name")), str("panMap")));
}

TEST_F(NotificationCenterTest, FiltersByNameAndSender) {
  auto a = std::make_shared<rt::Object>();
  auto b = std::make_shared<rt::Object>();
  struct Case {
    const char* what;
    std::optional<std::string> name;
    Id sender;
    std::string postedName;
    Id postedSender;
    bool heard;
  };
  // An absent name or a null sender matches anything. A given sender matches only that same
  // object, so a post with no sender misses it.
  std::vector<Case> cases = {
      {"any name, any sender", std::nullopt, nullptr, "x", a, true},
      {"any name, no sender posted", std::nullopt, nullptr, "x", nullptr, true},
      {"name matches", "x", nullptr, "x", b, true},
      {"name differs", "x", nullptr, "y", a, false},
      {"names are case-sensitive", "x", nullptr, "X", a, false},
      {"sender matches", std::nullopt, a, "x", a, true},
      {"sender differs", std::nullopt, a, "x", b, false},
      {"sender asked, none posted", std::nullopt, a, "x", nullptr, false},
      {"both match", "x", a, "x", a, true},
      {"name matches, sender differs", "x", a, "x", b, false},
  };
  for (const auto& c : cases) {
    // A new centre and listener per case, so one case's registration cannot hear another case's
    // post.
    auto center = std::make_shared<NotificationCenter>();
    auto listener = std::make_shared<Listener>();
    center->addObserver(listener, "handle:", c.name, c.sender);
    center->postNotificationName(c.postedName, c.postedSender);
    EXPECT_EQ(listener->heard.size(), c.heard ? 1u : 0u) << c.what;
  }
}

TEST_F(NotificationCenterTest, ObserversAndSendersAreHeldWeakly) {
  auto listener = std::make_shared<Listener>();
  std::weak_ptr<Listener> weak = listener;
  center->addObserver(listener, "handle:", std::nullopt, nullptr);
  listener.reset();
  EXPECT_TRUE(weak.expired());        // the centre does not keep it alive
  center->postNotificationName("x");  // and does not call what is gone

  // A sender filter never matches a later object, even at a reused address.
  auto other = std::make_shared<Listener>();
  auto sender = std::make_shared<rt::Object>();
  // The sender is held weakly, so after the reset the filter refers to nothing live; the 16 new
  // senders may reuse its address, yet none may match.
  center->addObserver(other, "handle:", std::nullopt, sender);
  sender.reset();
  for (int i = 0; i < 16; ++i) center->postNotificationName("x", std::make_shared<rt::Object>());
  EXPECT_TRUE(other->heard.empty());
}

TEST_F(NotificationCenterTest, RemovalDuringADeliveryTakesEffectAtOnce) {
  auto first = std::make_shared<Listener>();
  auto second = std::make_shared<Listener>();
  auto late = std::make_shared<Listener>();
  center->addObserver(first, "handle:", std::nullopt, nullptr);
  center->addObserver(second, "handle:", std::nullopt, nullptr);
  first->action = [&] {
    center->removeObserver(first);   // itself
    center->removeObserver(second);  // one not yet called
    center->addObserver(late, "handle:", std::nullopt, nullptr);
  };
  center->postNotificationName("x");
  EXPECT_EQ(first->heard.size(), 1u);
  EXPECT_TRUE(second->heard.empty());
  EXPECT_TRUE(late->heard.empty());  // added during the delivery: next post
  first->action = nullptr;
  center->postNotificationName("x");
  // first removed itself during the first post, so it heard nothing more.
  EXPECT_EQ(first->heard.size(), 1u);
  EXPECT_EQ(late->heard.size(), 1u);
}

TEST_F(NotificationCenterTest, AnObserverMayReleaseItselfInsideItsCallback) {
  auto listener = std::make_shared<Listener>();
  std::weak_ptr<Listener> weak = listener;
  center->addObserver(listener, "handle:", std::nullopt, nullptr);
  // Drops the test's only strong reference inside the callback; the expired weak pointer shows the
  // centre kept none after the delivery.
  listener->action = [&] { listener.reset(); };
  center->postNotificationName("x");
  EXPECT_TRUE(weak.expired());
}

TEST_F(NotificationCenterTest, RemovesByNameAndSender) {
  auto listener = std::make_shared<Listener>();
  auto a = std::make_shared<rt::Object>();
  center->addObserver(listener, "handle:", "x", nullptr);
  center->addObserver(listener, "handle:", "y", nullptr);
  center->addObserver(listener, "handle:", "z", a);
  // Removes only the x registration; y and the z-with-sender-a registration stay.
  center->removeObserver(listener, "x", nullptr);
  center->postNotificationName("x");
  center->postNotificationName("y");
  EXPECT_EQ(listener->heard.size(), 1u);
  center->removeObserver(listener, std::nullopt, std::make_shared<rt::Object>());  // another sender: nothing
  center->postNotificationName("z", a);
  EXPECT_EQ(listener->heard.size(), 2u);
  // Removes only the registration filtered on sender a, so the post to z is missed but y still
  // counts, giving 3.
  center->removeObserver(listener, std::nullopt, a);
  center->postNotificationName("z", a);
  center->postNotificationName("y");
  EXPECT_EQ(listener->heard.size(), 3u);
  // With no name or sender, every registration of the listener goes.
  center->removeObserver(listener);
  center->postNotificationName("y");
  EXPECT_EQ(listener->heard.size(), 3u);
}

TEST_F(NotificationCenterTest, ClosuresRunUntilTheirTokenIsRemoved) {
  int calls = 0;
  // The returned token identifies this closure registration; removing it stops the calls.
  Id token = center->addObserverForName("x", nullptr, nullptr, [&](const Ref<Notification>& n) {
    EXPECT_EQ(n->name(), "x");
    ++calls;
  });
  ASSERT_TRUE(token);
  center->postNotificationName("x");
  center->postNotificationName("y");
  EXPECT_EQ(calls, 1);
  center->removeObserver(token);
  center->postNotificationName("x");
  EXPECT_EQ(calls, 1);
}

TEST_F(NotificationCenterTest, AClosureOnAQueueRunsThereAndThePostWaits) {
  auto queue = dispatch::Queue::createSerial("observer");
  std::atomic<bool> ranOnQueue{false};
  center->addObserverForName(std::nullopt, nullptr, queue,
                             [&](const Ref<Notification>&) { ranOnQueue = queue->isCurrent(); });
  center->postNotificationName("x");
  EXPECT_TRUE(ranOnQueue);  // already true when the post returns
}

TEST_F(NotificationCenterTest, PostsAndRegistrationsFromManyThreads) {
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Each thread registers a closure, adds a handle: observer for a name never posted, posts
        // x and removes its token. Closures from other threads may hear the same post, so 4 × 200
        // = 800 is a lower bound.
        Id token = center->addObserverForName("x", nullptr, nullptr, [&](const Ref<Notification>&) { ++calls; });
        auto listener = std::make_shared<Listener>();
        center->addObserver(listener, "handle:", "never", nullptr);
        center->postNotificationName("x");
        center->removeObserver(token);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each post reaches at least its own closure.
  EXPECT_GE(calls.load(), 800);
}

}  // namespace
