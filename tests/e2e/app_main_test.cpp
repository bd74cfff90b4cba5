// The app binary against the loopback stand-in of the platform: zolvan_app
// runs as a child process with a temporary home, driven by an events file;
// its trace and the stand-in's request log are checked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/settings.h"
#include "tests/e2e/app_e2e_fixture.h"
#include "tests/support/loopback_port.h"

namespace {

using e2etest::AppEndToEnd;
using e2etest::linesOf;
using e2etest::runApp;

// A server on a free loopback port that answers one request with a reply
// whose header holds a NUL byte.
class NulHeaderServer {
 public:
  NulHeaderServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || ::listen(fd_, 4) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([fd = fd_] {
      int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      (void)::recv(client, buffer, sizeof buffer, 0);
      static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Bad: a\0b\r\n"
                                  "Content-Length: 5\r\n\r\nhello";
      (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(client);
    });
  }
  ~NulHeaderServer() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends a pending accept
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(AppEndToEnd, StartsLoadsTheWebAppHandsOverTheProfileAndAnswersTheShellCalls) {
  start({
      // The page calls the shell while it loads; the profile follows its load,
      // which WebKit can report before or after the page's calls.
      R"({"type":"waitFor","trace":["bridge ZShell syncAccount","page zolvan.wap.makingBridge"],"timeoutMs":30000})",
      R"({"type":"eval","script":"document.getElementById('profile').textContent"})",
      R"({"type":"eval","script":"document.getElementById('account').textContent"})",
      R"J({"type":"eval","script":"JSON.stringify(zolvan.wap.profile.defaults.share_providers) + ' ' + JSON.stringify(zolvan.wap.profile.push_cmd)"})J",
      R"({"type":"openURL","url":"customerv2://safepay/?resultStatus=9000&memo=&result=ok"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  std::string web = standIn.webAppHost();

  // Start-up and the kits.
  EXPECT_TRUE(hasLine("app launched"));
  EXPECT_TRUE(hasLine("kit wechat registerApp"));
  EXPECT_TRUE(hasLine("kit amap apiKey set"));
  // The web application from the web-app host, with "from=iOS".
  EXPECT_TRUE(hasLine("page load http://" + web + "/?from=iOS"));
  EXPECT_TRUE(hasLine("page loaded http://" + web + "/"));
  auto roots = standIn.requestsTo("/");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].method, "GET");
  EXPECT_EQ(roots[0].target, "/?from=iOS");
  EXPECT_EQ(standIn.requestsTo("/brivel.js").size(), 1u);
  // The profile handed to the page's entry point, which kept it.
  EXPECT_TRUE(hasLine("page zolvan.wap.makingBridge with the profile"));
  EXPECT_TRUE(hasLine(R"(eval ["WE_CHAT","WE_CHAT_MOMENTS","QQ","SINA"] "")"));
  // The page called the shell and heard the answers.
  EXPECT_TRUE(hasLine("bridge ZShell getProfile"));
  EXPECT_TRUE(hasLine("bridge ZShell syncAccount"));
  EXPECT_TRUE(hasLine("eval share providers: WE_CHAT, WE_CHAT_MOMENTS, QQ, SINA; has_token 1"));
  EXPECT_TRUE(hasLine("eval signed in: OK"));
  // A return URL routed to its kit.
  EXPECT_TRUE(hasLine("kit share handleOpenURL customerv2 (not a share return)"));
  EXPECT_TRUE(hasLine("kit alipay payment result"));
  EXPECT_TRUE(hasLine("app terminate"));
  EXPECT_EQ(err().find("event"), std::string::npos) << err();

  // Never a token or a credential in the trace or in an error line.
  for (const std::string& stream : {out(), err()}) {
    EXPECT_EQ(stream.find(support::StandIn::kDemoToken), std::string::npos);
    for (const char* key : {"api.basicCredential", "wechat.appSecret", "weibo.appSecret", "amap.apiKey", "qq.appKey"}) {
      std::string secret = ns::Settings::shared().text(key);
      ASSERT_FALSE(secret.empty()) << key;
      EXPECT_EQ(stream.find(secret), std::string::npos) << key;
    }
  }
}

// A page's call that no handler answers (an unknown module, or a method
// that a module lacks) gets no answer and no log line: one trace line names
// it.
TEST_F(AppEndToEnd, ACallThatNoHandlerAnswersLeavesOneTraceLine) {
  start({
      R"({"type":"waitFor","trace":["bridge ZShell syncAccount","page zolvan.wap.makingBridge"],"timeoutMs":30000})",
      R"({"type":"eval","script":"ApiBridge.call('ZNoSuchModule', 'hello', {}, function () {}); 'called'"})",
      R"({"type":"waitFor","trace":"bridge dropped ZNoSuchModule hello: no handler","timeoutMs":10000})",
      R"({"type":"eval","script":"ApiBridge.call('ZShell', 'noSuchMethod', {}, function () {}); 'called'"})",
      R"({"type":"waitFor","trace":"bridge dropped ZShell noSuchMethod: no handler","timeoutMs":10000})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  size_t dropped = 0;
  for (const std::string& line : linesOf(out())) dropped += line.find("bridge dropped ") != std::string::npos;
  EXPECT_EQ(dropped, 2u) << out();
  EXPECT_EQ(err().find("ZNoSuchModule"), std::string::npos) << err();
  EXPECT_EQ(err().find("noSuchMethod"), std::string::npos) << err();
}

TEST_F(AppEndToEnd, BadEventLinesAreReportedAndTheRestRuns) {
  std::string wx = ns::Settings::shared().text("wechat.appId");
  start({
      "this is not an event",
      R"({"type":"teleport"})",
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"openURL","url":")" + wx + R"(://pay/?ret=-2"})",
      R"({"type":"tap","id":"nothingHere"})",
      R"({"type":"quit"})",
  });
  // The run goes on to its end, and its exit status tells that it failed.
  ASSERT_EQ(finish(), 1) << out() << err();
  std::string errors = err();
  EXPECT_NE(errors.find("event line 1: not a JSON object; skipped"), std::string::npos) << errors;
  EXPECT_NE(errors.find("event line 2: unknown event type \"teleport\"; skipped"), std::string::npos) << errors;
  EXPECT_NE(errors.find("no view \"nothingHere\""), std::string::npos) << errors;
  // No payment under way: the pay response is consumed, no alert.
  EXPECT_TRUE(hasLine("kit wechat pay response -2"));
  EXPECT_EQ(out().find("alert shown"), std::string::npos);
  EXPECT_TRUE(hasLine("app terminate"));
}

// Another service on the web-app host's machine serves a page that calls
// the shell: it is another origin, so the bridge refuses its signal and it
// hears no answer, while the app's own page was served.
TEST_F(AppEndToEnd, APageOnAnotherPortOfTheWebAppHostGetsNoCallback) {
  support::StandIn other;
  std::string foreign = other.webAppHost();
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"location.href = 'http://)" + foreign + R"(/'"})",
      R"({"type":"waitFor","trace":"page loaded http://)" + foreign + R"(/","timeoutMs":30000})",
      R"({"type":"wait","ms":500})",
      R"({"type":"eval","script":"'status: ' + document.getElementById('status').textContent"})",
      R"({"type":"eval","script":"'account: ' + document.getElementById('account').textContent"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_EQ(other.requestsTo("/").size(), 1u);
  EXPECT_NE(err().find("signal ignored: the page's host " + foreign + " is not allowed"), std::string::npos) << err();
  // The page had the bridge and called (no "no bridge"); nothing answered:
  // the status keeps the page's own text.
  EXPECT_TRUE(hasLine("eval status: waiting for the shell")) << out();
  EXPECT_TRUE(hasLine("eval account: ")) << out();
  // Only the app's own page was served: one call of each, one profile.
  std::string trace = out();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (const auto& line : e2etest::linesOf(trace)) n += line == text;
    return n;
  };
  EXPECT_EQ(count("bridge ZShell syncAccount"), 1u);
  EXPECT_EQ(count("bridge ZShell getProfile"), 1u);
  EXPECT_EQ(count("page zolvan.wap.makingBridge with the profile"), 1u);
}

