#include "platform/net/curl_loader.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/foundation/settings.h"
#include "platform/net/cookies.h"
#include "platform/net/escape.h"
#include "platform/net/in_flight.h"
#include "platform/net/url_error.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// The tests' name-to-address table (setResolveForTesting).
struct ResolveTable {
  std::mutex mutex;
  std::vector<std::string> entries;
};
ResolveTable& resolveTable() {
  static auto* table = new ResolveTable;  // lives for the process
  return *table;
}

struct Job {
  uint64_t ticket = 0;
  Ref<URLRequest> request;  // the worker's own copy
  Ref<URL> url;             // the current hop
  std::string method;       // of the current hop
  std::string upload;       // the request body, while the method keeps it
  size_t maxBody = CurlLoader::kMaxBodyBytes;
  bool handleCookies = true;
  bool followRedirects = true;
  bool defaultUserAgent = true;
  std::string caFile;  // trusted besides the system's store; "" for none
  CurlLoader::Completion done;
  Clock::time_point deadline;
  int redirects = 0;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* resolveList = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  std::vector<uint8_t> body;  // handed on whole, as the platform's data holds it
  InFlightBody inFlight;  // the body's share of the bytes all loads hold
  bool tooLarge = false;
  bool paused = false;  // waiting for bytes held past the loads to go
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;

