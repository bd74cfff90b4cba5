// File helpers shared by the caches that keep files of their own.
#pragma once

#include <string>

namespace hycache {

// Removes, once per directory in this process, the temporaries that atomic
// writes cut off by an earlier process left directly inside `directory`
// (ns::removeStaleTemporaries). The caches call it when they first use a
// directory.
void sweepStaleTemporariesOnce(const std::string& directory);

}  // namespace hycache
