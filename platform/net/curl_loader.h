// The process's one HTTP engine: HTTP and HTTPS requests on libcurl's multi
// interface, driven by one worker thread. It is the URL-loading system's
// default loader (http_protocol.h), which pages, resources, XMLHttpRequest,
// downloads and the HTTP client of the app's API calls (http_client.h) all
// go through.
//
// Redirects are followed here (at most kMaxRedirects, only to http and https
// URLs) so that every hop reads and writes the shared cookie store for its
// own URL. Bodies are gzip- or deflate-decoded as the server labels them.
// HTTPS servers are checked against the system's certificates and, when the
// setting "api.caFile" names a file, against that file's too (the app's CA
// file serves its web app as well as its API: a loopback stand-in's CA, say).
//
// At most kMaxConnectionsPerHost connections go to one host at a time; the
// timeout of a waiting request runs while it waits.
//
// Requests keep their own header fields (one with an empty value is sent
// empty); one without a "User-Agent" is sent with kDefaultUserAgent, one
// without a "Cookie" with the cookie store's cookies for its URL. The method
// and body are the request's. A redirect to another origin leaves the
// request's "Cookie", "Authorization" and "Proxy-Authorization" behind for
// the rest of the load, as browsers and libcurl do; the cookie store's
// cookies for the new URL go instead.
//
// A request may turn three of these off (request.h): the cookie store
// (nothing sent from it, nothing stored in it), redirects (a 3xx answer is
// the response) and the default user agent (none is sent).
//
// A body larger than the request's maximumResponseBodyLength (or
// kMaxBodyBytes) fails the load as soon as its announced length or the bytes
// received pass the limit. A body whose next bytes would take the bytes that
// all loads and readers hold past their bound (in_flight.h) waits while
// bodies held past the loads fill it, and fails otherwise; a refused body
// gives its share of that bound back at once, and a finished one hands its
// share on with the body.
//
// Failures carry the platform's URL error codes (url_error.h) and its
// descriptions ("The request timed out.").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/in_flight.h"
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
  // worker thread, never inside load(). The body is the loader's own buffer,
  // handed over (ns::Data takes it as it is), with its share of the bytes in
  // flight (nullptr with an error), which counts it until it goes.
  using Completion = std::function<void(Ref<HTTPURLResponse> response, std::vector<uint8_t> body,
                                        Ref<ns::Error> error, std::shared_ptr<InFlightBody> share)>;

  // The process's loader, made on first use and never destroyed. When the
  // process exits, its worker is stopped (the loads still running complete
  // as cancelled) before the TLS library is torn down; a load started after
  // that never completes.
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

  // For tests: a name-to-address table that every load consults before the
  // system's resolver, as "host:port:address" entries (libcurl's
  // CURLOPT_RESOLVE form); an entry "host:port:" makes the name one that does
  // not resolve (kURLErrorCannotFindHost, nothing is looked up). Replaces the
  // table; an empty list turns it off.
  static void setResolveForTesting(std::vector<std::string> entries);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
