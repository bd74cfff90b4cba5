/*
 * Sends JSON API requests. send checks the URL and the client's header fields, builds a URLRequest
 * with the client's time-out and fixed transport settings, and hands it to load together with a
 * Completion. load runs the default HTTP protocol and gathers the response and body pieces into a
 * shared Answer on a global queue. When the load ends, finish checks the status, the content type
 * and the JSON, then resolves the Completion. The Completion's atomic flag lets only the first of
 * succeed, fail or its destructor post an outcome to the main queue.
 */
#include "platform/net/http_client.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/once_callback.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/net/http_protocol.h"
#include "platform/net/url.h"
#include "platform/net/url_loading.h"

namespace net {

namespace {

// Leading spaces and tabs are stripped, but trailing CR and LF are stripped as well. For example,
// " text/json" followed by a CR gives "text/json".
std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Builds a failure with no response and no body. It is used for refusals before sending and for
// cancellation.
Ref<HTTPFailure> failureOf(int64_t code, std::string description) {
  return std::make_shared<HTTPFailure>(urlError(code, std::move(description)), nullptr, nullptr);
}

// Calls exactly one of the two callbacks, once, on the main queue. One that
// is destroyed without an outcome fails as cancelled, so that no caller is
// left waiting.
class Completion {
 public:
  using Outcome = dispatch::OnceCallback<rt::Id, Ref<HTTPFailure>>;
  // Both callbacks go into one once-callback labelled "HTTP request". When the chosen callback is
  // empty, nothing is called.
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
  // This fires only when neither succeed nor fail ran first, for example when the load's handlers
  // are released without a finish or fail event.
  ~Completion() {
    if (!done_.exchange(true)) post(nullptr, failureOf(kURLErrorCancelled, "The request was cancelled."));
  }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  // The exchange lets only the first caller win. fail can come from send's refusals, the load's
  // fail event or finish, and any later call does nothing.
  void succeed(rt::Id json) {
    if (!done_.exchange(true)) post(std::move(json), nullptr);
  }
  void fail(Ref<HTTPFailure> failure) {
    if (!done_.exchange(true)) post(nullptr, std::move(failure));
  }

 private:
  // outcome_ is moved out here, so post must run at most once, which done_ ensures. The shared_ptr
  // carries the move-only outcome inside a task that must be copyable.
  void post(rt::Id json, Ref<HTTPFailure> failure) {
    // The task owns the outcome; std::function needs a copyable task.
    auto outcome = std::make_shared<Outcome>(std::move(outcome_));
    dispatch::Queue::main()->async([outcome, json = std::move(json), failure = std::move(failure)] {
      (*outcome)(json, failure);
    });
  }

