// cpp-httplib for the loopback test servers: the one way they bind, and a
// listening thread that can be stopped at any time.
//
// bindLoopback() binds a server to 127.0.0.1 with a listen backlog that
// takes a burst of concurrent connections. The library listens with a
// backlog of 5 (fixed in Debian's build of it): a test that opens a few
// dozen connections at once overflows the accept queue, the kernel drops
// the extra handshakes, and the clients try again only after the TCP
// retransmission time (a second), so that such a test takes 0.1 s or 1.1 s
// depending on the scheduler.
//
// It also turns Nagle's algorithm off (TCP_NODELAY, which accepted
// connections inherit from the listening socket): the library writes an
// answer's head and body separately, and on a kept-alive connection the body
// would wait for the client's delayed acknowledgement of the head, about
// 40 ms. Debian's build of the library fixes its default at compile time, so
// defining CPPHTTPLIB_TCP_NODELAY in a test changes nothing.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

namespace loopback {

inline constexpr int kListenBacklog = 256;

// Binds `server` to 127.0.0.1:`port` (0: a free port) with SO_REUSEADDR
// only (the library's default adds SO_REUSEPORT, which would let a second
// server bind the same port and share its requests) and TCP_NODELAY.
// Answers the port, or -1.
inline int bindLoopback(httplib::Server& server, int port = 0) {
  server.set_tcp_nodelay(true);
  auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
  server.set_socket_options([listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listening = sock;
  });
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  // Listening again on a listening socket only changes its backlog.
  if (bound > 0 && *listening != INVALID_SOCKET) ::listen(*listening, kListenBacklog);
  return bound;
}

// Runs a bound server's listening loop on a thread of its own, and stops
// it. The library ignores a stop() that comes before that loop has begun
// (the thread may not have been scheduled yet), and the loop would then
// listen for ever and the join never end; so stop() first waits until the
// loop runs or has already ended.
class ListeningThread {
 public:
  ListeningThread() = default;
  ListeningThread(const ListeningThread&) = delete;
  ListeningThread& operator=(const ListeningThread&) = delete;
  ~ListeningThread() { stop(); }

  void start(httplib::Server& server) {
    server_ = &server;
    ended_ = false;
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      ended_ = true;
    });
  }
  // Ends the loop and joins its thread; does nothing when not started.
  void stop() {
    if (!thread_.joinable()) return;
    while (!server_->is_running() && !ended_) std::this_thread::yield();
    server_->stop();
    thread_.join();
  }

 private:
  httplib::Server* server_ = nullptr;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace loopback
