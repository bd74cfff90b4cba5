// The app against pages whose timers or memory would starve it or grow it
// without end: each page starts its loop from the web app's page, the app
// keeps evaluating, and every evaluation is answered (with its result, or
// failed at once once the page was stopped); the page is stopped with its
// line where its engine stops it, and the memory of the app and its helper
// processes, read from /proc, stays under the bound. The bounds are made
// small through the settings to keep the cases short.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include "app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;
using e2etest::engineUnderTest;
using e2etest::linesOf;
using e2etest::readFile;

struct HostilePage {
  std::string name;
  std::string engine;  // the engine the case applies to
  std::string script;
  std::vector<std::pair<std::string, std::string>> settings;  // environment variables
  // A line of the app's log that must appear once ("" none); a second one
  // stands for the same outcome reached the other way (a web process ended
  // because it stopped answering before WebKit measured its memory).
  std::string line;
  std::string orLine;
  size_t boundMiB;   // the app and its helpers together, at their peak
};

// The resident bytes of a process and of all its descendants.
size_t residentOfTree(pid_t pid) {
  size_t bytes = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) bytes += std::stoull(line.substr(6)) << 10;
  std::ifstream tasks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; tasks >> child;) bytes += residentOfTree(child);
  return bytes;
}

// The settings of one case, in the environment the app is started with.
struct CaseSettings {
  explicit CaseSettings(const HostilePage& c) : page(c) {
    for (const auto& [name, value] : c.settings) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~CaseSettings() {
    for (const auto& [name, value] : page.settings) ::unsetenv(name.c_str());
  }
  const HostilePage& page;
};

class HostilePagesTest : public AppEndToEnd {
 protected:
  void run(const HostilePage& c);
};

void HostilePagesTest::run(const HostilePage& c) {
  SCOPED_TRACE(c.name);
  CaseSettings settings(c);
  // The events come through a FIFO, a ping at a time: at least kPings, and
  // on until the page has been stopped with its line, however long a busy
  // machine makes its loop take to reach the bound (kMostPings is only a
  // guard against a page that is never stopped).
  constexpr int kPings = 4;
  constexpr int kMostPings = 30;
  const std::filesystem::path fifo = dir / "events.fifo";
  std::filesystem::remove(fifo);  // the previous case's
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  ::signal(SIGPIPE, SIG_IGN);  // an app that ended early must fail the case, not end the test
  start({}, {"--events", fifo.string()});
  int writer = -1;
  for (auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && std::chrono::steady_clock::now() < bound;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(writer, 0) << "the app did not open its events: " << std::strerror(errno) << "\n" << err();
  auto send = [&](const std::string& line) {
    std::string whole = line + "\n";
    return ::write(writer, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
  };
  // Each evaluation answered: with its result, or failed (one line each).
  auto answered = [&] {
    size_t n = 0;
    for (const auto& line : linesOf(out()))
      if (line.rfind("eval ping", 0) == 0) ++n;
    for (const auto& line : appErrors())
      if (line.find(": eval: ") != std::string::npos) ++n;
    return n;
  };
  auto stopLines = [&] {
    size_t n = 0;
    for (const auto& line : linesOf(err()))
      if (line.find(c.line) != std::string::npos || (!c.orLine.empty() && line.find(c.orLine) != std::string::npos))
        ++n;
    return n;
  };
  send(R"({"type":"waitFor","trace":"page loaded","timeoutMs":30000})");
  send(R"({"type":"eval","script":"setTimeout(function () { )" + c.script + R"( }, 300); 'started'"})");
  // Meanwhile the memory of the app and its helpers is sampled; the app
  // ends by itself once it has had the quit.
  size_t peak = 0;
  int status = -1;
  int pings = 0;
  bool quitSent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    peak = std::max(peak, residentOfTree(pid));
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
      pid = -1;
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (!quitSent && answered() >= static_cast<size_t>(pings)) {
      bool stopped = c.line.empty() || stopLines() > 0;
      if (pings >= kMostPings || (pings >= kPings && stopped)) {
        send(R"({"type":"quit"})");
        ::close(writer);
        writer = -1;
        quitSent = true;
      } else {
        send(R"({"type":"wait","ms":1000})");
        send(R"({"type":"eval","script":"'ping)" + std::to_string(pings) + R"('"})");
        ++pings;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (writer >= 0) ::close(writer);
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ASSERT_NE(status, -1) << "the app did not get through its events\n" << err();
  EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << err();
  EXPECT_EQ(answered(), static_cast<size_t>(pings)) << out() << err();
  EXPECT_GE(pings, kPings);
  EXPECT_TRUE(hasLine("eval started")) << out();
  if (!c.line.empty()) {
    EXPECT_EQ(stopLines(), 1u) << err();
  }
  // (Under AddressSanitizer its shadow and quarantine are most of what is
  // resident: not the page's.)
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak, c.boundMiB << 20) << "peak " << (peak >> 20) << " MiB";
#endif
}

const HostilePage kPages[] = {
    HostilePage{"duktape timer storm", "duktape", "function g() { setTimeout(g, 0); setTimeout(g, 0); } g();",
                    {{"ZOLVAN_WEB_PAGETIMERLIMIT", "500"}, {"ZOLVAN_WEB_PAGEBUSYWINDOWMS", "2000"}},
                    "timers refused in ", "", 400},
    HostilePage{"duktape far-future timeouts", "duktape",
                    "setInterval(function () { for (var i = 0; i < 200000; i++) setTimeout(function () {}, 1e9); }, 0);",
                    {{"ZOLVAN_WEB_PAGETIMERLIMIT", "20000"}, {"ZOLVAN_WEB_PAGEBUSYWINDOWMS", "2000"}},
                    "timers refused in ", "", 400},
    HostilePage{"duktape callbacks under the budget", "duktape",
                    "setInterval(function () { var end = Date.now() + 900; while (Date.now() < end) {} }, 0);",
                    {{"ZOLVAN_WEB_SCRIPTBUDGETMS", "1000"}, {"ZOLVAN_WEB_PAGEBUSYWINDOWMS", "2000"}},
                    "its timers kept the main thread busy for ", "", 400},
    HostilePage{"duktape heap growing", "duktape",
                    "var kept = [], s = 'y'; for (var k = 0; k < 16; k++) s += s;"
                    " setInterval(function () { kept.push(s + kept.length); }, 0);",
                    {{"ZOLVAN_WEB_PAGEHEAPLIMITMIB", "32"}}, "its script heap reached its limit of 32 MiB", "", 400},
    HostilePage{"webkit callbacks under the budget", "webkit",
                    "setInterval(function () { var end = Date.now() + 900; while (Date.now() < end) {} }, 0);",
                    {{"ZOLVAN_WEB_SCRIPTBUDGETMS", "1000"}}, "", "", 2048},
    HostilePage{"webkit far-future timeouts", "webkit",
                    "setInterval(function () { for (var i = 0; i < 200000; i++) setTimeout(function () {}, 1e9); }, 0);",
                    {{"ZOLVAN_WEB_WEBPROCESSMEMORYMIB", "300"}}, "exceeded its memory limit",
                    "its web process was ended", 2048}};

// The cases of the engine under test, one app run each.
TEST_F(HostilePagesTest, EveryEvaluationIsAnsweredAndThePageIsBounded) {
  for (const auto& page : kPages)
    if (page.engine == engineUnderTest()) run(page);
}

}  // namespace
