// One temporary app home for the whole test program: WebKit's session keeps
// the pages' data in the home, and test programs running at once must not
// share it (nor write into a real home).
#include "tests/support/temp_home.h"

[[maybe_unused]] testing::Environment* const gHome = testing::AddGlobalTestEnvironment(new TempHomeEnvironment);
