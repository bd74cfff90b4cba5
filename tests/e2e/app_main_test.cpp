// The app binary against the loopback stand-in of the platform: zolvan_app
// runs as a child process with a temporary home, driven by an events file;
// its trace and the stand-in's request log are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/settings.h"
#include "tests/support/standin.h"

extern char** environ;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("zolvan-app-e2e-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
    ::chmod((dir / "home").c_str(), 0700);
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Starts zolvan_app against the stand-in with `events` (one JSON object
  // per line; none: no event channel).
  void start(const std::vector<std::string>& events) {
    std::vector<std::string> args = {ZOLVAN_APP_PATH,   "--home",    (dir / "home").string(),
                                     "--webapp-host",   standIn.webAppHost(),
                                     "--api-base",      standIn.apiBase(),
                                     "--ca-file",       standIn.caFile(),
                                     "--trace"};
    if (!events.empty()) {
      std::ofstream file(dir / "events.txt");
      for (const auto& e : events) file << e << "\n";
      args.push_back("--events");
      args.push_back((dir / "events.txt").string());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Waits (bounded) for the child to end; answers its exit status, -1 when
  // it had to be killed.
  int finish(std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
  }

  // Waits (bounded) for a line of the app's output holding `text`.
  bool outputShows(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string out() { return readFile((dir / "out.txt").string()); }
  std::string err() { return readFile((dir / "err.txt").string()); }
  bool hasLine(const std::string& line) {
    for (const auto& l : linesOf(out()))
      if (l == line) return true;
    return false;
  }

  std::filesystem::path dir;
  support::StandIn standIn;
  pid_t pid = -1;
};

TEST_F(AppEndToEnd, StartsLoadsTheWebAppHandsOverTheProfileAndAnswersTheShellCalls) {
  start({
      // The page calls the shell while it loads; the profile follows its load.
      R"({"type":"waitFor","trace":"bridge ZShell syncAccount","timeoutMs":30000})",
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"document.getElementById('profile').textContent"})",
      R"({"type":"eval","script":"document.getElementById('account').textContent"})",
      R"J({"type":"eval","script":"JSON.stringify(zolvan.wap.profile.defaults.share_providers) + ' ' + JSON.stringify(zolvan.wap.profile.push_cmd)"})J",
      R"({"type":"openURL","url":"customerv2://safepay/?resultStatus=9000&memo=&result=ok"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  std::string web = standIn.webAppHost();

  // Start-up and the kits.
  EXPECT_TRUE(hasLine("app launch AppDelegate"));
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

  // Never a token or a credential in the trace.
  std::string trace = out();
  EXPECT_EQ(trace.find(support::StandIn::kDemoToken), std::string::npos);
  for (const char* key : {"api.basicCredential", "wechat.appSecret", "weibo.appSecret", "amap.apiKey", "qq.appKey"}) {
    std::string secret = ns::Settings::shared().text(key);
    ASSERT_FALSE(secret.empty()) << key;
    EXPECT_EQ(trace.find(secret), std::string::npos) << key;
  }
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
  ASSERT_EQ(finish(), 0) << out() << err();
  std::string errors = err();
  EXPECT_NE(errors.find("event line 1: not a JSON object; skipped"), std::string::npos) << errors;
  EXPECT_NE(errors.find("event line 2: unknown event type \"teleport\"; skipped"), std::string::npos) << errors;
  EXPECT_NE(errors.find("no view \"nothingHere\""), std::string::npos) << errors;
  // No payment under way: the pay response is consumed, no alert.
  EXPECT_TRUE(hasLine("kit wechat pay response -2"));
  EXPECT_EQ(out().find("alert shown"), std::string::npos);
  EXPECT_TRUE(hasLine("app terminate"));
}

TEST_F(AppEndToEnd, TerminationSignalEndsTheAppCleanly) {
  start({});
  ASSERT_TRUE(outputShows("page zolvan.wap.makingBridge")) << out() << err();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(), 0) << err();
  EXPECT_TRUE(hasLine("app terminate"));
}

TEST_F(AppEndToEnd, RefusesABadCommandLine) {
  std::vector<std::string> args = {ZOLVAN_APP_PATH, "--webapp-host", "http://x/"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(finish(), 2);
  EXPECT_NE(err().find("--webapp-host takes HOST or HOST:PORT"), std::string::npos) << err();
  EXPECT_NE(err().find("usage: zolvan_app"), std::string::npos);
}

}  // namespace
