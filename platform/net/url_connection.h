// A URL connection ("NSURLConnection"): one load through the URL-loading
// system, its registered protocols included, reported to a delegate.
//
// The load starts at once. The delegate hears, in order, the response, each
// piece of data and then the end or the failure; every call runs on the run
// loop of the thread that made the connection (the main run loop for the
// container), or on the given queue. The connection keeps its delegate until
// the load has ended or is cancelled; after cancel() the delegate hears
// nothing more.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/net/url_loading.h"

namespace net {

class URLConnection;

// The connection's delegate and data-delegate calls; all optional.
class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  // connection:didReceiveResponse:
  virtual void connectionDidReceiveResponse(URLConnection&, const Ref<URLResponse>&) {}
  // connection:didReceiveData:
  virtual void connectionDidReceiveData(URLConnection&, const Ref<ns::Data>&) {}
  // connectionDidFinishLoading:
  virtual void connectionDidFinishLoading(URLConnection&) {}
  // connection:didFailWithError:
  virtual void connectionDidFailWithError(URLConnection&, const Ref<ns::Error>&) {}
};

class URLConnection final : public rt::Object {
  RT_CLASS_NAMED(URLConnection, "NSURLConnection", rt::Object)
 public:
  URLConnection() = default;

  // connectionWithRequest:delegate: -- nil for a request without a URL.
  // Without a queue, the delegate's calls run in the run loop's common
  // modes and, when given, in `alsoInMode` as well (scheduled in one more
  // mode).
  static Ref<URLConnection> connectionWithRequest(const Ref<URLRequest>& request,
                                                  std::shared_ptr<URLConnectionDelegate> delegate,
                                                  std::shared_ptr<dispatch::Queue> delegateQueue = nullptr,
                                                  std::string alsoInMode = {});

  void cancel();
  // The request as given, and as the chosen protocol class made it canonical.
  const Ref<URLRequest>& originalRequest() const { return original_; }
  Ref<URLRequest> currentRequest() const;

 private:
  Ref<URLRequest> original_;
  std::shared_ptr<URLLoad> load_;
};

}  // namespace net
