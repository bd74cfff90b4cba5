// The app binary against the loopback stand-in, for the end-to-end tests:
// zolvan_app runs as a child process with a temporary home, driven by an
// events file; its output (the trace), its error lines and the stand-in's
// request log are read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/standin.h"
#include "tests/support/virtual_display.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace e2etest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs zolvan_app with `args` (after the program's path) and `env` added to
// the environment, standard input closed; answers its exit status.
inline int runApp(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::filesystem::path& errFile, pid_t& pid) {
  std::vector<std::string> all = {ZOLVAN_APP_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment(env);
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// The page engine the app runs on: ZOLVAN_E2E_ENGINE ("duktape" unless
// set; CTest runs the suite once more with "webkit").
inline std::string engineUnderTest() {
  const char* engine = std::getenv("ZOLVAN_E2E_ENGINE");
  return engine && *engine ? engine : "duktape";
}

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (engineUnderTest() == "webkit") {
      std::string failure = support::VirtualDisplay::ensure();
      ASSERT_EQ(failure, "");
    }
    // A parameterized test's name holds a "/".
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    scratch_.emplace("zolvan-app-e2e-" + name);
    dir = scratch_->path();
    std::filesystem::create_directories(dir / "home");
    ::chmod((dir / "home").c_str(), 0700);
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    scratch_.reset();
  }

  // Starts zolvan_app against the stand-in with `events` (one JSON object
  // per line; none: no event channel) and any further arguments.
  void start(const std::vector<std::string>& events, const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args = {ZOLVAN_APP_PATH,   "--home",    (dir / "home").string(),
                                     "--webapp-host",   standIn.webAppHost(),
                                     "--api-base",      standIn.apiBase(),
                                     "--ca-file",       standIn.caFile(),
                                     "--trace",         "--engine",
                                     engineUnderTest()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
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
    if (errPipe >= 0)
      posix_spawn_file_actions_adddup2(&actions, errPipe, 2);
    else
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
  // The app's own lines on standard error ("zolvan_app: ..."), without the
  // container's log lines (a bridge handler slow on a loaded machine, say).
  std::vector<std::string> appErrors() {
    std::vector<std::string> lines;
    for (auto& line : linesOf(err()))
      if (line.rfind("zolvan_app: ", 0) == 0) lines.push_back(line);
    return lines;
  }
  bool hasLine(const std::string& line) {
    for (const auto& l : linesOf(out()))
      if (l == line) return true;
    return false;
  }

  std::optional<TempDir> scratch_;
  std::filesystem::path dir;
  // When set before start(): the child's standard error instead of err.txt.
  int errPipe = -1;
  support::StandIn standIn;
  pid_t pid = -1;
};

}  // namespace e2etest
