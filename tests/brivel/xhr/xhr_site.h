// A loopback HTTP site for the XMLHttpRequest tests: it counts its requests
// by path and answers
//   /echo            (GET, POST, HEAD) a JSON object of what it received: method,
//                    path, query, body and the headers User-Agent, Referer,
//                    Cookie, cache-time and X-One
//   /text            "hello"
//   /status/<n>      status n with the body "status <n>"
//   /fixed/<name>    the content type and bytes set with setFixed()
//   /slow            "slow", once release() was called (or after 10 s)
//   /cookie          "c" with a Set-Cookie and an X-Visible header
//   /latin1          "l" with a header value that is Latin-1, not UTF-8
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/foundation/json.h"
#include "tests/support/loopback_httplib.h"

namespace xhrtest {

class XhrSite {
 public:
  // Without keep-alive, stopping the site does not wait for idle connections.
  explicit XhrSite(bool keepAlive = false) {
    if (!keepAlive) server_.set_keep_alive_max_count(1);
    // Enough workers for many connections at once; the server owns the pool.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      auto header = [&](const char* name) -> rt::Id {
        return req.has_header(name) ? rt::Id(ns::str(req.get_header_value(name))) : rt::Id(ns::Null::null());
      };
      std::string query;
      for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
      auto answer = ns::dict({{"method", ns::str(req.method)},
                              {"path", ns::str(req.path)},
                              {"query", ns::str(query)},
                              {"body", ns::str(req.body)},
                              {"userAgent", header("User-Agent")},
                              {"referer", header("Referer")},
                              {"cookie", header("Cookie")},
                              {"cacheTime", header("cache-time")},
                              {"x", header("X-One")}});
      res.set_content(ns::JSON::write(answer).value_or("{}"), "application/json");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    server_.Get("/text", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      res.set_content("hello", "text/plain; charset=utf-8");
    });
    server_.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      res.status = std::stoi(req.matches[1]);
      res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    server_.Get(R"(/fixed/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      std::lock_guard lock(mutex_);
      auto it = fixed_.find(req.matches[1]);
      if (it == fixed_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second.second, it->second.first);
    });
    server_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
      res.set_content("slow", "text/plain");
    });
    server_.Get("/cookie", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      res.set_header("Set-Cookie", "session=secret; HttpOnly");
      res.set_header("X-Visible", "yes");
      res.set_content("c", "text/plain");
    });
    server_.Get("/latin1", [this](const httplib::Request& req, httplib::Response& res) {
      hit(req.path);
      res.set_header("X-Name", "caf\xE9");
      res.set_content("l", "text/plain");
    });
    port_ = loopback::bindLoopback(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would leave it running for ever.
    for (int i = 0; i < 5000 && port_ > 0 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~XhrSite() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  XhrSite(const XhrSite&) = delete;
  XhrSite& operator=(const XhrSite&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string origin() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + origin() + path; }

  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  int total() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [path, count] : hits_) n += count;
    return n;
  }
  void setFixed(const std::string& name, std::string contentType, std::string bytes) {
    std::lock_guard lock(mutex_);
    fixed_[name] = {std::move(contentType), std::move(bytes)};
  }
  // Lets every waiting and later /slow request answer.
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

 private:
  void hit(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++hits_[path];
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::map<std::string, int> hits_;
  std::map<std::string, std::pair<std::string, std::string>> fixed_;
};

// A loopback port that nothing listens on.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace xhrtest
