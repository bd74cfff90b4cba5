// Shared pieces of the web view tests: a delegate that records what it hears,
// a web view that records its resource hooks, a loader the test answers by
// hand, and a loopback HTTP server.
#pragma once

#include "tests/support/loopback_httplib.h"

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/web/web_view.h"

namespace webtest {

// Runs the main run loop until `done` holds (at most `ms`).
inline bool pump(const std::function<bool()>& done, uint64_t ms = 30000) {
  return dispatch::RunLoop::main().runUntil(done, ms);
}

// Records the delegate calls as "decide <type> <url>", "start", "finish"
// and "fail <code>".
class RecordingDelegate : public rt::Object {
  RT_CLASS(RecordingDelegate, rt::Object)
 public:
  std::vector<std::string> events;
  // Answers the decision; yes when unset.
  std::function<bool(const ns::Ref<web::WebView>&, const ns::Ref<net::URLRequest>&)> decide;

  bool shouldStart(const ns::Ref<web::WebView>& view, const ns::Ref<net::URLRequest>& request, int64_t type);
  void didStart(const ns::Ref<web::WebView>& view);
  void didFinish(const ns::Ref<web::WebView>& view);
  void didFail(const ns::Ref<web::WebView>& view, const ns::Ref<ns::Error>& error);
  size_t count(const std::string& prefix) const;
};

// Records the resource hooks by URL.
class RecordingWebView : public web::WebView {
 public:
  std::vector<std::string> started;        // URLs, in order
  std::vector<int64_t> identifiers;        // as answered
  std::vector<int64_t> finished, failed;   // identifiers
  std::vector<rt::Point> scrolled;

  rt::Id identifierForInitialRequest(const ns::Ref<net::URLRequest>& request) override;
  void resourceDidFinish(const rt::Id& identifier) override;
  void resourceDidFail(const rt::Id& identifier, const ns::Ref<ns::Error>& error) override;
  void scrollViewDidScroll(const rt::Ref<ui::ScrollView>& scrollView) override;
  size_t ended() const { return finished.size() + failed.size(); }
  size_t startedCount(const std::string& suffix) const;
};

// A loader answered by the test: loads of URLs in `bodies` are answered in a
// task of their own, the others wait for respond() or fail().
class ManualLoader : public web::ResourceLoader {
 public:
  struct Load {
    uint64_t ticket;
    ns::Ref<net::URLRequest> request;
    Completion done;
  };
  std::map<std::string, std::string> bodies;
  std::vector<Load> waiting;
  std::vector<uint64_t> cancelled;

  uint64_t load(ns::Ref<net::URLRequest> request, Completion done) override;
  void cancel(uint64_t ticket) override;
  // Answers the oldest waiting load of `url`; false when there is none.
  bool respond(const std::string& url, std::string body);
  bool fail(const std::string& url, int64_t code);

 private:
  uint64_t last_ = 0;
};

// An HTTP server on 127.0.0.1; add handlers to http(), then start().
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.set_keep_alive_max_count(1);  // no idle connections to wait for at the end
    port_ = loopback::bindLoopback(server_);
  }
  ~LoopbackServer() { listening_.stop(); }
  httplib::Server& http() { return server_; }
  void start() { listening_.start(server_); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  loopback::ListeningThread listening_;  // declared last: stopped before the server goes
};

inline ns::Ref<net::URLRequest> requestFor(const std::string& url) {
  return net::URLRequest::requestWithURL(net::URL::URLWithString(url));
}

}  // namespace webtest
