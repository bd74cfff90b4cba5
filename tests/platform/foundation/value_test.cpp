#include "platform/foundation/value.h"

#include <gtest/gtest.h>

using namespace ns;

TEST(Values, DescriptionForms) {
  EXPECT_EQ(describe(nullptr), "(null)");
  EXPECT_EQ(describe(Null::null()), "<null>");
  EXPECT_EQ(num(12)->description(), "12");
  EXPECT_EQ(num(0.5)->description(), "0.5");
  EXPECT_EQ(boolean(true)->description(), "1");
  auto a = array({str("x"), num(1), str("a b")});
  EXPECT_EQ(a->description(), "(\n    x,\n    1,\n    \"a b\"\n)");
  auto d = dict({{"b", str("x")}, {"a", num(1)}});
  EXPECT_EQ(d->description(), "{\n    a = 1;\n    b = x;\n}");
  EXPECT_EQ(str("h\xC3\xA9\xF0\x9F\x98\x80")->length(), 4u);
}
