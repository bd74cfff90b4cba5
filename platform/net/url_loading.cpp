#include "platform/net/url_loading.h"

#include "platform/net/curl_loader.h"
#include "platform/net/http_protocol.h"
#include "platform/net/in_flight.h"
#include "platform/net/url_error.h"

namespace net {

const std::shared_ptr<dispatch::Queue>& URLLoad::loadingQueue() {
  static auto* queue = new std::shared_ptr<dispatch::Queue>(dispatch::Queue::createSerial("net.url-loading"));
  return *queue;
}

URLLoad::URLLoad(Ref<URLRequest> request, Deliverer deliverer, Events events)
    : request_(std::move(request)), current_(request_), deliverer_(std::move(deliverer)), events_(std::move(events)) {}

std::shared_ptr<URLLoad> URLLoad::start(Ref<URLRequest> request, std::optional<URLProtocol::ClassInfo> protocolClass,
                                        Deliverer deliverer, Events events) {
  // The HTTP engine is made here, on the sender's thread, if no load has
  // made it yet: made later on the loading thread, it could start the TLS
  // library after the exit handlers had torn it down (a load started just
  // before the process exits), and its own exit handler would run too late.
  CurlLoader::shared();
  auto load = std::make_shared<URLLoad>(request ? request->mutableCopy() : nullptr, std::move(deliverer),
                                        std::move(events));
  loadingQueue()->async([load, protocolClass = std::move(protocolClass)] { load->begin(protocolClass); });
  return load;
}

void URLLoad::begin(std::optional<URLProtocol::ClassInfo> protocolClass) {
  {
    std::lock_guard lock(this->lock());
    if (ended_) return;  // cancelled before it started
  }
  if (!protocolClass && request_) protocolClass = URLProtocol::registeredClassForRequest(request_);
  if (!protocolClass && HTTPURLProtocol::canInitWithRequest(request_))
    protocolClass = URLProtocol::ClassInfo::of<HTTPURLProtocol>();
  if (!protocolClass || !request_) {
    auto error = urlError(kURLErrorUnsupportedURL, "unsupported URL", request_ ? request_->URL().get() : nullptr);
    std::lock_guard lock(this->lock());
    if (ended_) return;
    end([this, error] {
      if (events_.fail) events_.fail(error);
    });
    return;
  }
  auto canonical = protocolClass->canonical ? protocolClass->canonical(request_) : request_;
  if (!canonical) canonical = request_;
  auto protocol = protocolClass->make();
  {
    std::lock_guard lock(this->lock());
    current_ = canonical;
  }
  protocol->initWithRequest(canonical, nullptr, shared_from_this());
  protocol_ = protocol;
  protocol->startLoading();
}

Ref<URLRequest> URLLoad::currentRequest() const {
  std::lock_guard lock(const_cast<URLLoad*>(this)->lock());
  return current_;
}

void URLLoad::deliver(dispatch::Task task) {
  std::lock_guard lock(pendingMutex_);
  pending_.push_back(std::move(task));
}

void URLLoad::outermostHoldEnds() {
  {
    std::lock_guard lock(pendingMutex_);
    if (pending_.empty() || drainPosted_) return;
    drainPosted_ = true;
  }
  deliverer_([self = shared_from_this()] { self->drain(); });
}

void URLLoad::drain() {
  for (;;) {
    std::deque<dispatch::Task> batch;
    {
      std::lock_guard lock(pendingMutex_);
      if (pending_.empty()) {
        drainPosted_ = false;
        return;
      }
      batch.swap(pending_);
    }
    for (auto& task : batch) {
      // Checked where the event runs, so that a cancel made there stops what
      // was already on its way.
      if (!cancelled_.load()) task();
      task = nullptr;  // what it holds goes before the next event
    }
  }
}

void URLLoad::end(dispatch::Task last) {
  ended_ = true;
  deliver([this, last = std::move(last)] {
    last();
    events_ = {};  // what the events hold goes with the load's end
  });
  scheduleStop();
}

void URLLoad::scheduleStop() {
  loadingQueue()->async([self = shared_from_this()] {
    if (auto protocol = std::move(self->protocol_)) protocol->stopLoading();
  });
}

void URLLoad::cancel() {
  {
    std::lock_guard lock(this->lock());
    if (ended_) return;
    ended_ = true;
    cancelled_.store(true);
  }
  deliverer_([self = shared_from_this()] { self->events_ = {}; });
  scheduleStop();
}

void URLLoad::didReceiveResponse(URLProtocol&, const Ref<URLResponse>& response, URLCacheStoragePolicy policy) {
  std::lock_guard lock(this->lock());
  if (ended_ || !response) return;
  policy_.store(policy);
  deliver([this, response] {
    if (events_.response) events_.response(response);
  });
}

void URLLoad::didLoadData(URLProtocol&, const Ref<ns::Data>& data) {
  std::lock_guard lock(this->lock());
  if (ended_ || !data) return;
  deliver([this, data] {
    if (events_.data) events_.data(data);
    // The reader has the body now: a share it did not take over goes.
    (void)takeShareOf(data);
  });
}

void URLLoad::didFinishLoading(URLProtocol&) {
  std::lock_guard lock(this->lock());
  if (ended_) return;
  end([this] {
    if (events_.finish) events_.finish();
  });
}

void URLLoad::didFailWithError(URLProtocol&, const Ref<ns::Error>& error) {
  std::lock_guard lock(this->lock());
  if (ended_) return;
  auto reported = error ? error : urlError(kURLErrorUnknown, "the load failed", request_ ? request_->URL().get() : nullptr);
  end([this, reported] {
    if (events_.fail) events_.fail(reported);
  });
}

}  // namespace net
