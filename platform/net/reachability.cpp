/*
 * Watches whether one host name has a route by rerunning a blocking resolve-and-connect probe, and
 * posts a notification when the first answer arrives or the answer changes. startNotifier() arms a
 * main-run-loop timer. Each tick calls runCheck(), which sends the host and the current check
 * function to a global queue, then brings the result back through the main queue to report(). A
 * generation counter, bumped at every start and stop, lets report() drop results of checks begun
 * before the latest stop. setStatusForTesting() switches the timer off for good and feeds statuses
 * through the same post-on-change rule.
 */
#include "platform/net/reachability.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings.h"

namespace net {

namespace {

// Used when the setting is missing, not finite or not positive; see intervalMs().
constexpr double kDefaultIntervalSeconds = 5;

// Allocated once and never freed, so the mutex is never destroyed.
std::mutex& checkMutex() {
  static auto* m = new std::mutex;
  return *m;
}
Reachability::Check& checkOverride() {
  static auto* c = new Reachability::Check;
  return *c;
}

// Reads the override under the lock so that a concurrent setCheckForTesting() is seen whole; an
// empty std::function override means the real checkHost().
Reachability::Check currentCheck() {
  std::lock_guard lock(checkMutex());
  if (checkOverride()) return checkOverride();
  return &Reachability::checkHost;
}

// Turns the seconds setting into timer milliseconds, kept between 10 ms and one day. Example:
// 0.001 s gives 1 ms, which is raised to 10; NaN or -3 falls back to 5 s and gives 5000; 200000 s
// is cut to 86400000.
uint64_t intervalMs() {
  double s = ns::Settings::shared().number("reachability.intervalSeconds", kDefaultIntervalSeconds);
  if (!std::isfinite(s) || s <= 0) s = kDefaultIntervalSeconds;
  double ms = std::min(s * 1000, 24.0 * 3600 * 1000);
  return std::max<uint64_t>(10, static_cast<uint64_t>(ms));
}

}  // namespace

// Examples: "[::1]:8080" and "[::1" give "::1", "host:443" gives "host", and "fe80::1" (two
// colons) stays whole.
std::string Reachability::hostNameOnly(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    return std::string(close == std::string_view::npos ? text.substr(1) : text.substr(1, close - 1));
  }
  auto colon = text.find(':');
  // One colon separates a port; more are an IPv6 literal without brackets.
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos)
    return std::string(text.substr(0, colon));
  return std::string(text);
}

// An empty name is not resolved at all. Each resolved address is tried in turn until one connect()
// succeeds; a failed resolution or an empty list counts as not reachable.
NetworkStatus Reachability::checkHost(const std::string& hostName) {
  if (hostName.empty()) return NotReachable;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  // Any port will do: a UDP connect() only picks a route, it sends nothing.
  if (::getaddrinfo(hostName.c_str(), "9", &hints, &list) != 0 || !list) return NotReachable;
  NetworkStatus status = NotReachable;
  for (addrinfo* ai = list; ai && status == NotReachable; ai = ai->ai_next) {
    // SOCK_CLOEXEC keeps this short-lived descriptor from being inherited by a child process
    // started meanwhile by another thread.
    int fd = ::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Any address with a route reports ReachableViaWiFi; nothing here tells networks apart.
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) status = ReachableViaWiFi;
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return status;
}

// Affects only checks queued afterwards, because runCheck() copies the check into each task.
void Reachability::setCheckForTesting(Check check) {
  std::lock_guard lock(checkMutex());
  checkOverride() = std::move(check);
}

rt::Ref<Reachability> Reachability::reachabilityWithHostName(std::string_view hostName) {
  auto r = std::make_shared<Reachability>();
  r->host_ = hostNameOnly(hostName);
  return r;
}

Reachability::~Reachability() {
  if (timer_) dispatch::RunLoop::main().cancelTimer(timer_);
}

// Refused for a fake monitor and while a timer exists. Bumping the generation and clearing
// checking_ lets the first tick start a check even while one from before a stop is still running;
// that older result is then dropped. A zero timer id is taken as failure. shared_from_this() needs
// the monitor to be owned by a shared pointer, as reachabilityWithHostName() makes it.
bool Reachability::startNotifier() {
  if (fake_ || timer_) return false;
  ++generation_;
  checking_ = false;
  // The timer callback holds only a weak reference, so the timer alone does not keep the monitor
  // alive.
  std::weak_ptr<Reachability> weak = std::static_pointer_cast<Reachability>(shared_from_this());
  timer_ = dispatch::RunLoop::main().addTimer(0, intervalMs(), [weak] {
    if (auto self = weak.lock()) self->runCheck();
  });
  return timer_ != 0;
}

// Bumping the generation makes report() discard any result still on its way.
void Reachability::stopNotifier() {
  if (timer_) dispatch::RunLoop::main().cancelTimer(timer_);
  timer_ = 0;
  ++generation_;
  checking_ = false;
}

// The host and the check are copied into the task, so the worker thread never touches the monitor;
// only the main-queue hop back does, through a weak reference.
void Reachability::runCheck() {
  // A slow resolution is not stacked up behind itself.
  if (checking_) return;
  checking_ = true;
  std::weak_ptr<Reachability> weak = std::static_pointer_cast<Reachability>(shared_from_this());
  uint64_t generation = generation_;
  dispatch::Queue::global()->async([weak, generation, host = host_, check = currentCheck()] {
    NetworkStatus status = check(host);
    dispatch::Queue::main()->async([weak, generation, status] {
      if (auto self = weak.lock()) self->report(status, generation);
    });
  });
}

// A result from an older generation, or one that arrives after the monitor went fake, is dropped
// without clearing checking_, because that flag now belongs to the newer run. Otherwise the next
// tick may check again, and a repeat of the last posted status posts nothing.
void Reachability::report(NetworkStatus status, uint64_t generation) {
  if (generation != generation_ || fake_) return;
  checking_ = false;
  if (reported_ && status == status_) return;
  status_ = status;
  reported_ = true;
  // Hold ourselves for the length of the delivery: an observer may drop us.
  auto self = shared_from_this();
  ns::NotificationCenter::defaultCenter()->postNotificationName(kReachabilityChangedNotification, self);
}

// Real checks are stopped only on the first call; later calls just queue another status. Unlike
// report(), no generation is compared, so every queued status is applied in order.
void Reachability::setStatusForTesting(NetworkStatus status) {
  if (!fake_) {
    stopNotifier();
    fake_ = true;
  }
  std::weak_ptr<Reachability> weak = std::static_pointer_cast<Reachability>(shared_from_this());
  // Delivered like a real result: later, on the main queue.
  dispatch::Queue::main()->async([weak, status] {
    auto self = weak.lock();
    if (!self) return;
    if (self->reported_ && status == self->status_) return;
    self->status_ = status;
    self->reported_ = true;
    ns::NotificationCenter::defaultCenter()->postNotificationName(kReachabilityChangedNotification, self);
  });
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::Reachability);
