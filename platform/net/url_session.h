// Download sessions ("NSURLSession") with the default configuration: data
// tasks whose completion handlers run on the session's own serial delegate
// queue.
//
// A session's requests go straight to the default loader (HTTP and HTTPS)
// and never to the registered protocols, so a protocol that downloads
// through a session can never be asked about its own download. As on the
// platform, an HTTP error status is still a completion with the body and
// the response; the error is set only when no answer arrived (no
// connection, a time-out, a cancel).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/net/url_loading.h"

namespace net {

class URLSession;

class URLSessionDataTask final : public rt::Object {
  RT_CLASS_NAMED(URLSessionDataTask, "NSURLSessionDataTask", rt::Object)
 public:
  enum class State : int64_t { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
  // Exactly one of response and error is set for an answer; both may be set
  // for neither. Called exactly once.
  using CompletionHandler =
      std::function<void(const Ref<ns::Data>& data, const Ref<URLResponse>& response, const Ref<ns::Error>& error)>;

  URLSessionDataTask() = default;

  // Starts a suspended task; does nothing otherwise.
  void resume();
  // Stops the transfer; the completion handler receives kURLErrorCancelled
  // unless the task had already completed.
  void cancel();
  State state() const { return state_.load(); }
  const Ref<URLRequest>& originalRequest() const { return request_; }
  uint64_t taskIdentifier() const { return identifier_; }

 private:
  friend class URLSession;
  void complete(const Ref<ns::Data>& data, const Ref<URLResponse>& response, const Ref<ns::Error>& error);

  std::shared_ptr<dispatch::Queue> queue_;
  Ref<URLRequest> request_;
  uint64_t identifier_ = 0;
  std::atomic<State> state_{State::Suspended};
  std::mutex mutex_;
  CompletionHandler handler_;       // under mutex_; taken when it runs
  std::shared_ptr<URLLoad> load_;   // under mutex_
  Ref<URLResponse> response_;       // delegate queue only
  std::vector<uint8_t> body_;       // delegate queue only
};

class URLSession final : public rt::Object {
  RT_CLASS_NAMED(URLSession, "NSURLSession", rt::Object)
 public:
  // The process-wide session, made on first use.
  static Ref<URLSession> sharedSession();
  // sessionWithConfiguration: with the default configuration: a new session
  // with a serial delegate queue of its own.
  static Ref<URLSession> session();

  URLSession();

  // A suspended task for the request (a copy of it is loaded); resume() it.
  Ref<URLSessionDataTask> dataTaskWithRequest(const Ref<URLRequest>& request,
                                              URLSessionDataTask::CompletionHandler completion);
  Ref<URLSessionDataTask> dataTaskWithURL(const Ref<URL>& url, URLSessionDataTask::CompletionHandler completion);

  const std::shared_ptr<dispatch::Queue>& delegateQueue() const { return queue_; }

 private:
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace net
