/*
 * Tests UUID generation: 100 fresh strings must each match the canonical uppercase version-4
 * layout and all differ, a UUID keeps a stable string, and two made UUIDs differ.
 */
#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace ns;

namespace {

TEST(UUIDTest, CanonicalUpperCaseRandomText) {
  const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string text = UUID::newUUIDString();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_TRUE(std::regex_match(text, canonical)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);

  auto u = UUID::make();
  EXPECT_EQ(u->UUIDString(), u->UUIDString());
  EXPECT_FALSE(u->isEqual(UUID::make().get()));
}

}  // namespace
