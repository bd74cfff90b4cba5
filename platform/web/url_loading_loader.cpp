/*
 * Runs each resource load as a URL connection whose delegate, a Flight, buffers the latest
 * response and its body and then completes once on the main run loop. load() hands out increasing
 * tickets and records each connection with its flight in the shared Impl map. A flight holds the
 * Impl only weakly, so it can still finish after the loader is gone, and it removes its own entry
 * when it finishes. cancel() and the destructor cancel the connection and finish the flight with a
 * cancelled error, and finish() ignores any completion after the first.
 */
#include "platform/web/url_loading_loader.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/once_callback.h"
#include "platform/net/url_connection.h"

namespace web {

namespace {

// One load: the connection's delegate. Runs on the main run loop.
class Flight final : public net::URLConnectionDelegate {
 public:
  Flight(std::weak_ptr<URLLoadingResourceLoader::Impl> owner, uint64_t ticket, ResourceLoader::Completion done)
      : owner_(std::move(owner)), ticket_(ticket), done_(std::move(done), "resource load") {}

  // Each response starts the body over, so only the data received after the last response is kept.
  void connectionDidReceiveResponse(net::URLConnection&, const ns::Ref<net::URLResponse>& response) override {
    response_ = response;
    body_.clear();
  }
  void connectionDidReceiveData(net::URLConnection& connection, const ns::Ref<ns::Data>& data) override {
    // The check runs before appending, and a body of exactly kMaxBodyBytes (64 MiB) still passes.
    // The chunk that would cross the limit cancels the connection and fails the load.
    if (body_.size() + data->length() > URLLoadingResourceLoader::kMaxBodyBytes) {
      connection.cancel();
      auto url = connection.originalRequest()->URL();
      finish(nullptr, net::urlError(kURLErrorDataLengthExceedsMaximum, "the resource is too large", url.get()));
      return;
    }
    body_.append(data->view());
  }
  void connectionDidFinishLoading(net::URLConnection& connection) override {
    auto resource = std::make_shared<Resource>();
    resource->response = response_;
    // When no response arrived at all, one is made from the current request's URL and the body
    // length, leaving the other fields unset.
    if (!resource->response) {
      auto url = connection.currentRequest() ? connection.currentRequest()->URL() : nullptr;
      resource->response = net::URLResponse::make(url, std::nullopt, static_cast<int64_t>(body_.size()), std::nullopt);
    }
    resource->body = std::move(body_);
    finish(std::move(resource), nullptr);
  }
  void connectionDidFailWithError(net::URLConnection&, const ns::Ref<ns::Error>& error) override {
    finish(nullptr, error);
  }

  // Runs the completion once; later calls do nothing.
  void finish(std::shared_ptr<const Resource> resource, ns::Ref<ns::Error> error);

 private:
  // Weak, because the Impl's map holds this flight strongly through its Entry.
  std::weak_ptr<URLLoadingResourceLoader::Impl> owner_;
  uint64_t ticket_;
  dispatch::OnceCallback<std::shared_ptr<const Resource>, ns::Ref<ns::Error>> done_;
  ns::Ref<net::URLResponse> response_;
  std::string body_;
};

}  // namespace

struct URLLoadingResourceLoader::Impl {
  struct Entry {
    ns::Ref<net::URLConnection> connection;
    std::shared_ptr<Flight> flight;
  };
  // Pre-incremented in load(), so the first ticket is 1 and 0 never names a load.
  uint64_t lastTicket = 0;
  std::unordered_map<uint64_t, Entry> connections;  // main thread only
};

void Flight::finish(std::shared_ptr<const Resource> resource, ns::Ref<ns::Error> error) {
  // A cancel and the connection's own end may both reach here: the first
  // one completes the load.
  if (!done_.pending()) return;
  // Moving the callback out clears pending() for any call that re-enters, and keeps the callback
  // on the stack while erasing the entry may release a strong reference to this flight.
  auto done = std::move(done_);
  if (auto owner = owner_.lock()) owner->connections.erase(ticket_);
  done.callOn(dispatch::CallThread::main(), std::move(resource), std::move(error));
}

URLLoadingResourceLoader::URLLoadingResourceLoader() : impl_(std::make_shared<Impl>()) {}

URLLoadingResourceLoader::~URLLoadingResourceLoader() {
  // The map is moved out first, so each finish() below erases from an empty map instead of from
  // the one being iterated.
  auto entries = std::move(impl_->connections);
  for (auto& [ticket, entry] : entries) {
    entry.connection->cancel();
    // Finishing each flight with a cancelled error means every outstanding completion still runs
    // once.
    entry.flight->finish(nullptr, urlError(kURLErrorCancelled, "cancelled"));
  }
}

std::shared_ptr<URLLoadingResourceLoader> URLLoadingResourceLoader::shared() {
  // The heap-held pointer is never deleted, so the shared loader's destructor never runs and its
  // loads are never cancelled at exit. The static is initialised once, even if several threads
  // call at the same time.
  static auto* loader =
      new std::shared_ptr<URLLoadingResourceLoader>(std::make_shared<URLLoadingResourceLoader>());
  return *loader;
}

uint64_t URLLoadingResourceLoader::load(ns::Ref<net::URLRequest> request, Completion done) {
  uint64_t ticket = ++impl_->lastTicket;
  auto flight = std::make_shared<Flight>(impl_, ticket, std::move(done));
  // Delivered in the seam's mode too: an engine waiting for its page serves
  // the page's requests.
  auto connection = request && request->URL()
                        ? net::URLConnection::connectionWithRequest(request, flight, nullptr, kSeamRunLoopMode)
                        : nullptr;
  // A missing request, a missing URL or a connection that was not made fails in a posted task, so
  // the completion never runs inside load(). The ticket is not recorded, so cancel() on it does
  // nothing.
  if (!connection) {
    dispatch::RunLoop::main().post([flight] { flight->finish(nullptr, urlError(kURLErrorBadURL, "the request has no URL")); });
    return ticket;
  }
  impl_->connections[ticket] = Impl::Entry{connection, flight};
  return ticket;
}

void URLLoadingResourceLoader::cancel(uint64_t ticket) {
  auto it = impl_->connections.find(ticket);
  if (it == impl_->connections.end()) return;
  // The entry is copied before it is erased, which keeps the connection and the flight alive
  // through the calls below.
  auto entry = it->second;
  impl_->connections.erase(it);
  // Cancelled on the thread its delegate runs on: nothing more reaches the
  // flight from the connection, and the completion follows in a task.
  entry.connection->cancel();
  auto url = entry.connection->originalRequest()->URL();
  // If the connection already finished, finish()'s pending() check makes this posted call do
  // nothing.
  dispatch::RunLoop::main().post([flight = entry.flight, url] {
    flight->finish(nullptr, urlError(kURLErrorCancelled, "cancelled", url.get()));
  });
}

}  // namespace web
