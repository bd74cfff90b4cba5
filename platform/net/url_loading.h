// The core of the URL-loading system, shared by connections and download
// sessions: one load of one request by one protocol instance, with the
// load's client.
//
// Protocol instances are made, started and stopped on one process-wide
// loading thread (a serial queue). The client is thread-safe: a protocol may
// answer from any thread; each answer is handed to the load's deliverer (a
// run loop or a queue) in the order in which the client received it, and
// what one hold of the client's lock produced (a whole answer: response,
// data and end) goes there in one hand-off. After
// the load has finished, failed or been cancelled, the client ignores every
// call, nothing more reaches the events, and the protocol's stopLoading is
// called once on the loading thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

#include "platform/dispatch/dispatch.h"
#include "platform/net/url_protocol.h"

namespace net {

class URLLoad final : public URLProtocolClient, public std::enable_shared_from_this<URLLoad> {
 public:
  // What the load reports, each on the deliverer.
  struct Events {
    std::function<void(const Ref<URLResponse>&)> response;
    std::function<void(const Ref<ns::Data>&)> data;
    std::function<void()> finish;
    std::function<void(const Ref<ns::Error>&)> fail;
  };
  // Runs a task where the events belong.
  using Deliverer = std::function<void(dispatch::Task)>;

  // Starts a load on the loading thread. With a protocol class, that class
  // loads the request; without one, the registry is asked (newest first) and
  // then the default loader; a request that none of them takes fails with
  // kURLErrorUnsupportedURL.
  static std::shared_ptr<URLLoad> start(Ref<URLRequest> request, std::optional<URLProtocol::ClassInfo> protocolClass,
                                        Deliverer deliverer, Events events);

  // Nothing more is delivered once this returns when called on the
  // deliverer's thread; a load that has not ended is stopped.
  void cancel();
  // The request after the protocol class's canonical form (set on the
  // loading thread once the load has started).
  Ref<URLRequest> currentRequest() const;

  // The client calls.
  void didReceiveResponse(URLProtocol& protocol, const Ref<URLResponse>& response,
                          URLCacheStoragePolicy policy) override;
  void didLoadData(URLProtocol& protocol, const Ref<ns::Data>& data) override;
  void didFinishLoading(URLProtocol& protocol) override;
  void didFailWithError(URLProtocol& protocol, const Ref<ns::Error>& error) override;

  // The storage policy of the last response received (NotAllowed before one).
  URLCacheStoragePolicy storagePolicy() const { return policy_.load(); }

  // The loading thread's queue.
  static const std::shared_ptr<dispatch::Queue>& loadingQueue();

  URLLoad(Ref<URLRequest> request, Deliverer deliverer, Events events);

 private:
  void begin(std::optional<URLProtocol::ClassInfo> protocolClass);
  // Queues an event for the deliverer; called under lock(). The queue is
  // handed over when the outermost hold of lock() ends.
  void deliver(dispatch::Task task);
  void outermostHoldEnds() override;
  // On the deliverer: runs the queued events in order.
  void drain();
  void end(dispatch::Task last);
  void scheduleStop();

  Ref<URLRequest> request_;
  Ref<URLRequest> current_;  // under lock()
  Deliverer deliverer_;
  Events events_;
  Ref<URLProtocol> protocol_;  // loading thread only
  bool ended_ = false;          // under lock()
  std::atomic<bool> cancelled_{false};
  std::atomic<URLCacheStoragePolicy> policy_{URLCacheStoragePolicy::NotAllowed};
  // Events on their way to the deliverer. A separate mutex, so that the
  // deliverer never waits for a whole answer to be made under lock().
  std::mutex pendingMutex_;
  std::deque<dispatch::Task> pending_;  // under pendingMutex_
  bool drainPosted_ = false;            // under pendingMutex_: a drain is on its way or running
};

}  // namespace net
