/*
 * Builds the container's sandbox paths on the platform's sandbox directories, and makes a
 * directory at a path when nothing exists there yet.
 */
#include "brivel/utils/HYSandbox.h"

#include <filesystem>
#include <system_error>

#include "platform/foundation/sandbox.h"

RT_DEFINE_CLASS_PLAIN(HYSandbox)

std::string HYSandbox::appPath() { return ns::Sandbox::applications(); }
std::string HYSandbox::docPath() { return ns::Sandbox::documents(); }
std::string HYSandbox::libPrefPath() { return ns::Sandbox::library() + "/Preference"; }
std::string HYSandbox::libCachePath() { return ns::Sandbox::library() + "/Caches"; }
std::string HYSandbox::tmpPath() { return ns::Sandbox::library() + "/tmp"; }

std::string HYSandbox::touch(const std::string& path) {
  // When the existence test itself fails, ec is set and no directory is attempted; an empty path
  // is returned untouched.
  std::error_code ec;
  // exists() follows links, as the platform's existence test does.
  if (!path.empty() && !std::filesystem::exists(path, ec) && !ec) std::filesystem::create_directories(path, ec);
  return path;
}
