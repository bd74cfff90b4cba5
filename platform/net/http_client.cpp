#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/once_callback.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/net/in_flight.h"
#include "platform/net/request.h"
#include "platform/net/url.h"

namespace net {

namespace {


std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

Ref<ns::Error> makeError(std::string domain, int64_t code, std::string description) {
  return ns::Error::make(std::move(domain), code, std::move(description));
}

Ref<ns::Error> urlError(int64_t code, std::string description) {
  return makeError(HTTPClient::kErrorDomain, code, std::move(description));
}

// Calls exactly one of the two callbacks, once, on the main queue. One that
// is destroyed without an outcome fails as cancelled, so that no caller is
// left waiting.
class Completion {
 public:
  using Outcome = dispatch::OnceCallback<rt::Id, Ref<HTTPFailure>>;
  Completion(HTTPClient::Success success, HTTPClient::Failure failure)
      : outcome_(
            [success = std::move(success), failure = std::move(failure)](rt::Id json, Ref<HTTPFailure> failed) {
              if (failed) {
                if (failure) failure(failed);
              } else if (success) {
                success(json);
              }
            },
            "HTTP request") {}
  ~Completion() {
    if (!done_.exchange(true))
      post(nullptr, std::make_shared<HTTPFailure>(
                        urlError(HTTPClient::kErrorCancelled, "The request was cancelled."), nullptr, nullptr));
  }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  void succeed(rt::Id json) {
    if (!done_.exchange(true)) post(std::move(json), nullptr);
  }
  void fail(Ref<HTTPFailure> failure) {
    if (!done_.exchange(true)) post(nullptr, std::move(failure));
  }

 private:
  void post(rt::Id json, Ref<HTTPFailure> failure) {
    // The task owns the outcome; std::function needs a copyable task.
    auto outcome = std::make_shared<Outcome>(std::move(outcome_));
    dispatch::Queue::main()->async([outcome, json = std::move(json), failure = std::move(failure)] {
      (*outcome)(json, failure);
    });
  }

  Outcome outcome_;
  std::atomic<bool> done_{false};
};

// One request on its way through the engine. Owned by the engine; touched
// only by the worker thread once submitted.
struct Job {
  std::string method;
  Ref<URL> url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeout = HTTPClient::kFallbackTimeoutSeconds;
  std::string caFile;
  std::unique_ptr<Completion> completion;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string received;
  InFlightBody inFlight;  // the body's share of the bytes all loads hold
  bool tooLarge = false;
  HeaderFields responseHeaders;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Job() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
  size_t n = size * count;
  if (job->received.size() + n > HTTPClient::kMaxBodyBytes || !job->inFlight.add(n)) {
    job->tooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  job->received.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new header block (after "100 Continue", say): the last one counts.
    job->responseHeaders = HeaderFields();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = trimmed(line.substr(0, colon));
  std::string value = trimmed(line.substr(colon + 1));
  // Fields that fail the checks (a stray control byte) are left out.
  job->responseHeaders.add(name, value);
  return n;
}

Ref<HTTPFailure> transportFailure(CURLcode code, const Job& job) {
  int64_t err;
  std::string text;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      err = HTTPClient::kErrorTimedOut;
      text = "The request timed out.";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      err = HTTPClient::kErrorCannotFindHost;
      text = "A server with the specified hostname could not be found.";
      break;
    case CURLE_COULDNT_CONNECT:
      err = HTTPClient::kErrorCannotConnectToHost;
      text = "Could not connect to the server.";
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      err = HTTPClient::kErrorNetworkConnectionLost;
      text = "The network connection was lost.";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      err = HTTPClient::kErrorServerCertificateUntrusted;
      text = "The certificate for this server is invalid.";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      err = HTTPClient::kErrorSecureConnectionFailed;
      text = "A TLS error has occurred and a secure connection to the server cannot be made.";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      err = HTTPClient::kErrorUnsupportedURL;
      text = "unsupported URL";
      break;
    case CURLE_URL_MALFORMAT:
      err = HTTPClient::kErrorBadURL;
      text = "bad URL";
      break;
    case CURLE_WRITE_ERROR:
      if (job.tooLarge) {
        err = HTTPClient::kErrorDataLengthExceedsMaximum;
        text = "The answer is larger than the client accepts.";
        break;
      }
      [[fallthrough]];
    default:
      err = HTTPClient::kErrorUnknown;
      text = std::string("The request failed: ") + (job.errorText[0] ? job.errorText : curl_easy_strerror(code));
      break;
  }
  return std::make_shared<HTTPFailure>(urlError(err, std::move(text)), nullptr, nullptr);
}

std::string statusText(int64_t status) {
  std::string phrase = HTTPURLResponse::localizedStringForStatusCode(status);
  return "Request failed: " + phrase + " (" + std::to_string(status) + ")";
}

// Decides a finished transfer's outcome; runs on the worker thread.
void finish(Job& job, CURLcode code) {
  if (code != CURLE_OK) {
    job.completion->fail(transportFailure(code, job));
    return;
  }
  long status = 0;
  curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
  auto response = HTTPURLResponse::make(job.url, status, "HTTP/1.1", job.responseHeaders);
  auto body = ns::Data::fromString(job.received);
  if (status < 200 || status > 299) {
    job.completion->fail(
        std::make_shared<HTTPFailure>(urlError(HTTPClient::kErrorBadServerResponse, statusText(status)), response, body));
    return;
  }
  std::string type = job.responseHeaders.value("Content-Type").value_or("");
  if (!HTTPClient::isAcceptableContentType(type)) {
    std::string shown = type.empty() ? "none" : type.substr(0, 80);
    job.completion->fail(std::make_shared<HTTPFailure>(
        urlError(HTTPClient::kErrorCannotDecodeContentData, "Request failed: unacceptable content-type: " + shown),
        response, body));
    return;
  }
  Ref<ns::Error> parseError;
  rt::Id json = ns::JSON::parse(job.received, {}, &parseError);
  if (!json) {
    if (!parseError) parseError = makeError(ns::JSON::kErrorDomain, ns::JSON::kReadCorruptError, "The data is not JSON.");
    job.completion->fail(std::make_shared<HTTPFailure>(parseError, response, body));
    return;
  }
  job.completion->succeed(std::move(json));
}

// The process's one multi handle and its worker thread. The engine itself is
// never destroyed (requests may be made while the process exits); at exit
// the worker is stopped and joined before the TLS library is torn down, and
// the requests still running fail as cancelled.
class Engine {
 public:
  static Engine& shared() {
    static Engine* engine = new Engine;
    return *engine;
  }