  ~Job() {
    if (resolveList) curl_slist_free_all(resolveList);
  }
  void releaseHandle(CURLM* multi) {
    if (easy) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (headerList) {
      curl_slist_free_all(headerList);
      headerList = nullptr;
    }
    if (resolveList) {
      curl_slist_free_all(resolveList);
      resolveList = nullptr;
    }
  }
};

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* job = static_cast<Job*>(userdata);
  size_t n = size * count;
  bool fits = job->body.size() + n <= job->maxBody;
  if (fits && !job->inFlight.add(n)) {
    if (InFlightBody::heldPastLoads() > 0) {
      // Bodies that readers still hold fill the bound; they go without the
      // loader's help, so this load waits for them (libcurl hands the same
      // bytes again once it goes on).
      job->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    fits = false;
  }
  if (!fits) {
    job->tooLarge = true;
    // The refused body's bytes go back now, not when the transfer pass ends:
    // other loads that receive data in the same pass count without them.
    job->inFlight.release();
    std::vector<uint8_t>().swap(job->body);
    return 0;  // ends the transfer with a write error
  }
  if (job->body.empty()) {
    // An announced length is taken at once: growing by doubling would hold
    // the old and the new buffer together.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(job->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
        static_cast<uint64_t>(announced) <= job->maxBody)
      job->body.reserve(static_cast<size_t>(announced));
  }
  job->body.insert(job->body.end(), data, data + n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* job = static_cast<Job*>(userdata);
  size_t n = size * count;
  std::string_view line = trim(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {  // a new answer (an interim one came before)
    job->statusLine = std::string(line);
    job->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    job->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

constexpr const char* kTimedOutText = "The request timed out.";
constexpr const char* kTooLargeText = "the resource is too large";

// The platform's code and description for a transfer that libcurl ended
// with an error; `detail` is libcurl's own text, kept where no code fits.
std::pair<int64_t, std::string> failureFor(CURLcode rc, const std::string& detail) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return {kURLErrorTimedOut, kTimedOutText};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {kURLErrorCannotFindHost, "A server with the specified hostname could not be found."};
    case CURLE_COULDNT_CONNECT: return {kURLErrorCannotConnectToHost, "Could not connect to the server."};
    case CURLE_UNSUPPORTED_PROTOCOL: return {kURLErrorUnsupportedURL, "unsupported URL"};
    case CURLE_URL_MALFORMAT: return {kURLErrorBadURL, "bad URL"};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return {kURLErrorServerCertificateUntrusted, "The certificate for this server is invalid."};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return {kURLErrorSecureConnectionFailed,
              "A TLS error has occurred and a secure connection to the server cannot be made."};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return {kURLErrorNetworkConnectionLost, "The network connection was lost."};
    case CURLE_WEIRD_SERVER_REPLY: return {kURLErrorBadServerResponse, "The server answered with a bad response."};
    case CURLE_FILESIZE_EXCEEDED: return {kURLErrorDataLengthExceedsMaximum, kTooLargeText};
    default: return {kURLErrorUnknown, "The request failed: " + detail};
  }
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

// The worker owns the multi handle and every running job; other threads only
// touch `incoming`, `cancels` and `stopping`, under `mutex`.
struct CurlLoader::Impl {
  std::mutex mutex;
  std::deque<std::shared_ptr<Job>> incoming;
  std::vector<uint64_t> cancels;
  bool stopping = false;
  std::atomic<uint64_t> lastTicket{0};
  CURLM* multi = nullptr;
  std::thread worker;
  std::unordered_map<uint64_t, std::shared_ptr<Job>> active;  // worker only

  void run();
  // Both take the job by value: it may be the map entry that completing erases.
  void complete(std::shared_ptr<Job> job, Ref<HTTPURLResponse> response, ns::Ref<ns::Error> error);
  void fail(std::shared_ptr<Job> job, int64_t code, const std::string& text) {
    complete(job, nullptr, urlError(code, text, job->url.get()));
  }
  bool startHop(const std::shared_ptr<Job>& job);
  void finishHop(const std::shared_ptr<Job>& job, CURLcode rc);
  // Ends the worker once it has failed every load as cancelled; any thread
  // but the worker, more than once.
  void stop();
};

void CurlLoader::Impl::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  curl_multi_wakeup(multi);
  if (worker.joinable()) worker.join();
}

void CurlLoader::Impl::complete(std::shared_ptr<Job> job, Ref<HTTPURLResponse> response, ns::Ref<ns::Error> error) {
  job->releaseHandle(multi);
  active.erase(job->ticket);
  auto done = std::move(job->done);
  job->done = nullptr;
  std::vector<uint8_t> body = response ? std::move(job->body) : std::vector<uint8_t>();
  job->body = std::vector<uint8_t>();
  // The body leaves the loader; its share goes with it to its reader.
  std::shared_ptr<InFlightBody> share = response ? job->inFlight.handOn() : nullptr;
  job->inFlight.release();
  if (!done) return;
  done(std::move(response), std::move(body), std::move(error), std::move(share));
}

bool CurlLoader::Impl::startHop(const std::shared_ptr<Job>& job) {
  if (!job->url) {
    fail(job, kURLErrorBadURL, "the request has no URL");
    return false;
  }
  std::string scheme = job->url->scheme().value_or("");
  if (!isLoadableScheme(scheme)) {
    fail(job, kURLErrorUnsupportedURL, "unsupported URL");
    return false;
  }
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(job->deadline - Clock::now()).count();
  if (remaining <= 0) {
    fail(job, kURLErrorTimedOut, kTimedOutText);
    return false;
  }
  job->body.clear();
  job->inFlight.release();
  job->headers.clear();
  job->statusLine.clear();
  job->tooLarge = false;

  // The tests' name-to-address table, when there is one.
  bool unresolved = false;
  if (job->resolveList) {
    curl_slist_free_all(job->resolveList);
    job->resolveList = nullptr;
  }
  {
    auto& table = resolveTable();
    std::lock_guard lock(table.mutex);
    if (!table.entries.empty()) {
      std::string host = job->url->host().value_or("");
      for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      int64_t port = job->url->port().value_or(scheme == "https" ? 443 : 80);
      std::string key = host + ":" + std::to_string(port) + ":";
      for (const auto& entry : table.entries) {
        unresolved = unresolved || entry == key;
        if (!entry.ends_with(":")) job->resolveList = curl_slist_append(job->resolveList, entry.c_str());
      }
    }
  }
  if (unresolved) {
    fail(job, kURLErrorCannotFindHost, "A server with the specified hostname could not be found.");
    return false;
  }
  CURL* e = curl_easy_init();
  if (!e) {
    fail(job, kURLErrorUnknown, "no transfer handle");
    return false;
  }
  job->easy = e;
  std::string target = job->url->absoluteString();
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (job->resolveList) curl_easy_setopt(e, CURLOPT_RESOLVE, job->resolveList);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (job->method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (job->method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (job->method == "POST" || !job->upload.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job->upload.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, job->upload.data());
    }
    if (job->method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, job->method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
  // Refuses a body whose announced length is over the limit before any of it
  // arrives; onBody counts the ones that announce none.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(job->maxBody));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errorText);
  curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(job->ticket));
  if (!job->caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, job->caFile.c_str());

  bool ownAgent = false, ownCookie = false;
  for (const auto& [name, value] : job->request->allHTTPHeaderFields().fields()) {
    ownAgent = ownAgent || equalsIgnoringCase(name, "User-Agent");
    ownCookie = ownCookie || equalsIgnoringCase(name, "Cookie");
    // "Name:" alone would make libcurl drop the field; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    job->headerList = curl_slist_append(job->headerList, line.c_str());
  }
  if (!ownAgent && job->defaultUserAgent) curl_easy_setopt(e, CURLOPT_USERAGENT, kDefaultUserAgent);
  if (!ownCookie && job->handleCookies) {
    std::string cookies = HTTPCookieStorage::sharedHTTPCookieStorage()->cookieHeaderForURL(*job->url);
    if (!cookies.empty()) job->headerList = curl_slist_append(job->headerList, ("Cookie: " + cookies).c_str());
  }
  job->headerList = curl_slist_append(job->headerList, "Expect:");  // the body goes at once
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headerList);
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    fail(job, kURLErrorUnknown, "the transfer could not start");
    return false;
  }
  return true;
}

