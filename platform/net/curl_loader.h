// The default loader of the URL-loading system: HTTP and HTTPS requests on
// libcurl's multi interface, driven by one worker thread. Redirects are
// followed here (at most kMaxRedirects, only to http and https URLs) so that
// every hop reads and writes the shared cookie store for its own URL. Bodies
// are gzip- or deflate-decoded as the server labels them. HTTPS servers are
// checked against the system's certificates and, when the setting
// "api.caFile" names a file, against that file's too (the app's CA file
// serves its web app as well as its API: a loopback stand-in's CA, say).
//
// At most kMaxConnectionsPerHost connections go to one host at a time; the
// timeout of a waiting request runs while it waits.
//
// Requests keep their own header fields; one without a "User-Agent" is sent
// with kDefaultUserAgent, one without a "Cookie" with the cookie store's
// cookies for its URL. The method and body are the request's. A redirect to
// another origin leaves the request's "Cookie", "Authorization" and
// "Proxy-Authorization" behind for the rest of the load, as browsers and
// libcurl do; the cookie store's cookies for the new URL go instead.
//
// A body larger than the request's maximumResponseBodyLength (or
// kMaxBodyBytes) fails the load as soon as its announced length or the bytes
// received pass the limit; so does a body whose next bytes would take the
// bytes that all loads hold past their bound (in_flight.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/request.h"

namespace net {

// The user agent of native requests that set none.
inline constexpr const char* kDefaultUserAgent = "Zolvan/1.0 (Linux) URLLoading/1.0";

class CurlLoader final {
 public:
  static constexpr int kMaxRedirects = 10;
  // Connections open to one host at a time; more requests to it queue.
  static constexpr int kMaxConnectionsPerHost = 6;
  // Larger bodies fail with kURLErrorDataLengthExceedsMaximum; a request
  // may set a smaller limit.
  static constexpr size_t kMaxBodyBytes = size_t{64} << 20;

  // Exactly one of response and error is set. Runs once, on the loader's
  // worker thread, never inside load().
  using Completion = std::function<void(Ref<HTTPURLResponse> response, std::string body, Ref<ns::Error> error)>;

  // The process's loader, made on first use and never destroyed.
  static std::shared_ptr<CurlLoader> shared();

  CurlLoader();
  // Loads still running complete as cancelled.
  ~CurlLoader();
  CurlLoader(const CurlLoader&) = delete;
  CurlLoader& operator=(const CurlLoader&) = delete;

  // Starts a load and answers a ticket for cancel(). A cancelled load
  // completes with a kURLErrorCancelled error (unless it ended before).
  uint64_t load(Ref<URLRequest> request, Completion done);
  void cancel(uint64_t ticket);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Whether the default loader can load URLs of a scheme (http and https, any case).
bool isLoadableScheme(std::string_view scheme);

// Whether two absolute URLs have one origin: the same scheme and host (any
// case) and the same port, a missing one being the scheme's default.
bool isSameOrigin(const URL& a, const URL& b);

}  // namespace net
