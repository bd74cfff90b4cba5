/*
 * Tests a host reachability monitor: stripping a host string down to its bare name, a real check
 * of loopback names, and a notifier that checks its host again and again and posts a
 * changed-status notification on the main thread. The fixture points the sandbox home at a scratch
 * directory and sets the check interval to 0.02 s through a settings override. It records every
 * posted notification with the status its monitor reports and whether the observer ran on the main
 * thread. Tests install a scripted check with setCheckForTesting and pump the main run loop until
 * enough notifications have arrived.
 */
#include "platform/net/reachability.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "tests/support/temp_home.h"

namespace {

using net::NetworkStatus;
using net::Reachability;

// One posted notification: its object, the status that monitor reported when the observer ran, and
// whether the observer ran on the main thread.
struct Heard {
  rt::Id object;
  NetworkStatus status;
  bool onMain;
};

class ReachabilityTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch_.path();
    ns::Sandbox::setHomeForTesting(home_.string());
    ns::Settings::shared().reload();
    // At 0.02 s between checks, a scripted run of six answers plays out well within the run-loop
    // pumps below.
    ns::Settings::shared().setOverrideForTesting("reachability.intervalSeconds", ns::num(0.02));
    token_ = ns::NotificationCenter::defaultCenter()->addObserverForName(
        std::string(net::kReachabilityChangedNotification), nullptr, nullptr, [this](const auto& n) {
          // If the object is not a Reachability, NotReachable is recorded in its place.
          auto monitor = ns::as<Reachability>(n->object());
          heard_.push_back({n->object(), monitor ? monitor->currentReachabilityStatus() : net::NotReachable,
                            dispatch::RunLoop::isMainThread()});
        });
  }
  void TearDown() override {
    ns::NotificationCenter::defaultCenter()->removeObserver(token_);
    // Removes any scripted check a test installed, so it cannot reach the next test.
    Reachability::setCheckForTesting(nullptr);
    ns::Settings::shared().clearOverridesForTesting();
    ns::Sandbox::setHomeForTesting(std::nullopt);
    ns::Settings::shared().reload();
  }

  // Notifications are delivered through the main run loop, so this pumps it until n have been
  // heard or ms pass; the tests assert on the result to catch a timeout.
  bool pumpUntilHeard(size_t n, uint64_t ms = 30000) {
    return dispatch::RunLoop::main().runUntil([&] { return heard_.size() >= n; }, ms);
  }
  std::vector<NetworkStatus> statuses() const {
    std::vector<NetworkStatus> out;
    for (const auto& h : heard_) out.push_back(h.status);
    return out;
  }

  std::filesystem::path home_;
  rt::Id token_;
  std::vector<Heard> heard_;
  // Scratch directory used as the sandbox home; it is constructed before SetUp reads its path.
  TempDir scratch_{"zolvan-reach"};
};

// A trailing ":port" is dropped and brackets around an IPv6 literal are removed, with or without a
// port. A bare IPv6 address with several colons stays whole, as in "fe80::1:2", and "host:" loses
// its empty port.
TEST(ReachabilityHost, DropsPortAndBrackets) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"example.com", "example.com"}, {"127.0.0.1:8080", "127.0.0.1"},
                        {"[::1]:8080", "::1"},          {"[::1]", "::1"},
                        {"::1", "::1"},                 {"fe80::1:2", "fe80::1:2"},
                        {"", ""},                       {"host:", "host"}};
  for (const auto& c : cases) EXPECT_EQ(Reachability::hostNameOnly(c.in), c.out) << c.in;
  EXPECT_EQ(Reachability::reachabilityWithHostName("localhost:8080")->hostName(), "localhost");
}

TEST(ReachabilityCheck, RealCheckOfLoopbackNames) {
  EXPECT_EQ(Reachability::checkHost("localhost"), net::ReachableViaWiFi);
  EXPECT_EQ(Reachability::checkHost("127.0.0.1"), net::ReachableViaWiFi);
  EXPECT_EQ(Reachability::checkHost(""), net::NotReachable);
}

TEST_F(ReachabilityTest, RealNotifierReportsLocalhostOnTheMainThread) {
  auto monitor = Reachability::reachabilityWithHostName("localhost");
  // Before the notifier delivers its first result the status reads NotReachable.
  EXPECT_EQ(monitor->currentReachabilityStatus(), net::NotReachable);
  ASSERT_TRUE(monitor->startNotifier());
  EXPECT_FALSE(monitor->startNotifier());  // already running
  // startNotifier posts nothing synchronously; the first result arrives only when the main loop is
  // pumped.
  EXPECT_TRUE(heard_.empty());             // never inside the call
  ASSERT_TRUE(pumpUntilHeard(1));
  EXPECT_EQ(heard_[0].object, monitor);
  EXPECT_EQ(heard_[0].status, net::ReachableViaWiFi);
  EXPECT_TRUE(heard_[0].onMain);
  // Unchanged results are not posted again.
  dispatch::RunLoop::main().runFor(100);
  EXPECT_EQ(heard_.size(), 1u);
  monitor->stopNotifier();
}

