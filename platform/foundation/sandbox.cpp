#include "platform/foundation/sandbox.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ns {

namespace {

struct State {
  std::mutex mutex;
  std::optional<std::string> override;
  std::optional<std::string> prepared;  // the home whose directories exist
};

State& state() {
  // Never destroyed: worker threads may ask for paths while the process exits.
  static State* s = new State;
  return *s;
}

std::string userHome() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

std::string environmentHome() {
  if (const char* h = std::getenv("ZOLVAN_HOME"); h && *h) return h;
  return userHome() + "/.local/share/zolvan";
}

constexpr const char* kSubdirectories[] = {"/Documents", "/Library", "/Library/Caches", "/Library/Preferences", "/tmp"};

// mkdir -p: each missing component is made with `mode` (the parents with
// 0755). Answers why a component cannot be made or is no directory.
std::optional<std::string> makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return path + " is not a directory";
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto why = makeDirectories(path.substr(0, slash), 0755)) return why;
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return "cannot create " + path + ": " + std::strerror(errno);
  return std::nullopt;
}

std::string currentHome(const State& s) {
  std::string home = s.override ? *s.override : environmentHome();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// Makes the home and its directories; answers the first failure.
std::optional<std::string> prepareHome(const std::string& home) {
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0) {
    if (auto why = makeDirectories(home, 0700)) return why;
    // mkdir's mode is narrowed by the umask; the home must be 0700 exactly.
    ::chmod(home.c_str(), 0700);
  } else if (!S_ISDIR(st.st_mode)) {
    return "not a directory";
  }
  for (const char* sub : kSubdirectories)
    if (auto why = makeDirectories(home + sub, 0755)) return why;
  return std::nullopt;
}

}  // namespace

std::string Sandbox::home() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string home = currentHome(s);
  if (s.prepared != home) {
    // A failure here is met by whoever uses the paths (see prepare()).
    prepareHome(home);
    s.prepared = home;
  }
  return home;
}

std::string Sandbox::location() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return currentHome(s);
}

std::optional<std::string> Sandbox::prepare() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string home = currentHome(s);
  if (auto why = prepareHome(home)) return why;
  // Each directory must take a new file (a read-only directory, or one of
  // another user, passes the checks above).
  for (const char* sub : kSubdirectories) {
    std::string probe = home + sub + "/.write-check-XXXXXX";
    int fd = ::mkstemp(probe.data());
    if (fd < 0) return "cannot write in " + home + sub + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
  }
  s.prepared = home;
  return std::nullopt;
}

std::string Sandbox::documents() { return home() + "/Documents"; }
std::string Sandbox::library() { return home() + "/Library"; }
std::string Sandbox::caches() { return home() + "/Library/Caches"; }
std::string Sandbox::preferences() { return home() + "/Library/Preferences"; }
std::string Sandbox::tmp() { return home() + "/tmp"; }
std::string Sandbox::applications() { return home() + "/Applications"; }
std::string Sandbox::applicationSupport() { return home() + "/Library/Application Support"; }

void Sandbox::setHomeForTesting(std::optional<std::string> path) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.override = std::move(path);
  s.prepared.reset();
}

}  // namespace ns
