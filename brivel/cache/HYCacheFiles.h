// File helpers shared by the caches that keep files of their own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace hycache {

// Makes a cache's directory with its missing parents when nothing exists at
// the path. A failure is logged as "Error creating directory: %@" with the
// error's description; the cache uses the path all the same. The directories
// made get `mode`, or without one the process's default (0777 less the
// umask). True when the path is a directory afterwards.
bool createCacheDirectory(const std::string& path, std::optional<mode_t> mode = std::nullopt);

// Removes, once per directory in this process, the temporaries that atomic
// writes cut off by an earlier process left directly inside `directory`
// (ns::removeStaleTemporariesOnce). The caches call it when they first use
// a directory.
void sweepStaleTemporariesOnce(const std::string& directory);

}  // namespace hycache
