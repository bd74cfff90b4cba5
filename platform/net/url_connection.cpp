/*
 * Copies the request, picks a deliverer that runs each event on the given queue or on the creating
 * thread's run loop, wraps the delegate's calls as load events and starts a URLLoad, to which
 * cancel and currentRequest defer.
 */
#include "platform/net/url_connection.h"

namespace net {

Ref<URLConnection> URLConnection::connectionWithRequest(const Ref<URLRequest>& request,
                                                        std::shared_ptr<URLConnectionDelegate> delegate,
                                                        std::shared_ptr<dispatch::Queue> delegateQueue,
                                                        std::string alsoInMode) {
  // A null request, or one without a URL, gives nil before any load starts.
  if (!request || !request->URL()) return nullptr;
  auto connection = std::make_shared<URLConnection>();
  connection->original_ = request->mutableCopy();
  URLLoad::Deliverer deliverer;
  if (delegateQueue) {
    deliverer = [delegateQueue](dispatch::Task task) { delegateQueue->async(std::move(task)); };
  } else {
    // The run loop is taken here, on the creating thread, not where the deliverer later runs.
    dispatch::RunLoop* loop = &dispatch::RunLoop::current();
    deliverer = [loop, alsoInMode](dispatch::Task task) {
      if (alsoInMode.empty()) {
        loop->post(std::move(task));
        return;
      }
      // Runs once, in whichever mode comes first.
      auto once = std::make_shared<dispatch::Task>(std::move(task));
      // The task is posted in two modes, so it may be called twice; the first call empties the
      // shared slot and the second finds it empty.
      auto run = [once] {
        if (!*once) return;
        auto taken = std::move(*once);
        *once = nullptr;
        taken();
      };
      loop->post(run);
      loop->post(run, alsoInMode);
    };
  }
  // The events hold the connection and its delegate until the load ends.
  URLLoad::Events events;
  // Each event holds the connection, which keeps it alive while the load keeps its events.
  events.response = [connection, delegate](const Ref<URLResponse>& response) {
    if (delegate) delegate->connectionDidReceiveResponse(*connection, response);
  };
  events.data = [connection, delegate](const Ref<ns::Data>& data) {
    if (delegate) delegate->connectionDidReceiveData(*connection, data);
  };
  events.finish = [connection, delegate] {
    if (delegate) delegate->connectionDidFinishLoading(*connection);
  };
  events.fail = [connection, delegate](const Ref<ns::Error>& error) {
    if (delegate) delegate->connectionDidFailWithError(*connection, error);
  };
  connection->load_ = URLLoad::start(connection->original_, std::nullopt, std::move(deliverer), std::move(events));
  return connection;
}

void URLConnection::cancel() {
  if (load_) load_->cancel();
}

Ref<URLRequest> URLConnection::currentRequest() const { return load_ ? load_->currentRequest() : original_; }

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::URLConnection)