void CurlLoader::Impl::finishHop(const std::shared_ptr<Job>& job, CURLcode rc) {
  long status = 0;
  curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
  if (job->handleCookies) {
    auto cookies = HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto& [name, value] : job->headers)
      if (equalsIgnoringCase(name, "Set-Cookie")) cookies->setCookieFromHeaderLine(value, *job->url);
  }
  if (rc != CURLE_OK) {
    if (job->tooLarge) return fail(job, kURLErrorDataLengthExceedsMaximum, kTooLargeText);
    auto [code, text] = failureFor(rc, job->errorText[0] ? job->errorText : curl_easy_strerror(rc));
    return fail(job, code, text);
  }
  std::optional<std::string> location;
  for (const auto& [name, value] : job->headers)
    if (equalsIgnoringCase(name, "Location")) location = value;
  if (job->followRedirects && isRedirect(status) && location) {
    job->releaseHandle(multi);
    if (++job->redirects > kMaxRedirects) return fail(job, kURLErrorHTTPTooManyRedirects, "too many redirects");
    auto next = URL::URLWithString(*location, job->url);
    if (!next) next = URL::URLWithString(addPercentEscapes(*location), job->url);
    if (!next) return fail(job, kURLErrorRedirectToNonExistentLocation, "the redirect location is not a URL");
    next = next->absoluteURL();
    // The request's own credentials were meant for the origin it named, not
    // for wherever that origin sends it.
    if (!isSameOrigin(*job->url, *next))
      for (const char* name : {"Cookie", "Authorization", "Proxy-Authorization"})
        job->request->setValue(std::nullopt, name);
    job->url = next;
    // As browsers do: 303 turns every method but HEAD into GET, 301 and 302
    // turn POST into GET; the body goes with the method.
    if ((status == 303 && job->method != "HEAD") || ((status == 301 || status == 302) && job->method == "POST")) {
      job->method = "GET";
      job->upload.clear();
    }
    startHop(job);
    return;
  }
  HeaderFields fields;
  for (const auto& [name, value] : job->headers) fields.add(name, value);
  std::string version = job->statusLine.substr(0, job->statusLine.find(' '));
  complete(job, HTTPURLResponse::make(job->url, status, version, std::move(fields)), nullptr);
}

