// Every test of this program runs in a temporary app home (tests that need
// a home of their own set it themselves).
#include "tests/support/temp_home.h"

namespace {
[[maybe_unused]] testing::Environment* const gHome = testing::AddGlobalTestEnvironment(new TempHomeEnvironment);
}  // namespace