// The web application's host fails the main document: the trace names the
// page (never its query) and the failure.
TEST_F(AppEndToEnd, AMainDocumentThatFailsToLoadIsTraced) {
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "connection refused" : "NUL byte in a header");
    std::optional<NulHeaderServer> server;
    if (!refused) server.emplace();
    int port = refused ? support::unusedLoopbackPort() : server->port();
    ASSERT_GT(port, 0);
    std::string host = "127.0.0.1:" + std::to_string(port);
    start({R"({"type":"waitFor","trace":"page load failed","timeoutMs":30000})", R"({"type":"quit"})"},
          {"--webapp-host", host});
    ASSERT_EQ(finish(), 0) << out() << err();
    std::string failed;
    for (const auto& line : e2etest::linesOf(out()))
      if (line.starts_with("page load failed")) failed = line;
    EXPECT_TRUE(failed.starts_with("page load failed http://" + host + "/: ")) << failed;
    EXPECT_TRUE(failed.ends_with(refused ? "(-1004)" : "(-1011)")) << failed;
    EXPECT_EQ(failed.find("from=iOS"), std::string::npos) << failed;
    // Said once on standard error as well.
    EXPECT_EQ(appErrors(), (std::vector<std::string>{"zolvan_app: the first page failed to load: " +
                                                     failed.substr(std::string("page load failed ").size())}))
        << err();
  }
}