void CurlLoader::Impl::run() {
  for (;;) {
    std::deque<std::shared_ptr<Job>> fresh;
    std::vector<uint64_t> cancelled;
    bool stop;
    {
      std::lock_guard lock(mutex);
      fresh.swap(incoming);
      cancelled.swap(cancels);
      stop = stopping;
    }
    for (auto& job : fresh) {
      active[job->ticket] = job;
      startHop(job);
    }
    for (uint64_t ticket : cancelled) {
      auto it = active.find(ticket);
      if (it != active.end()) fail(it->second, kURLErrorCancelled, "cancelled");
    }
    if (stop) {
      while (!active.empty()) fail(active.begin()->second, kURLErrorCancelled, "cancelled");
      return;
    }
    // Loads waiting for room go on; each waits again while there is none.
    bool waiting = false;
    for (auto& [ticket, job] : active) {
      if (!job->paused || !job->easy) continue;
      job->paused = false;
      curl_easy_pause(job->easy, CURLPAUSE_CONT);
      waiting = waiting || job->paused;
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* privateData = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &privateData);
      auto it = active.find(reinterpret_cast<uint64_t>(privateData));
      if (it == active.end()) continue;
      auto job = it->second;  // finishing may erase the entry
      finishHop(job, msg->data.result);
    }
    // A waiting load is woken when held bytes go (the release observer);
    // it looks again now and then as well.
    curl_multi_poll(multi, nullptr, 0, waiting ? 100 : 1000, nullptr);
  }
}

// ---------------------------------------------------------------------------

CurlLoader::CurlLoader() : impl_(std::make_shared<Impl>()) {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->multi = curl_multi_init();
  // As the platform's connections do, a host gets a few connections at most;
  // further requests to it wait for one of them.
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxConnectionsPerHost));
  impl_->worker = std::thread([impl = impl_] { impl->run(); });
}

CurlLoader::~CurlLoader() {
  impl_->stop();
  curl_multi_cleanup(impl_->multi);
}

std::shared_ptr<CurlLoader> CurlLoader::shared() {
  static auto* loader = new std::shared_ptr<CurlLoader>(std::make_shared<CurlLoader>());
  // Registered after the TLS library's own exit handler (curl_global_init ran
  // in the constructor), so it runs first: the worker does not drive the
  // library while it is torn down.
  static const bool stopsAtExit = [] { return std::atexit([] { (*loader)->impl_->stop(); }) == 0; }();
  (void)stopsAtExit;
  // Loads that wait for room go on when bytes held past the loads go.
  static const bool observed = [] {
    InFlightBody::setReleaseObserver([] { curl_multi_wakeup((*loader)->impl_->multi); });
    return true;
  }();
  (void)observed;
  return *loader;
}

uint64_t CurlLoader::load(Ref<URLRequest> request, Completion done) {
  auto job = std::make_shared<Job>();
  job->ticket = ++impl_->lastTicket;
  job->done = std::move(done);
  job->caFile = ns::Settings::shared().text("api.caFile");
  job->request = request ? request->mutableCopy() : nullptr;
  job->url = job->request && job->request->URL() ? job->request->URL()->absoluteURL() : nullptr;
  if (job->request) {
    job->method = job->request->HTTPMethod();
    if (const auto& body = job->request->HTTPBody()) job->upload.assign(body->bytes().begin(), body->bytes().end());
    if (size_t limit = job->request->maximumResponseBodyLength()) job->maxBody = std::min(limit, kMaxBodyBytes);
    job->handleCookies = job->request->HTTPShouldHandleCookies();
    job->followRedirects = job->request->followsRedirects();
    job->defaultUserAgent = job->request->sendsDefaultUserAgent();
  }
  double timeout = job->request ? job->request->timeoutInterval() : 0;
  if (!(timeout > 0) || timeout > 1e6) timeout = URLRequest::kDefaultTimeoutInterval;
  job->deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
  {
    std::lock_guard lock(impl_->mutex);
    impl_->incoming.push_back(job);
  }
  curl_multi_wakeup(impl_->multi);
  return job->ticket;
}

void CurlLoader::cancel(uint64_t ticket) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->cancels.push_back(ticket);
  }
  curl_multi_wakeup(impl_->multi);
}

void CurlLoader::setResolveForTesting(std::vector<std::string> entries) {
  auto& table = resolveTable();
  std::lock_guard lock(table.mutex);
  table.entries = std::move(entries);
}

}  // namespace net
