// Every test of this program runs in a temporary app home.
#include "tests/support/temp_home.h"

namespace {
[[maybe_unused]] testing::Environment* const gHome = testing::AddGlobalTestEnvironment(new TempHomeEnvironment);
}  // namespace
