#include "brivel/cache/HYCacheFiles.h"

#include <mutex>
#include <set>

#include "platform/foundation/file_util.h"

namespace hycache {

void sweepStaleTemporariesOnce(const std::string& directory) {
  static std::mutex mutex;
  static auto* swept = new std::set<std::string>;  // lives for the process
  {
    std::lock_guard lock(mutex);
    if (!swept->insert(directory).second) return;
  }
  ns::removeStaleTemporaries(directory);
}

}  // namespace hycache
