// Every test of this program runs in a temporary app home.
#include "tests/brivel/temp_home_environment.h"

namespace {
[[maybe_unused]] testing::Environment* const gHome = testing::AddGlobalTestEnvironment(new TempHomeEnvironment);
}  // namespace