TEST_F(AppEndToEnd, TerminationSignalEndsTheAppCleanly) {
  start({});
  ASSERT_TRUE(outputShows("page zolvan.wap.makingBridge")) << out() << err();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(), 0) << err();
  EXPECT_TRUE(hasLine("app terminate"));
}

// Whether the process has `path` open (read from /proc).
bool holdsOpen(pid_t pid, const std::filesystem::path& path) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link;
    if (std::filesystem::read_symlink(fd.path(), link) == path) return true;
  }
  return false;
}

// `--events` naming a FIFO that no writer has opened: the app starts all the
// same and its stop signals are heard, at any point of its start-up; and a
// writer that comes at any time gets its first line read (the FIFO is opened
// once, never opened and closed again, which would drop what was written in
// between).
TEST_F(AppEndToEnd, AnEventsFifoWithoutAWriterHoldsNeitherTheStopSignalsNorAWritersFirstLine) {
  const std::filesystem::path fifo = dir / "events.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  enum class When { AtOnce, FifoOpen, Launched };
  struct Case {
    const char* name;
    int sig;  // 0: no signal; a writer sends "quit" instead
    When when;
  };
  const Case cases[] = {
      {"SIGTERM at once", SIGTERM, When::AtOnce},
      {"SIGTERM once the FIFO is open", SIGTERM, When::FifoOpen},
      {"SIGINT once the FIFO is open", SIGINT, When::FifoOpen},
      {"SIGTERM once launched", SIGTERM, When::Launched},
      {"a writer as soon as it can open", 0, When::AtOnce},
      {"a writer once launched", 0, When::Launched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({}, {"--events", fifo.string()});
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (c.when == When::FifoOpen)
      while (!holdsOpen(pid, fifo) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (c.when == When::Launched) {
      ASSERT_TRUE(outputShows("app launched")) << err();
    }
    if (c.sig != 0) {
      ASSERT_EQ(::kill(pid, c.sig), 0);
      // Asked and answered once the app runs, or ended by the signal itself
      // before that (before main, or the 3 s grace running out). Unheard, the
      // app would wait on the FIFO for ever: the wait here only tells the two
      // apart, with room for a busy machine.
      int status = finish(std::chrono::seconds(30));
      EXPECT_TRUE(status == 0 || status == 128 + c.sig) << status << "\n" << err();
      if (c.when == When::Launched) {
        EXPECT_TRUE(hasLine("app terminate")) << out();
      }
      continue;
    }
    // The writer opens as soon as a reader has the FIFO open (a
    // non-blocking open fails until then), writes one line and leaves.
    int writer = -1;
    while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_GE(writer, 0) << "no reader opened the FIFO: " << std::strerror(errno);
    const std::string quit = "{\"type\":\"quit\"}\n";
    EXPECT_EQ(::write(writer, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    ::close(writer);
    EXPECT_EQ(finish(std::chrono::seconds(30)), 0) << err();
    EXPECT_TRUE(hasLine("app terminate")) << out();
  }
}

// A page script that never returns is ended by the script budget (a small
// one here, from the environment): the app goes on answering its events, a
// later page loads, and the end of the run is heard.
class ScriptBudgetEndToEnd : public AppEndToEnd {
 protected:
  void SetUp() override {
    AppEndToEnd::SetUp();
    // WebKit's budget is how long its web process may take to answer, and
    // the headless engine's holds for every script of the app's pages: a
    // page loading on a busy machine (or under the sanitizers) must fit.
    ::setenv("ZOLVAN_WEB_SCRIPTBUDGETMS", e2etest::engineUnderTest() == "webkit" ? "6000" : "1000", 1);
  }
  void TearDown() override {
    ::unsetenv("ZOLVAN_WEB_SCRIPTBUDGETMS");
    AppEndToEnd::TearDown();
  }
};

TEST_F(ScriptBudgetEndToEnd, AnEndlessScriptIsStoppedAndALaterPageLoads) {
  if (e2etest::engineUnderTest() == "webkit") {
    // WebKit runs the page in its own process, which is ended: the page's
    // later evaluations fail at once, and nothing loads by itself (the next
    // load or reload starts a fresh process: the engine's own tests).
    start({
        R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
        R"({"type":"eval","script":"for (;;) {}"})",
        R"({"type":"eval","script":"'again'"})",
        R"({"type":"wait","ms":500})",
        R"({"type":"quit"})",
    });
    ASSERT_EQ(finish(), 1) << out() << err();
    EXPECT_NE(err().find("did not answer for 6000 ms: its web process was ended"), std::string::npos) << err();
    EXPECT_NE(err().find("event line 3: eval: the script failed: the page's web process was ended"), std::string::npos)
        << err();
    EXPECT_EQ(standIn.requestsTo("/").size(), 1u);
    EXPECT_TRUE(hasLine("app terminate"));
    return;
  }
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"for (;;) {}"})",
      R"({"type":"eval","script":"1;\n2;\nfor (;;) { try { for (;;) {} } catch (e) {} }"})",
      R"J({"type":"eval","script":"function spin() { for (;;) {} }\n\nJSON.stringify([1], function (k, v) { spin(); })"})J",
      R"({"type":"eval","script":"1;\nx = ;"})",
      R"({"type":"eval","script":"location.href = location.href; 'again'"})",
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"J({"type":"eval","script":"'answering ' + (1 + 1)"})J",
      R"({"type":"quit"})",
  });
  // The stopped script is a failed event: the run goes on, and exits 1.
  ASSERT_EQ(finish(), 1) << out() << err();
  EXPECT_TRUE(hasLine("eval again"));
  EXPECT_TRUE(hasLine("eval answering 2"));
  EXPECT_EQ(standIn.requestsTo("/").size(), 2u);
  EXPECT_TRUE(hasLine("app terminate"));
  // One line for each failed eval, with the line of the event's script where
  // it was stopped or failed to compile; nothing of the engine's own.
  const std::string budget = "eval: the script failed: it ran past its budget of 1000 ms";
  EXPECT_EQ(appErrors(), (std::vector<std::string>{
                             "zolvan_app: event line 2: " + budget + " (at line 1 of the event's script)",
                             "zolvan_app: event line 3: " + budget + " (at line 3 of the event's script)",
                             "zolvan_app: event line 4: " + budget + " (at line 1 of the event's script)",
                             "zolvan_app: event line 5: eval: the script threw SyntaxError: empty expression not "
                             "allowed (line 2, end of input) (at line 2 of the event's script)",
                         }))
      << err();
  EXPECT_EQ(err().find("execution timeout"), std::string::npos) << err();
  EXPECT_EQ(err().find("[system] web: script stopped"), std::string::npos) << err();
}

