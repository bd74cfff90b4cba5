// The default loader as a protocol: HTTP and HTTPS through the libcurl
// loader (curl_loader.h). It is not in the registry; the URL-loading system
// falls back to it for requests that no registered class takes, and download
// sessions use it directly.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/net/url_protocol.h"

namespace net {

class HTTPURLProtocol final : public URLProtocol {
  RT_CLASS_NAMED(HTTPURLProtocol, "_NSURLHTTPProtocol", URLProtocol)
 public:
  HTTPURLProtocol() = default;

  // http and https URLs.
  static bool canInitWithRequest(const Ref<URLRequest>& request);

  // Hands the request to the loader; its answer reaches the client as one
  // response, the whole body (when not empty) and the end, or as a failure.
  void startLoading() override;
  // Cancels the transfer when it is still running.
  void stopLoading() override;

 private:
  std::mutex mutex_;
  uint64_t ticket_ = 0;
  bool ended_ = false;
};

}  // namespace net
