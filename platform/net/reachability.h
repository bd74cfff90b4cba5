// A reachability monitor for one host name.
//
// A check resolves the name (getaddrinfo) and asks the kernel for a route to
// each address with a connect() of a UDP socket, which sends no traffic: the
// host counts as reachable when some address has a route. Linux does not
// tell Wi-Fi from a mobile network, so every reachable answer is
// ReachableViaWiFi.
//
// Once started, the notifier checks at once and then every
// "reachability.intervalSeconds" (default 5) on a global queue, and posts
// kReachabilityChangedNotification (object: the monitor) through the default
// notification centre on the main thread at the first result and at every
// change. currentReachabilityStatus() answers the last result
// (NotReachable before the first); it never blocks.
//
// For tests and the app binary's event channel, setStatusForTesting() sets
// the status by hand, delivered like a check's result (later, on the main
// queue, posting at a change), and switches the monitor's own checks off for
// good. Main thread only, except where noted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/runtime/runtime.h"

namespace net {

enum NetworkStatus : int64_t {
  NotReachable = 0,
  ReachableViaWiFi = 1,
  ReachableViaWWAN = 2,
};

inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class Reachability final : public rt::Object {
  RT_CLASS(Reachability, rt::Object)
 public:
  using Check = std::function<NetworkStatus(const std::string& hostName)>;

  // A monitor of `hostName`. A port ("host:8080", "[::1]:8080") is dropped
  // and the brackets of an IPv6 literal removed, so that a host setting can
  // be passed as it stands.
  static rt::Ref<Reachability> reachabilityWithHostName(std::string_view hostName);
  Reachability() = default;
  ~Reachability() override;

  const std::string& hostName() const { return host_; }

  // Starts the checks; answers false when they are already running or the
  // monitor is fake.
  bool startNotifier();
  // Stops them; a check under way is not reported.
  void stopNotifier();
  NetworkStatus currentReachabilityStatus() const { return status_; }
  // True once a status has been posted (the first check's result, or one set
  // by hand).
  bool hasReported() const { return reported_; }

  // Sets the status by hand: posts the notification when it changes (or
  // when it is the first status), and stops the monitor's own checks.
  void setStatusForTesting(NetworkStatus status);
  // Replaces the check of every monitor (nullptr restores the real one);
  // it runs on a global queue.
  static void setCheckForTesting(Check check);

  // The real check; blocking (name resolution). Thread-safe.
  static NetworkStatus checkHost(const std::string& hostName);
  // The host name without a port or IPv6 brackets.
  static std::string hostNameOnly(std::string_view text);

 private:
  void runCheck();
  void report(NetworkStatus status, uint64_t generation);

  std::string host_;
  NetworkStatus status_ = NotReachable;
  bool reported_ = false;  // a status has been posted
  bool fake_ = false;
  uint64_t generation_ = 0;  // grows at every start and stop: late results are dropped
  dispatch::RunLoop::TimerId timer_ = 0;
  bool checking_ = false;  // a check is on its way
};

}  // namespace net