TEST_F(ScriptBudgetEndToEnd, TheAppEndsOnItsSignalWhileAPageKeepsLooping) {
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"J({"type":"eval","script":"setInterval(function () { for (;;) {} }, 1); 'spinning'"})J",
  });
  ASSERT_TRUE(outputShows("eval spinning")) << out() << err();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(std::chrono::seconds(20)), 0) << err();
  EXPECT_TRUE(hasLine("app terminate"));
}

// SIGTERM and SIGINT end the app within a few seconds whatever holds its main
// thread: here a page script that never returns and has no budget. The app
// is asked first and, with the main thread held, ended without its answer
// (as killed by the signal), with one line saying so; a second signal ends
// it at once.
class UnboundedScriptEndToEnd : public AppEndToEnd {
 protected:
  void SetUp() override {
    AppEndToEnd::SetUp();
    ::setenv("ZOLVAN_WEB_SCRIPTBUDGETMS", "0", 1);
  }
  void TearDown() override {
    ::unsetenv("ZOLVAN_WEB_SCRIPTBUDGETMS");
    AppEndToEnd::TearDown();
  }
};

TEST_F(UnboundedScriptEndToEnd, TheStopSignalsEndTheAppWhileAScriptHoldsTheMainThread) {
  // The script that holds the main thread is the headless engine's (WebKit
  // runs a page's script in its own process); the watcher that ends the app
  // is the same for both engines.
  if (e2etest::engineUnderTest() == "webkit") GTEST_SKIP() << "the headless engine holds the main thread here";
  for (auto [sig, twice] : {std::pair{SIGTERM, false}, std::pair{SIGINT, true}}) {
    {
      SCOPED_TRACE(std::string(sig == SIGTERM ? "SIGTERM" : "SIGINT") + (twice ? " twice" : ""));
      start({
          R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
          R"J({"type":"eval","script":"setTimeout(function () { console.log('holding'); for (;;) {} }, 1); 'held'"})J",
      });
      // The page's log line is written from inside the script that then
      // holds the main thread.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (err().find("console.log: holding") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_NE(err().find("console.log: holding"), std::string::npos) << out() << err();
      auto sent = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(pid, sig), 0);
      int status = -1;
      if (twice) {
        // Again and again until it ends: two signals sent at once may
        // arrive as one.
        while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(30)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          int raw = 0;
          if (::waitpid(pid, &raw, WNOHANG) == pid) {
            pid = -1;
            status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
            break;
          }
          ::kill(pid, sig);
        }
      } else {
        status = finish(std::chrono::seconds(30));
      }
      // Held for ever otherwise: ending at all is the outcome, and the line
      // tells which way it ended (the grace's end, or at once on the second
      // signal). How long it took is printed for the record.
      EXPECT_EQ(status, 128 + sig) << err();
      std::printf("%s to exit with the main thread held: %lld ms\n", twice ? "SIGINT twice" : "SIGTERM",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - sent)
                                             .count()));
      EXPECT_NE(err().find(twice ? "again: ending at once" : "ending without the main thread"), std::string::npos)
          << err();
    }
  }
}

