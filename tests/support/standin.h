// A loopback stand-in of the platform's two servers, for the tests and the
// README's run command:
//   - the web-app host over HTTP (or over HTTPS, with the API's certificate,
//     when Options::webAppOverTls is set): "/" is a small demo web application whose
//     page calls "ZShell" through the container's bridge and shows the
//     answers, and offers calls of the payment modules to the events file
//     (demoPay.pay(module, event)); "/brivel.js" is the container's page
//     script from the resources directory; "/thumb.png" the page's share
//     thumbnail;
//   - the API over HTTPS with a certificate made at start: a new CA and a
//     server certificate for 127.0.0.1, ::1 and localhost signed by it. The
//     CA's certificate is written to caFile() for the app's "api.caFile".
// Every API path of the app has a canned answer (a success envelope with
// plausible fields); tests replace answers per path. Every request received,
// on either server, is recorded before it is answered.
//
// Both servers listen on 127.0.0.1 only. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// One canned answer.
struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra fields, e.g. Location
  uint64_t delayMs = 0;        // wait this long before answering
  bool closeConnection = false;  // send the head, then close before the body

  // 200, {"response_status":{"success":1,"message":"OK"}} plus the fields
  // of `fieldsJson` (a JSON object text; its keys are added at the top).
  static Answer success(std::string_view fieldsJson = "{}");
  // 200, the envelope with "success" 0 and the message.
  static Answer refusal(std::string_view message);
  // Any status with a JSON body.
  static Answer json(int status, std::string body);
  // 500 with a JSON body.
  static Answer serverError(std::string body = R"({"msg":"internal error"})");
  // 200 with an HTML body labelled "text/html".
  static Answer wrongContentType();
  // 200, labelled JSON, with a body that is not JSON.
  static Answer invalidJson();
  // `inner`, after `ms` milliseconds.
  static Answer slow(uint64_t ms, Answer inner = success());
  // The head of a 200 answer with a body length, then the connection closes.
  static Answer closed();
};

struct ReceivedRequest {
  std::string scheme;  // the web app's ("http", or "https" over TLS), or "https" (API)
  bool api = false;    // the API's server took it
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first field of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  size_t headerCount(std::string_view name) const;
};

class StandIn {
 public:
  struct Options {
    int httpPort = 0;   // 0: any free port
    int httpsPort = 0;  // 0: any free port
    std::string resourcesDirectory;  // empty: the bundle's
    std::string caOut;  // also write the CA certificate here
    bool webAppOverTls = false;  // serve the web app over HTTPS
  };

  StandIn();
  explicit StandIn(Options options);  // throws std::runtime_error when a port is taken
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // The web app's port (HTTP, or HTTPS with webAppOverTls) and the API's.
  int httpPort() const;
  int httpsPort() const;
  // "127.0.0.1:<http port>": the app's "webapp.host".
  std::string webAppHost() const;
  // "http", or "https" with webAppOverTls: the app's "webapp.scheme".
  std::string webAppScheme() const;
  // "https://127.0.0.1:<https port>": the app's "api.base".
  std::string apiBase() const;
  // The CA certificate (PEM) that the API's certificate chains to.
  std::string caFile() const;

  // The answer of an API path (the path without its query).
  void setAnswer(const std::string& path, Answer answer);
  // The answer of a web-app path; "/" serves the demo page until replaced.
  void setWebAnswer(const std::string& path, Answer answer);
  // Back to the canned answers.
  void resetAnswers();

  std::vector<ReceivedRequest> requests() const;
  // The requests whose path is `path`.
  std::vector<ReceivedRequest> requestsTo(std::string_view path) const;
  void clearRequests();
  // Called with every request as it arrives (from a server thread).
  void onRequest(std::function<void(const ReceivedRequest&)> observer);

  // The token that the demo page hands to the shell ("syncAccount").
  static constexpr const char* kDemoToken = "demo-user-token-7f3a9c";

  // The canned API answers, by path.
  static std::map<std::string, Answer> cannedAnswers();
  // The demo web application's page.
  static std::string demoPage();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace support