  Outcome outcome_;
  // Set by whichever of succeed, fail or the destructor comes first.
  std::atomic<bool> done_{false};
};

// What one load has received so far; touched only by the load's events,
// which run one after another.
struct Answer {
  explicit Answer(std::unique_ptr<Completion> completion) : completion(std::move(completion)) {}
  std::unique_ptr<Completion> completion;
  // Null when the response was not an HTTP response. finish then takes the status as 0, which
  // fails.
  Ref<HTTPURLResponse> response;
  // The body as the loader handed it on (one piece, not copied); pieces after
  // the first go into a copy of its own.
  Ref<ns::Data> body;
  // False while body still points at the loader's first piece. That piece is never appended to, so
  // the second piece causes a copy.
  bool ownsBody = false;
};

// For status 404 this gives "Request failed: " followed by the localized phrase and " (404)".
std::string statusText(int64_t status) {
  std::string phrase = HTTPURLResponse::localizedStringForStatusCode(status);
  return "Request failed: " + phrase + " (" + std::to_string(status) + ")";
}

// Decides a whole answer's outcome.
void finish(Answer& answer) {
  const auto& response = answer.response;
  // A missing HTTP response counts as status 0, which lies outside 200-299 and fails before
  // response is dereferenced below.
  int64_t status = response ? response->statusCode() : 0;
  // The body goes with a failure only; a success hands on the parsed value.
  auto body = [&answer] { return answer.body ? answer.body : ns::Data::make({}); };
  if (status < 200 || status > 299) {
    answer.completion->fail(
        std::make_shared<HTTPFailure>(urlError(kURLErrorBadServerResponse, statusText(status)), response, body()));
    return;
  }
  // response is non-null here because status 0 has already failed. A missing header is treated as
  // an empty type.
  std::string type = response->valueForHTTPHeaderField("Content-Type").value_or("");
  if (!HTTPClient::isAcceptableContentType(type)) {
    // At most 80 characters of the rejected type are shown, or "none" when the header is absent or
    // empty.
    std::string shown = type.empty() ? "none" : type.substr(0, 80);
    answer.completion->fail(std::make_shared<HTTPFailure>(
        urlError(kURLErrorCannotDecodeContentData, "Request failed: unacceptable content-type: " + shown), response,
        body()));
    return;
  }
  Ref<ns::Error> parseError;
  // An absent body is parsed as empty text.
  rt::Id json = ns::JSON::parse(answer.body ? answer.body->view() : std::string_view(), {}, &parseError);
  if (!json) {
    // The parser can return nothing without setting an error. A generic corrupt-data error is
    // supplied so that every failure carries one.
    if (!parseError)
      parseError = ns::Error::make(ns::JSON::kErrorDomain, ns::JSON::kReadCorruptError, "The data is not JSON.");
    answer.completion->fail(std::make_shared<HTTPFailure>(parseError, response, body()));
    return;
  }
  answer.completion->succeed(std::move(json));
}

// Loads the request with the default loader, whatever protocol classes are
// registered. The events run on a global queue (one after another), so that
// reading the answer keeps off the main thread; the outcome goes to the main
// queue.
void load(Ref<URLRequest> request, std::unique_ptr<Completion> completion) {
  // The Answer owns the Completion and is shared by all four handlers. The Completion's destructor
  // therefore runs only when the last handler is released.
  auto answer = std::make_shared<Answer>(std::move(completion));
  URLLoad::Events events;
  events.response = [answer](const Ref<URLResponse>& response) {
    answer->response = std::dynamic_pointer_cast<HTTPURLResponse>(response);
  };
  // The first piece is kept as handed on. On the second piece, the first is copied into an owned
  // Data and later pieces are appended to it. For example, pieces of 10 and 5 bytes give a 10-byte
  // copy that grows to 15 bytes.
  events.data = [answer](const Ref<ns::Data>& data) {
    if (!answer->body) {
      answer->body = data;
      return;
    }
    if (!answer->ownsBody) {
      answer->body = ns::Data::make(answer->body->bytes());
      answer->ownsBody = true;
    }
    auto& bytes = answer->body->mutableBytes();
    bytes.insert(bytes.end(), data->bytes().begin(), data->bytes().end());
  };
  events.finish = [answer] { finish(*answer); };
  events.fail = [answer](const Ref<ns::Error>& error) {
    answer->completion->fail(std::make_shared<HTTPFailure>(error, nullptr, nullptr));
  };
  // HTTPURLProtocol is named explicitly so that registered protocol classes are bypassed. The
  // dispatcher puts every event on the global queue.
  URLLoad::start(
      std::move(request), URLProtocol::ClassInfo::of<HTTPURLProtocol>(),
      [](dispatch::Task task) { dispatch::Queue::global()->async(std::move(task)); }, std::move(events));
}

// Takes unsigned char so that std::isalnum receives a value in its valid range for bytes above
// 127.
bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Each byte outside the unreserved set, space included, becomes % and two upper-case hex digits.
// For example, "a b&c" gives "a%20b%26c".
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

// Recurses depth first. A dictionary appends [key] to the name (the bare key at the top level),
// and an array appends [] for each item. For example, {"a": {"b": [1, 2]}} gives two a[b][] pairs.
// An empty nested dictionary or array adds no pair.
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

// Falls back to kFallbackTimeoutSeconds when the setting is not finite or not positive. The
// setting is read each time a client is made or a rejected time-out is set.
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

// Replaces the first field whose name matches without regard to case, keeping its spelling and
// position. nullopt erases it, and the loop returns right after the erase, so the iterator is not
// used again.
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
  // A new field is appended only when a value is given, so removing an absent field does nothing.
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
  // A null dictionary encodes as empty text.
  if (parameters) addPairs(pairs, "", parameters);
  std::string out;
  for (const auto& [name, value] : pairs) {
    // After the first pair, out always holds at least "=", so every later pair is preceded by "&".
    if (!out.empty()) out.push_back('&');
    out += formEscape(name);
    out.push_back('=');
    out += formEscape(value);
  }
  return out;
}

bool HTTPClient::isAcceptableContentType(std::string_view contentType) {
  // Keeps the text before the first ";" (all of it when there is none, since npos as a length
  // takes the rest) and trims it. For example, "Text/JSON; charset=utf-8" gives "Text/JSON", which
  // matches text/json.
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
  // Fails before any load starts, yet the outcome still arrives later on the main queue through
  // Completion::post. The trace names the reason only, never the URL.
  auto refuse = [&](int64_t code, std::string text, std::string traced) {
    ns::Trace::emit("api", method + " refused (" + traced + ")");
    completion->fail(failureOf(code, std::move(text)));
  };

  Ref<URL> url = URL::URLWithString(urlText);
  if (!url) return refuse(kURLErrorBadURL, "bad URL", "bad URL");
  // A URL without a scheme or host is a bad URL; a scheme the loader cannot load is unsupported.
  std::string scheme = url->scheme().value_or("");
  if (scheme.empty()) return refuse(kURLErrorBadURL, "bad URL", "bad URL");
  if (!isLoadableScheme(scheme)) return refuse(kURLErrorUnsupportedURL, "unsupported URL", "unsupported URL");
  if (url->host().value_or("").empty()) return refuse(kURLErrorBadURL, "bad URL", "bad URL");

  auto request = URLRequest::requestWithURL(url);
  request->setTimeoutInterval(timeout_);
  request->setHTTPMethod(method);
  request->setValue(std::string_view("application/json, text/json, text/javascript"), "Accept");
  if (method == "POST") request->setValue(std::string_view("application/x-www-form-urlencoded"), "Content-Type");
  // A field the request rejects stops the send before anything is loaded, and the request fails
  // with kURLErrorUnknown.
  for (const auto& [name, value] : headers_) {
    if (!request->setValue(std::string_view(value), name))
      return refuse(kURLErrorUnknown,
                    "A header field holds a line break or an invalid character; the request was not sent.",
                    "invalid header field");
  }
  // Only POST attaches a body; the empty string passed for GET is never used.
  if (method == "POST") request->setHTTPBody(ns::Data::fromString(body));
  // The body is capped at kMaxBodyBytes, 16 MiB. Cookies, redirects and the default User-Agent are
  // turned off.
  request->setMaximumResponseBodyLength(kMaxBodyBytes);
  request->setHTTPShouldHandleCookies(false);
  request->setFollowsRedirects(false);
  request->setSendsDefaultUserAgent(false);

  // Traces only the path, or "/" when it is empty, so the query stays out of the trace.
  std::string path = url->path().value_or("");
  if (path.empty()) path = "/";
  ns::Trace::emit("api", method + " " + path);
  load(std::move(request), std::move(completion));
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::HTTPFailure);
RT_DEFINE_CLASS_PLAIN(net::HTTPClient);