// A page that floods the log while nobody reads standard error: the pipe
// fills, the main thread blocks in the logger's write, and SIGTERM still ends
// the app within its 3 s grace (the watcher's own line is dropped rather than
// waited for). The figure is printed for the record; what is asserted is that
// the app ends by the signal at all (blocked, it would wait for ever).
TEST_F(AppEndToEnd, TheStopSignalEndsTheAppWhileItsLogWaitsOnAFullPipe) {
  if (e2etest::engineUnderTest() == "webkit") GTEST_SKIP() << "the page's log is written by the headless engine";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  errPipe = fds[1];
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"J({"type":"eval","script":"setInterval(function () { for (var i = 0; i < 1000; i++) console.log('flooding the log ' + i); }, 1); 'flooding'"})J",
  });
  errPipe = -1;
  ::close(fds[1]);
  ASSERT_TRUE(outputShows("eval flooding")) << out();
  // Full: what the pipe holds has stopped growing, within a line's room
  // of its capacity.
  int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
  int queued = 0;
  int still = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int before = -1; still < 10 && std::chrono::steady_clock::now() < deadline; before = queued) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::ioctl(fds[0], FIONREAD, &queued), 0);
    still = queued == before && queued > capacity - 4096 ? still + 1 : 0;
  }
  ASSERT_EQ(still, 10) << "the page did not fill standard error's pipe: " << queued << " of " << capacity;
  auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = finish(std::chrono::seconds(30));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  ::close(fds[0]);
  RecordProperty("sigterm_to_exit_ms", std::to_string(took.count()));
  std::printf("SIGTERM to exit with standard error's pipe full: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(status, 128 + SIGTERM);
}

