// Whether WebKit's web process sandbox can be left on in this process.
//
// WebKitGTK 6.0 starts every web process inside bubblewrap (/usr/bin/bwrap)
// with new user, pid, network, ipc and uts namespaces and its own /proc and
// /dev; where bubblewrap cannot make them (inside most containers) the web
// process never starts and no page is ever shown. So before WebKit starts,
// bubblewrap is run once with those namespaces on a command that does
// nothing: the sandbox stays on when that succeeds and is turned off
// (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1) when bubblewrap is missing or
// fails. A value of that variable the user set is kept as it is.
//
// Header-only: the engine's module and its tests both use it, and the module
// exports nothing but its entry.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace web::webkit {

// The bubblewrap WebKitGTK 6.0 runs (the path is built into WebKit).
inline constexpr const char* kBubblewrapPath = "/usr/bin/bwrap";
inline constexpr const char* kDisableSandboxVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

struct SandboxProbe {
  bool canStart = false;
  std::string failure;  // why not, when it cannot
};

// Runs `bwrap` as WebKit would, on /bin/true, for at most `limit`; its
// output is dropped but for the first line of its errors, which names the
// reason.
inline SandboxProbe probeSandbox(const std::string& bwrap,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  if (::access(bwrap.c_str(), X_OK) != 0) return {false, bwrap + " is missing"};
  // WebKit's own namespaces; bubblewrap adds a user namespace by itself
  // where the caller needs one to make them.
  std::vector<const char*> argv = {bwrap.c_str(),     "--ro-bind",     "/",           "/",
                                   "--dev",           "/dev",          "--proc",      "/proc",
                                   "--unshare-pid",   "--unshare-net", "--unshare-ipc", "--unshare-uts",
                                   "--die-with-parent", "/bin/true",   nullptr};
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) return {false, std::string("no pipe: ") + std::strerror(errno)};
  ::fcntl(errors[0], F_SETFL, O_NONBLOCK);  // what is written by the end is read
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, bwrap.c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  if (spawned != 0) {
    ::close(errors[0]);
    return {false, bwrap + " cannot be run: " + std::strerror(spawned)};
  }
  int status = 0;
  pid_t done = 0;
  auto until = std::chrono::steady_clock::now() + limit;
  while ((done = ::waitpid(pid, &status, WNOHANG)) != pid) {
    if (done < 0 && errno != EINTR) {
      ::close(errors[0]);
      return {false, bwrap + " cannot be waited for: " + std::strerror(errno)};
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(errors[0]);
    return {false, bwrap + " did not finish in " + std::to_string(limit.count()) + " ms"};
  }
  char text[256];
  ssize_t got = ::read(errors[0], text, sizeof text - 1);
  ::close(errors[0]);
  std::string said(text, got > 0 ? static_cast<size_t>(got) : 0);
  said = said.substr(0, said.find('\n'));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, ""};
  std::string failure = bwrap + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                                   : " was ended by signal " + std::to_string(WTERMSIG(status)));
  return {false, said.empty() ? failure : failure + ": " + said};
}

// What to do about the sandbox, from the variable's value the user set (null
// when unset) and bubblewrap's path.
struct SandboxChoice {
  bool on = true;
  bool disable = false;  // set the variable to turn the sandbox off
  std::string why;       // why it is off
};

inline SandboxChoice chooseSandbox(const char* userSetting, const std::string& bwrap,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  // WebKit turns the sandbox off for any value but "0".
  if (userSetting) {
    if (std::strcmp(userSetting, "0") == 0) return {true, false, ""};
    return {false, false, std::string(kDisableSandboxVariable) + " is set"};
  }
  SandboxProbe probe = probeSandbox(bwrap, limit);
  if (probe.canStart) return {true, false, ""};
  return {false, true, "bubblewrap cannot start it here (" + probe.failure + ")"};
}

}  // namespace web::webkit
