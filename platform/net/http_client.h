// The app's HTTP client for JSON APIs, on the URL-loading system: each
// request is one load by the default loader (curl_loader.h), never by a
// registered protocol class, so interception never sees an API call.
//
// A client object carries the settings of its later requests: header fields
// and a time-out (default: the setting "http.timeoutSeconds"). GET sends no
// parameters; POST sends a dictionary form-encoded. An answer succeeds when
// its status lies in 200-299, its media type is "application/json",
// "text/json" or "text/javascript" (compared without case, parameters
// ignored) and its body is one JSON object or array; the success callback
// receives the parsed value. Everything else fails with an HTTPFailure.
//
// Exactly one of the two callbacks runs, exactly once, always later on the
// main queue, never inside GET or POST: refusals before sending (a URL that
// does not parse, a scheme other than http or https, a header name or value
// that would break the request, such as a value holding CR or LF) included.
// A request that the engine drops without an outcome fails as cancelled.
// Requests run concurrently; the answer is read off the main thread. They
// share the URL-loading system's connections (a few per host, see
// CurlLoader::kMaxConnectionsPerHost) with the pages' loads, and a request's
// time-out counts any wait for one of them.
//
// Failures carry the URL-loading system's errors (url_error.h): the
// transport's, kURLErrorBadServerResponse for a status outside 200-299,
// kURLErrorCannotDecodeContentData for another content type, and
// kURLErrorUnknown for a header that would break the request. A body that
// is not JSON fails with the JSON reader's error (ns::JSON::kErrorDomain,
// ns::JSON::kReadCorruptError).
//
// Safety: TLS peers and host names are verified, against the CA file of the
// setting "api.caFile" as well as the system's store. Redirects are never
// followed: the request's headers carry the user's credential and token,
// which must not reach another host; a 3xx answer is a failure like any
// other status outside 200-299. No cookies are sent or stored and no
// User-Agent is sent. Bodies are capped at kMaxBodyBytes, and by the bound
// on the bytes all loads hold at once (in_flight.h).
//
// Each request traces "api <METHOD> <path>": the path only, never the query,
// headers or bodies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/request.h"
#include "platform/net/url_error.h"
#include "platform/runtime/runtime.h"

namespace net {

// The outcome of a failed request: the error, and when the server answered,
// its response (status and header fields) and the raw body.
class HTTPFailure final : public rt::Object {
  RT_CLASS(HTTPFailure, rt::Object)
 public:
  HTTPFailure() = default;
  HTTPFailure(Ref<ns::Error> error, Ref<HTTPURLResponse> response, Ref<ns::Data> body)
      : error_(std::move(error)), response_(std::move(response)), body_(std::move(body)) {}

  const Ref<ns::Error>& error() const { return error_; }
  // Nil when no answer arrived.
  const Ref<HTTPURLResponse>& response() const { return response_; }
  const Ref<ns::Data>& body() const { return body_; }
  // The answer's status; 0 when no answer arrived.
  int64_t statusCode() const { return response_ ? response_->statusCode() : 0; }

  // The error's description and the status; never the body.
  std::string description() const override;

 private:
  Ref<ns::Error> error_;
  Ref<HTTPURLResponse> response_;
  Ref<ns::Data> body_;
};

class HTTPClient final : public rt::Object {
  RT_CLASS(HTTPClient, rt::Object)
 public:
  using Success = std::function<void(const rt::Id& json)>;
  using Failure = std::function<void(const Ref<HTTPFailure>& failure)>;

  static constexpr size_t kMaxBodyBytes = size_t{16} << 20;
  static constexpr double kFallbackTimeoutSeconds = 60;

  // A client with no header fields and the default time-out.
  static Ref<HTTPClient> client();
  HTTPClient();

  // Sets a header field of the later requests; nullopt removes it. Names
  // compare without case. Checked when a request is sent.
  void setValue(std::optional<std::string> value, std::string_view field);
  std::optional<std::string> valueForHeaderField(std::string_view field) const;
  // Seconds; a value that is not positive and finite restores the default.
  void setTimeoutInterval(double seconds);
  double timeoutInterval() const { return timeout_; }

  void GET(std::string_view url, Success success, Failure failure);
  void POST(std::string_view url, const Ref<ns::Dictionary>& parameters, Success success, Failure failure);

  // "application/x-www-form-urlencoded" text of the parameters: names and
  // values percent-encoded (every byte but ALPHA, DIGIT and "-._~"), pairs in
  // the dictionary's order, joined with "&". A nested dictionary gives
  // "name[key]" pairs, an array "name[]" pairs; the null object an empty
  // value; any other value its text form.
  static std::string formEncode(const Ref<ns::Dictionary>& parameters);
  // True for "application/json", "text/json" and "text/javascript", in any
  // case, with or without parameters.
  static bool isAcceptableContentType(std::string_view contentType);

 private:
  void send(std::string method, std::string_view url, std::string body, Success success, Failure failure);

  std::vector<std::pair<std::string, std::string>> headers_;
  double timeout_;
};

}  // namespace net