// What the person named on the command line must be usable: otherwise the
// app does not start, and says in one line which file or setting and why.
TEST_F(AppEndToEnd, RefusesToStartWithOneLineWhenWhatItWasGivenCannotBeUsed) {
  std::string d = dir.string();
  { std::ofstream(dir / "file") << "x"; }
  { std::ofstream(dir / "open.json") << "{}"; }
  ::chmod((dir / "open.json").c_str(), 0644);
  { std::ofstream(dir / "quit.jsonl") << "{\"type\":\"quit\"}\n"; }
  std::string home = d + "/home", quit = d + "/quit.jsonl";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string line;  // the one line on standard error
  };
  const Case cases[] = {
      {"an unknown option", {"--colour"}, {}, "zolvan_app: unknown option --colour"},
      {"a port out of range", {"--webapp-host=h:70000"}, {}, "zolvan_app: --webapp-host takes HOST or HOST:PORT"},
      {"a home that is a file", {"--home", d + "/file", "--events", quit}, {},
       "zolvan_app: home " + d + "/file: not a directory"},
      {"a missing settings file", {"--home", home, "--settings", d + "/none.json", "--events", quit}, {},
       "zolvan_app: settings file " + d + "/none.json: cannot open it: No such file or directory"},
      {"a settings file others may read", {"--home", home, "--settings", d + "/open.json", "--events", quit}, {},
       "zolvan_app: settings file " + d + "/open.json: group or others may access it"},
      {"events from a directory", {"--home", home, "--events", d}, {},
       "zolvan_app: --events " + d + ": a directory, not a file of events"},
      {"a CA file that is no PEM", {"--home", home, "--ca-file", quit, "--events", quit}, {},
       "zolvan_app: --ca-file " + quit + ": holds no PEM certificate"},
      {"an http API", {"--home", home, "--events", quit}, {"ZOLVAN_API_BASE=http://api.zolvan.com"},
       "zolvan_app: api.base from ZOLVAN_API_BASE is not an https URL with a host"},
      {"a web-app scheme that is neither http nor https", {"--home", home, "--events", quit},
       {"ZOLVAN_WEBAPP_SCHEME=ftp"}, "zolvan_app: webapp.scheme from ZOLVAN_WEBAPP_SCHEME is neither http nor https"},
      {"a snapshot on the headless engine",
       {"--home", home, "--events", quit, "--engine", "duktape", "--snapshot", d + "/page.png"}, {},
       "zolvan_app: --snapshot needs the webkit engine; the page engine is duktape"},
      {"a snapshot on the headless engine of the settings",
       {"--home", home, "--events", quit, "--snapshot", d + "/page.png"}, {"ZOLVAN_WEB_ENGINE=duktape"},
       "zolvan_app: --snapshot needs the webkit engine; the page engine is duktape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(runApp(c.args, c.env, dir / "err.txt", pid), 0);
    EXPECT_EQ(finish(), 2);
    std::vector<std::string> lines = linesOf(err());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    // One line, and the usage only after a bad option.
    bool optionError = c.args[0].rfind("--home", 0) != 0;
    EXPECT_EQ(lines.size(), optionError ? 4u : 1u) << err();
  }
  EXPECT_FALSE(std::filesystem::exists(home + "/Library/Preferences/com.zolvan.customer.plist"));

  // --help says what each option does; --version names the version.
  ASSERT_EQ(runApp({"--help"}, {}, dir / "err.txt", pid), 0);
  EXPECT_EQ(finish(), 0);
  ASSERT_EQ(runApp({"--version"}, {}, dir / "err.txt", pid), 0);
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(err().empty()) << err();
}

TEST_F(AppEndToEnd, AWaitForThatTimesOutFailsTheRun) {
  start({
      R"({"type":"waitFor","trace":"a line that never comes","timeoutMs":200})",
      R"({"type":"quit"})",
  });
  EXPECT_EQ(finish(), 1) << out() << err();
  EXPECT_EQ(appErrors(), (std::vector<std::string>{
                             "zolvan_app: event line 1: waitFor: no trace line with \"a line that never comes\" in time"}))
      << err();
  EXPECT_TRUE(hasLine("app terminate"));
}

}  // namespace
