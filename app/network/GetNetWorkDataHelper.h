// The one road from native code to the platform's HTTP API: a GET or a POST
// with the API's two request headers, the JSON answer parsed by the HTTP
// client, and either the parsed answer or the failure handed to the caller.
// The helper does not look into the answer: each caller tests the envelope
// ("response_status"."success" is 1 when the API accepted the call).
//
// Headers of every request:
//   "Authorization"  "Basic " and the credential of the setting
//                    "api.basicCredential"
//   "Zolvan-Token"   the token the caller passes; absent without one
// Neither value is ever logged or traced.
//
// Exactly one of the two closures runs, exactly once, later, on the main
// thread; never inside the call. That holds for refusals before anything is
// sent as well: a URL that does not parse, a token or credential holding CR
// or LF (it would split the request's header block). Redirects are never
// followed (the headers would go along to the other host) and TLS peers are
// verified; see platform/net/http_client.h.
//
// Main thread only; the helper keeps no state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/net/http_client.h"
#include "platform/runtime/runtime.h"

// The user default that holds the signed-in user's token.
inline constexpr const char* kUserTokenDefaultsKey = "token";

class GetNetWorkDataHelper final : public rt::Object {
  RT_CLASS(GetNetWorkDataHelper, rt::Object)
 public:
  using Token = std::optional<std::string>;
  using Success = std::function<void(const rt::Id& responseObject)>;
  using Failure = std::function<void(const rt::Ref<net::HTTPFailure>& error)>;

  static constexpr const char* kAuthorizationHeader = "Authorization";
  static constexpr const char* kTokenHeader = "Zolvan-Token";

  // get:token:success:failure: -- a GET of the URL's absolute text, with the
  // client's default time-out.
  static void get(std::string_view url, const Token& token, Success success, Failure failure);
  // getTwo:token:success:failure: -- the same GET; the address calls use it.
  static void getTwo(std::string_view url, const Token& token, Success success, Failure failure);
  // post:value:params:success:failure: -- a POST of the URL text unchanged,
  // the parameters form-encoded in the body, with the time-out of the
  // setting "http.postTimeoutSeconds" (10 seconds).
  static void post(std::string_view url, const Token& token, const rt::Ref<ns::Dictionary>& params, Success success,
                   Failure failure);

  // The signed-in user's token: the text stored under "token"; nullopt when
  // there is none.
  static Token userToken();
  // The API's HTTPS root (setting "api.base"), without a trailing slash.
  static std::string apiBase();

  static constexpr double kPostTimeoutSeconds = 10;

 private:
  // A new client for one request, with the two headers set.
  static rt::Ref<net::HTTPClient> clientFor(const Token& token);
};
