/*
 * Exercises HYStack, a last-in-first-out stack kept in an array that exists only after the first
 * push, and HYString::lastIndexOfChar, which answers an index counted in UTF-16 code units. The
 * stack tests cover pushing, popping, clearing, replacing the array and printing to standard
 * error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "brivel/utils/HYStack.h"
#include "brivel/utils/HYString.h"

namespace {

TEST(Stack, LastInFirstOut) {
  auto stack = std::make_shared<HYStack>();
  EXPECT_TRUE(stack->isEmpty());
  // Before any push there is no array at all, not an empty one.
  EXPECT_EQ(stack->stack(), nullptr);
  auto a = ns::str("a"), b = ns::str("b"), c = ns::str("c");
  for (auto& o : {a, b, c}) stack->push(o);
  EXPECT_EQ(stack->size(), 3u);
  EXPECT_FALSE(stack->isEmpty());
  EXPECT_EQ(stack->pop(), c);
  EXPECT_EQ(stack->pop(), b);
  EXPECT_EQ(stack->pop(), a);
  EXPECT_TRUE(stack->isEmpty());
  EXPECT_EQ(stack->size(), 0u);
}

TEST(Stack, PopOnEmptyAnswersNil) {
  auto stack = std::make_shared<HYStack>();
  EXPECT_EQ(stack->pop(), nullptr);  // list absent
  stack->push(ns::str("x"));
  stack->pop();
  EXPECT_EQ(stack->pop(), nullptr);  // list empty
  stack->push(ns::str("y"));
  // After clearStack the stack reads as empty and pop answers nullptr, as on an absent array.
  stack->clearStack();
  EXPECT_TRUE(stack->isEmpty());
  EXPECT_EQ(stack->pop(), nullptr);
}

TEST(Stack, PushOnEmptyStartsANewList) {
  auto stack = std::make_shared<HYStack>();
  auto given = ns::Array::make();
  // An empty array handed in is not reused: the first push starts a new array and leaves the given
  // one with no elements.
  stack->setStack(given);
  stack->push(ns::str("x"));
  EXPECT_NE(stack->stack(), given);
  EXPECT_EQ(given->count(), 0u);
  EXPECT_EQ(stack->size(), 1u);
}

// Printing goes to standard error from the top down, each object preceded by a line giving its
// index, so two objects make four lines.
TEST(Stack, PrintStackTopDown) {
  auto stack = std::make_shared<HYStack>();
  testing::internal::CaptureStderr();
  stack->printStack();
  std::string empty = testing::internal::GetCapturedStderr();
  EXPECT_THAT(empty, testing::HasSubstr("Stack is empty; cannot print"));

  stack->push(ns::str("bottom"));
  stack->push(ns::num(7));
  testing::internal::CaptureStderr();
  stack->printStack();
  std::string out = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_THAT(lines[0], testing::EndsWith("Printing object at index 1"));
  EXPECT_THAT(lines[1], testing::EndsWith("Stack object: 7"));
  EXPECT_THAT(lines[2], testing::EndsWith("Printing object at index 0"));
  EXPECT_THAT(lines[3], testing::EndsWith("Stack object: bottom"));
}

TEST(String, LastIndexOfChar) {
  struct Case {
    const char* text;
    char c;
    int32_t expected;
  } cases[] = {
      {"a/b/c", '/', 3},
      {"abc", '/', -1},
      {"", '/', -1},
      {"/", '/', 0},
      {"a/b\xE4\xB8\xAF", '/', 1},          // U+4E2F: low 8 bits are "/" but it is no "/"
      {"\xC4\xAF", '/', -1},                // U+012F likewise
      {"\xF0\x9F\x98\x80/x", '/', 2},       // an emoji counts two code units
      {"x.tar.gz", '.', 5},
  };
  // Indices count UTF-16 code units, so a character outside the basic plane before the slash moves
  // it by two; a null string answers -1 like a text without the character.
  for (const auto& c : cases) EXPECT_EQ(HYString::lastIndexOfChar(c.c, ns::str(c.text)), c.expected) << c.text;
  EXPECT_EQ(HYString::lastIndexOfChar('/', nullptr), -1);
}

}  // namespace