  void submit(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      // After shutdown the job is dropped: its completion fails it as cancelled.
      if (stopping_) return;
      incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { run(); });
    // Registered after the TLS library's own exit handler, so it runs first.
    std::atexit([] { Engine::shared().shutdown(); });
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (worker_.joinable()) worker_.join();
  }

  bool configure(Job& job) {
    CURL* e = curl_easy_init();
    if (!e) return false;
    job.easy = e;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
    curl_easy_setopt(e, CURLOPT_URL, job.url->absoluteString().c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // Never follow a redirect: the credential and the token would go along.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!job.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, job.caFile.c_str());
    long ms = static_cast<long>(std::llround(job.timeout * 1000));
    if (ms < 1) ms = 1;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.errorText);
    if (job.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, job.body.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    for (const auto& [name, value] : job.headers) {
      std::string line = name + ": " + value;
      if (value.empty()) line = name + ";";  // curl's form for a field with an empty value
      job.headerList = curl_slist_append(job.headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a larger form.
    job.headerList = curl_slist_append(job.headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.headerList);
    return true;
  }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Job>> fresh;
      bool stop;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
        stop = stopping_;
      }
      if (stop) {
        // Dropping the jobs fails each one as cancelled.
        fresh.clear();
        for (auto& [raw, job] : running_) curl_multi_remove_handle(multi_, raw->easy);
        running_.clear();
        return;
      }
      for (auto& job : fresh) {
        Job* raw = job.get();
        if (!configure(*raw) || curl_multi_add_handle(multi_, raw->easy) != CURLM_OK) {
          raw->completion->fail(std::make_shared<HTTPFailure>(
              urlError(HTTPClient::kErrorUnknown, "The request could not be started."), nullptr, nullptr));
          continue;
        }
        running_.emplace(raw, std::move(job));
      }
      int still = 0;
      curl_multi_perform(multi_, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Job* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        auto it = running_.find(raw);
        if (it == running_.end()) continue;
        std::unique_ptr<Job> job = std::move(it->second);
        running_.erase(it);
        finish(*job, result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::thread worker_;
  std::mutex mutex_;  // guards incoming_ and stopping_
  bool stopping_ = false;
  std::deque<std::unique_ptr<Job>> incoming_;
  std::unordered_map<Job*, std::unique_ptr<Job>> running_;  // worker thread only
};

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string formEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

void addPairs(std::vector<std::pair<std::string, std::string>>& out, const std::string& name, const rt::Id& value) {
  if (auto dict = ns::as<ns::Dictionary>(value)) {
    for (const auto& e : dict->entries()) {
      std::string key = ns::describe(e.key);
      addPairs(out, name.empty() ? key : name + "[" + key + "]", e.value);
    }
  } else if (auto array = ns::as<ns::Array>(value)) {
    for (const auto& item : array->items()) addPairs(out, name + "[]", item);
  } else if (ns::isNull(value) || !value) {
    out.emplace_back(name, "");
  } else {
    out.emplace_back(name, ns::describe(value));
  }
}

double defaultTimeout() {
  double t = ns::Settings::shared().number("http.timeoutSeconds", HTTPClient::kFallbackTimeoutSeconds);
  return std::isfinite(t) && t > 0 ? t : HTTPClient::kFallbackTimeoutSeconds;
}

}  // namespace

std::string HTTPFailure::description() const {
  std::string out = error_ ? error_->localizedDescription() : "failure";
  if (response_) out += " (status " + std::to_string(response_->statusCode()) + ")";
  return out;
}

Ref<HTTPClient> HTTPClient::client() { return std::make_shared<HTTPClient>(); }

HTTPClient::HTTPClient() : timeout_(defaultTimeout()) {}

void HTTPClient::setValue(std::optional<std::string> value, std::string_view field) {
  for (auto it = headers_.begin(); it != headers_.end(); ++it) {
    if (equalsIgnoringCase(it->first, field)) {
      if (value)
        it->second = std::move(*value);
      else
        headers_.erase(it);
      return;
    }
  }
  if (value) headers_.emplace_back(std::string(field), std::move(*value));
}

std::optional<std::string> HTTPClient::valueForHeaderField(std::string_view field) const {
  for (const auto& [name, value] : headers_)
    if (equalsIgnoringCase(name, field)) return value;
  return std::nullopt;
}

void HTTPClient::setTimeoutInterval(double seconds) {
  timeout_ = std::isfinite(seconds) && seconds > 0 ? seconds : defaultTimeout();
}

std::string HTTPClient::formEncode(const Ref<ns::Dictionary>& parameters) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (parameters) addPairs(pairs, "", parameters);
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += formEscape(name);
    out.push_back('=');
    out += formEscape(value);
  }
  return out;
}

bool HTTPClient::isAcceptableContentType(std::string_view contentType) {
  std::string media = trimmed(contentType.substr(0, contentType.find(';')));
  for (const char* ok : {"application/json", "text/json", "text/javascript"})
    if (equalsIgnoringCase(media, ok)) return true;
  return false;
}

void HTTPClient::GET(std::string_view url, Success success, Failure failure) {
  send("GET", url, "", std::move(success), std::move(failure));
}

void HTTPClient::POST(std::string_view url, const Ref<ns::Dictionary>& parameters, Success success, Failure failure) {
  send("POST", url, formEncode(parameters), std::move(success), std::move(failure));
}

void HTTPClient::send(std::string method, std::string_view urlText, std::string body, Success success,
                      Failure failure) {
  auto completion = std::make_unique<Completion>(std::move(success), std::move(failure));
  auto refuse = [&](int64_t code, std::string text, std::string traced) {
    ns::Trace::emit("api", method + " refused (" + traced + ")");
    completion->fail(std::make_shared<HTTPFailure>(urlError(code, std::move(text)), nullptr, nullptr));
  };

  Ref<URL> url = URL::URLWithString(urlText);
  if (!url) return refuse(kErrorBadURL, "bad URL", "bad URL");
  std::string scheme = url->scheme().value_or("");
  if (scheme.empty()) return refuse(kErrorBadURL, "bad URL", "bad URL");
  if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https"))
    return refuse(kErrorUnsupportedURL, "unsupported URL", "unsupported URL");
  if (url->host().value_or("").empty()) return refuse(kErrorBadURL, "bad URL", "bad URL");

  auto job = std::make_unique<Job>();
  job->method = method;
  job->url = url;
  job->body = std::move(body);
  job->timeout = timeout_;
  job->caFile = ns::Settings::shared().text("api.caFile");
  job->headers.emplace_back("Accept", "application/json, text/json, text/javascript");
  if (method == "POST") job->headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  for (const auto& [name, value] : headers_) {
    if (!HeaderFields::isValidName(name) || !HeaderFields::isValidValue(value))
      return refuse(kErrorUnknown, "A header field holds a line break or an invalid character; the request was not sent.",
                    "invalid header field");
    bool replaced = false;
    for (auto& existing : job->headers)
      if (equalsIgnoringCase(existing.first, name)) {
        existing.second = value;
        replaced = true;
      }
    if (!replaced) job->headers.emplace_back(name, value);
  }

  std::string path = url->path().value_or("");
  if (path.empty()) path = "/";
  ns::Trace::emit("api", method + " " + path);
  job->completion = std::move(completion);
  Engine::shared().submit(std::move(job));
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::HTTPFailure);
RT_DEFINE_CLASS_PLAIN(net::HTTPClient);
