// The loopback servers of the tests answer without Nagle's delay (every
// connection that a server bound by bindLoopback accepts, the stand-in's two
// among them, has TCP_NODELAY), and their listening thread stops at any
// moment: also before its listening loop has begun (the library ignores a
// stop() then and would listen for ever), and when the loop ended at once
// because nothing was bound.
#include "tests/support/loopback_httplib.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/standin.h"

namespace {

int portOf(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return rc == 0 && addr.sin_family == AF_INET ? ntohs(addr.sin_port) : -1;
}

// The server's end of the connection from `clientPort` to `serverPort`:
// this process's socket with those ports swapped; -1 while there is none.
int serverEnd(int serverPort, int clientPort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && portOf(fd, false) == serverPort && portOf(fd, true) == clientPort) found = fd;
  }
  ::closedir(dir);
  return found;
}

// Whether a connection to 127.0.0.1:`port`, once accepted, has TCP_NODELAY
// on the server's side; nullopt when it was not accepted in time.
std::optional<bool> acceptedWithNoDelay(int port) {
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<bool> answer;
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    int clientPort = portOf(client, false);
    // The server accepts on its own thread; wait (bounded) until it has.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd = -1;
    while ((fd = serverEnd(port, clientPort)) < 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int on = 0;
    socklen_t length = sizeof on;
    if (fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0) answer = on != 0;
  }
  ::close(client);
  return answer;
}

TEST(LoopbackServers, AcceptedConnectionsHaveNoDelay) {
  httplib::Server server;
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(1, 0);
  int port = loopback::bindLoopback(server);
  ASSERT_GT(port, 0);
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  support::StandIn standIn;
  struct Case {
    const char* name;
    int port;
  };
  const Case cases[] = {
      {"a server bound by bindLoopback", port},
      {"the stand-in's web-app host", standIn.httpPort()},
      {"the stand-in's API host (TLS)", standIn.httpsPort()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acceptedWithNoDelay(c.port), true);
  }
  server.stop();
  serving.join();
}

TEST(ListeningThreadTest, StopEndsTheLoopWhenItComesBeforeTheLoopHasBegun) {
  for (int i = 0; i < 50; ++i) {
    httplib::Server server;
    ASSERT_GT(loopback::bindLoopback(server), 0);
    loopback::ListeningThread listening;
    listening.start(server);
    listening.stop();  // mostly before the thread has run at all
    EXPECT_FALSE(server.is_running()) << i;
  }
}

TEST(ListeningThreadTest, StopReturnsWhenTheLoopEndedAtOnceOrNeverStarted) {
  httplib::Server holder;
  const int port = loopback::bindLoopback(holder);
  ASSERT_GT(port, 0);
  loopback::ListeningThread holding;
  holding.start(holder);

  httplib::Server unbound;  // its port is taken: nothing to listen on
  EXPECT_EQ(loopback::bindLoopback(unbound, port), -1);
  loopback::ListeningThread ending;
  ending.start(unbound);
  ending.stop();

  loopback::ListeningThread idle;
  idle.stop();
}

}  // namespace
