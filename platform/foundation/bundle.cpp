#include "platform/foundation/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/plist.h"
#include "zolvan_paths.h"

namespace ns {

namespace {

std::mutex& overrideMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& overrideDirectory() {
  static auto* s = new std::string;
  return *s;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string executablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// A name or type taken as one path component: it must not name a directory
// of its own or reach another one.
bool isSafeComponent(std::string_view part, bool mayBeEmpty) {
  if (part.empty()) return mayBeEmpty;
  if (part == "." || part == "..") return false;
  return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

// The resources directory found from the executable's place, or the source
// tree's. The executable does not move while it runs, so the search (a
// readlink and up to two stats) is done once, not on every resource lookup.
std::string searchDirectory() {
  std::string exe = executablePath();
  if (!exe.empty()) {
    std::string dir = parentOf(exe);
    if (isDirectory(dir + "/resources")) return dir + "/resources";
    std::string up = parentOf(dir);
    if (isDirectory(up + "/resources")) return up + "/resources";
  }
#ifdef ZOLVAN_SOURCE_RESOURCES
  return ZOLVAN_SOURCE_RESOURCES;
#else
  return "resources";
#endif
}

const std::string& discoveredDirectory() {
  // Never destroyed: other threads may ask for resources until exit.
  static const auto* directory = new std::string(searchDirectory());
  return *directory;
}

}  // namespace

Ref<Bundle> Bundle::main() {
  // Never destroyed: other threads may ask for resources until exit.
  static auto* bundle = new Ref<Bundle>(std::make_shared<Bundle>());
  return *bundle;
}

std::string Bundle::resourcesDirectory() const {
  {
    std::lock_guard lock(overrideMutex());
    if (!overrideDirectory().empty()) return overrideDirectory();
  }
  if (const char* env = std::getenv("ZOLVAN_RESOURCES"); env && *env) return env;
  return discoveredDirectory();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const {
  if (!isSafeComponent(name, false) || !isSafeComponent(type, true)) return std::nullopt;
  std::string file(name);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  std::string path = resourcesDirectory() + "/" + file;
  if (!exists(path)) return std::nullopt;
  return path;
}

void Bundle::setResourcesDirectoryForTesting(std::string path) {
  std::lock_guard lock(overrideMutex());
  overrideDirectory() = std::move(path);
}

Ref<Dictionary> Bundle::infoDictionary() const {
  std::string dir = resourcesDirectory();
  std::lock_guard lock(infoMutex_);
  if (!info_ || infoDirectory_ != dir) {
    Ref<Error> error;
    std::string path = dir + "/Info.plist";
    auto dict = as<Dictionary>(PropertyListSerialization::propertyListWithContentsOfFile(path, nullptr, &error));
    if (!dict) {
      dispatch::generalLog("NSBundle: no information dictionary in " + path +
                           (error ? ": " + error->localizedDescription() : ": not a dictionary"));
      dict = Dictionary::make();
    }
    info_ = dict;
    infoDirectory_ = dir;
  }
  return as<Dictionary>(info_->copy());
}

Id Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  std::string dir = resourcesDirectory();
  {
    std::lock_guard lock(infoMutex_);
    if (info_ && infoDirectory_ == dir) return info_->objectForKey(key);
  }
  return infoDictionary()->objectForKey(key);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return textOf(objectForInfoDictionaryKey("CFBundleIdentifier"));
}

std::string Bundle::description() const { return "NSBundle <" + resourcesDirectory() + "> (loaded)"; }

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::Bundle)
