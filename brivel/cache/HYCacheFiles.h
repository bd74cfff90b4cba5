// File helpers shared by the caches that keep files of their own.
#pragma once

#include <sys/types.h>

#include <string>

namespace hycache {

// The mode of every directory a cache makes: the caches share "Data Cache"
// (and its parents), which hold the user's data, so it is the user's alone
// whichever cache makes it first.
constexpr mode_t kCacheDirectoryMode = 0700;

// Makes a cache's directory with its missing parents when nothing exists at
// the path. A failure is logged as "Error creating directory: %@" with the
// error's description; the cache uses the path all the same. The directories
// made get `mode` (whatever the umask); one there already is left as it is.
// True when the path is a directory afterwards.
bool createCacheDirectory(const std::string& path, mode_t mode = kCacheDirectoryMode);

// Removes, once per directory in this process, the temporaries that atomic
// writes cut off by an earlier process left directly inside `directory`
// (ns::removeStaleTemporariesOnce). The caches call it when they first use
// a directory.
void sweepStaleTemporariesOnce(const std::string& directory);

}  // namespace hycache
