#include "brivel/cache/HYCacheFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_util.h"

namespace hycache {

bool createCacheDirectory(const std::string& path, mode_t mode) {
  // One stat and no parsing of the path: the image cache asks at every look-up.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  errno = 0;
  if (!ns::createDirectories(path, mode)) {
    int err = errno ? errno : EIO;
    HYLogF("Error creating directory: %@", ns::FileManager::errorForErrno(err, path, true)->localizedDescription());
    return false;
  }
  return true;
}

void sweepStaleTemporariesOnce(const std::string& directory) { ns::removeStaleTemporariesOnce(directory); }

}  // namespace hycache