TEST_F(ReachabilityTest, PostsTheFirstResultAndEveryChangeOnly) {
  // Shared with the checks, which may still run on a queue thread after the
  // test has stopped the monitor.
  struct Script {
    std::mutex m;
    std::vector<NetworkStatus> answers = {net::NotReachable,     net::NotReachable,     net::ReachableViaWiFi,
                                          net::ReachableViaWiFi, net::ReachableViaWWAN, net::NotReachable};
    size_t next = 0;
    std::vector<std::string> hosts;
  };
  auto script = std::make_shared<Script>();
  Reachability::setCheckForTesting([script](const std::string& host) {
    std::lock_guard lock(script->m);
    script->hosts.push_back(host);
    // The index is clamped, so every check after the sixth answers NotReachable again. The answers
    // NR, NR, WiFi, WiFi, WWAN, NR then give the four posts expected below.
    return script->answers[std::min(script->next++, script->answers.size() - 1)];
  });
  auto monitor = Reachability::reachabilityWithHostName("app.zolvan.com:80");
  monitor->startNotifier();
  ASSERT_TRUE(pumpUntilHeard(4));
  dispatch::RunLoop::main().runFor(100);
  monitor->stopNotifier();
  EXPECT_EQ(statuses(), (std::vector<NetworkStatus>{net::NotReachable, net::ReachableViaWiFi, net::ReachableViaWWAN,
                                                    net::NotReachable}));
  std::lock_guard lock(script->m);
  ASSERT_FALSE(script->hosts.empty());
  // The check receives the host with its ":80" port stripped.
  EXPECT_EQ(script->hosts[0], "app.zolvan.com");
}

TEST_F(ReachabilityTest, ResultsAfterStopOrReleaseAreDropped) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> started{0};
  };
  auto gate = std::make_shared<Gate>();
  Reachability::setCheckForTesting([gate](const std::string&) {
    gate->started++;
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->open; });
    return net::ReachableViaWiFi;
  });
  auto stopped = Reachability::reachabilityWithHostName("a.example");
  auto released = Reachability::reachabilityWithHostName("b.example");
  stopped->startNotifier();
  released->startNotifier();
  // Both checks are now blocked inside the scripted check, so their results can only come after
  // the stop and the release below.
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return gate->started >= 2; }, 30000));
  stopped->stopNotifier();
  released.reset();
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  dispatch::RunLoop::main().runFor(150);
  EXPECT_TRUE(heard_.empty());
  // The dropped WiFi result never updated the stopped monitor's status.
  EXPECT_EQ(stopped->currentReachabilityStatus(), net::NotReachable);
}

TEST_F(ReachabilityTest, FakeStatusIsDeliveredLaterAndOnlyAtAChange) {
  auto checks = std::make_shared<std::atomic<int>>(0);
  Reachability::setCheckForTesting([checks](const std::string&) {
    (*checks)++;
    return net::ReachableViaWiFi;
  });
  auto monitor = Reachability::reachabilityWithHostName("127.0.0.1:8080");
  monitor->startNotifier();
  // The status is set right after startNotifier, before any check has run.
  monitor->setStatusForTesting(net::NotReachable);  // takes over from the real checks
  EXPECT_TRUE(heard_.empty());
  ASSERT_TRUE(pumpUntilHeard(1));
  monitor->setStatusForTesting(net::NotReachable);
  // Set statuses are delivered later on the main loop and collapse like checked ones: NR, NR,
  // WiFi, WiFi, NR posts only NR, WiFi, NR.
  monitor->setStatusForTesting(net::ReachableViaWiFi);
  monitor->setStatusForTesting(net::ReachableViaWiFi);
  monitor->setStatusForTesting(net::NotReachable);
  ASSERT_TRUE(pumpUntilHeard(3));
  dispatch::RunLoop::main().runFor(100);
  EXPECT_EQ(statuses(), (std::vector<NetworkStatus>{net::NotReachable, net::ReachableViaWiFi, net::NotReachable}));
  for (const auto& h : heard_) EXPECT_EQ(h.object, monitor);
  EXPECT_FALSE(monitor->startNotifier());
  // Zero checks means the scripted check never ran, not even the first one that startNotifier
  // scheduled.
  EXPECT_EQ(checks->load(), 0);
}

}  // namespace
