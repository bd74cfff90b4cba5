/*
 * Makes a session's data tasks and drives each task's load. resume hands a copy of the request to
 * URLLoad with the HTTP protocol class and a dispatcher onto the session's serial queue. It then
 * gathers the response and body through event callbacks and passes the result to complete. Finish,
 * failure and cancel all end in complete, and only the first call finds handler_ under mutex_ and
 * runs it.
 */
#include "platform/net/url_session.h"

#include "platform/net/http_protocol.h"
#include "platform/net/url_error.h"

namespace net {

namespace {
std::atomic<uint64_t> gLastTaskIdentifier{0};
}  // namespace

Ref<URLSession> URLSession::sharedSession() {
  static auto* shared = new Ref<URLSession>(session());
  return *shared;
}

Ref<URLSession> URLSession::session() { return std::make_shared<URLSession>(); }

URLSession::URLSession() : queue_(dispatch::Queue::createSerial("net.url-session.delegate")) {}

Ref<URLSessionDataTask> URLSession::dataTaskWithRequest(const Ref<URLRequest>& request,
                                                        URLSessionDataTask::CompletionHandler completion) {
  auto task = std::make_shared<URLSessionDataTask>();
  task->queue_ = queue_;
  task->request_ = request ? request->mutableCopy() : nullptr;
  // Pre-increment, so the first task gets 1 and 0 never names a task.
  task->identifier_ = ++gLastTaskIdentifier;
  task->handler_ = std::move(completion);
  return task;
}

Ref<URLSessionDataTask> URLSession::dataTaskWithURL(const Ref<URL>& url,
                                                    URLSessionDataTask::CompletionHandler completion) {
  return dataTaskWithRequest(url ? URLRequest::requestWithURL(url) : nullptr, std::move(completion));
}

void URLSessionDataTask::resume() {
  State expected = State::Suspended;
  // Only the Suspended-to-Running change goes on. A second resume returns here, and so does a
  // resume after cancel, because cancel leaves the state at Canceling.
  if (!state_.compare_exchange_strong(expected, State::Running)) return;
  auto me = std::static_pointer_cast<URLSessionDataTask>(self());
  if (!request_ || !request_->URL()) {
    queue_->async([me] { me->complete(nullptr, nullptr, urlError(kURLErrorBadURL, "the request has no URL")); });
    return;
  }
  URLLoad::Events events;
  events.response = [me](const Ref<URLResponse>& response) {
    me->response_ = response;
    // A new response starts a new body, dropping any bytes gathered for an earlier one.
    me->body_.clear();
  };
  events.data = [me](const Ref<ns::Data>& data) {
    me->body_.insert(me->body_.end(), data->bytes().begin(), data->bytes().end());
  };
  events.finish = [me] { me->complete(ns::Data::make(std::move(me->body_)), me->response_, nullptr); };
  events.fail = [me](const Ref<ns::Error>& error) { me->complete(nullptr, nullptr, error); };
  auto queue = queue_;
  auto load = URLLoad::start(request_, URLProtocol::ClassInfo::of<HTTPURLProtocol>(),
                             [queue](dispatch::Task task) { queue->async(std::move(task)); }, std::move(events));
  std::lock_guard lock(mutex_);
  load_ = std::move(load);
}

void URLSessionDataTask::cancel() {
  std::shared_ptr<URLLoad> load;
  {
    std::lock_guard lock(mutex_);
    // A null handler means complete has already run, so a late cancel neither stops anything nor
    // reports.
    if (!handler_) return;  // completed already
    load = std::move(load_);
  }
  state_.store(State::Canceling);
  if (load) load->cancel();
  auto me = std::static_pointer_cast<URLSessionDataTask>(self());
  // The cancel error goes through complete on the delegate queue. If the load's finish or failure
  // reached complete first, this call finds no handler and does nothing.
  queue_->async([me] {
    me->complete(nullptr, nullptr, urlError(kURLErrorCancelled, "cancelled", me->request_ ? me->request_->URL().get() : nullptr));
  });
}

void URLSessionDataTask::complete(const Ref<ns::Data>& data, const Ref<URLResponse>& response,
                                  const Ref<ns::Error>& error) {
  CompletionHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = std::move(handler_);
    handler_ = nullptr;
    load_.reset();
  }
  state_.store(State::Completed);
  // The handler runs after the lock is released, so it may call cancel or resume on this task
  // without blocking on mutex_.
  if (handler) handler(data, response, error);
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::URLSessionDataTask)
RT_DEFINE_CLASS_PLAIN(net::URLSession)
