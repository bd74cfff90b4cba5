#include "platform/foundation/sandbox.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// mkdir -p: each missing component is made with `mode`.
void makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return;
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash), 0755);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return;
}

}  // namespace

std::string Sandbox::home() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string home = s.override ? *s.override : environmentHome();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (s.prepared != home) {
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0) {
      makeDirectories(home, 0700);
      // mkdir's mode is narrowed by the umask; the home must be 0700 exactly.
      ::chmod(home.c_str(), 0700);
    }
    for (const char* sub : {"/Documents", "/Library", "/Library/Caches", "/Library/Preferences", "/tmp"})
      makeDirectories(home + sub, 0755);
    s.prepared = home;
  }
  return home;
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
