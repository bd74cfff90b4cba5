// HYStringAdditions: index operations in UTF-16 code units, whole-unit
// character tests, exact and canonical searches, range errors.
#include <gtest/gtest.h>

#include "brivel/coding/HYStringAdditions.h"
#include "platform/runtime/runtime.h"

namespace S = HYStringAdditions;

TEST(StringIndexes, AsciiCases) {
  EXPECT_EQ(S::indexOf("abcb", "b"), 1);
  EXPECT_EQ(S::lastIndexOf("abcb", "b"), 3);
  EXPECT_EQ(S::indexOf("abcb", "b", 2), 3);
  EXPECT_EQ(S::indexOf("abcb", "b", 4), -1);
  EXPECT_EQ(S::indexOf("abcb", "z"), -1);
  EXPECT_EQ(S::lastIndexOf("abcb", "z"), -1);
  EXPECT_EQ(S::indexOf("abcb", "cb"), 2);
  EXPECT_EQ(S::indexOf("ab", "abc"), -1);
  EXPECT_EQ(S::substring("abcd", 1, 3), "bc");
  EXPECT_EQ(S::substring("abcd", 4), "");
  EXPECT_EQ(S::substring("abcd", 0), "abcd");
  EXPECT_EQ(S::substring("abcd", 2, 2), "");
}

TEST(StringIndexes, EmptySearchTextIsNotFound) {
  EXPECT_EQ(S::indexOf("abc", ""), -1);
  EXPECT_EQ(S::indexOf("abc", "", 1), -1);
  EXPECT_EQ(S::lastIndexOf("abc", ""), -1);
  EXPECT_EQ(S::indexOf("", ""), -1);
  EXPECT_EQ(S::indexOf("日本", ""), -1);
  EXPECT_EQ(S::lastIndexOf("日本", ""), -1);
}

TEST(StringIndexes, CountUtf16CodeUnitsInNonAsciiText) {
  // "日本語" is three units; each emoji is two (a surrogate pair).
  EXPECT_EQ(S::indexOf("日本語abcb", "b"), 4);
  EXPECT_EQ(S::lastIndexOf("日本語abcb", "b"), 6);
  EXPECT_EQ(S::indexOf("😀b😀b", "b"), 2);
  EXPECT_EQ(S::lastIndexOf("😀b😀b", "b"), 5);
  EXPECT_EQ(S::indexOf("😀b😀b", "b", 3), 5);
  EXPECT_EQ(S::indexOf("😀b😀b", "😀", 1), 3);
  EXPECT_EQ(S::indexOf("ab語", "語"), 2);
  EXPECT_EQ(S::substring("a😀b", 1, 3), "😀");
  EXPECT_EQ(S::substring("a😀b", 3), "b");
  EXPECT_EQ(S::substring("日本語", 1, 2), "本");
  EXPECT_EQ(S::substring("日本語", 3), "");
  EXPECT_EQ(S::lastIndexOfStringWithChar("😀/日/", '/'), 4);
  // Cutting a surrogate pair leaves a replacement character, never a crash.
  EXPECT_EQ(S::substring("😀", 1), "\uFFFD");
}

TEST(StringIndexes, PositionsOutsideTheTextRaiseRangeErrors) {
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"indexOf start past end", [] { S::indexOf("abc", "a", 4); }},
      {"indexOf start past end, non-ASCII", [] { S::indexOf("日本", "a", 3); }},
      {"substring start past end", [] { S::substring("abc", 4); }},
      {"substring start past UTF-16 end", [] { S::substring("é", 2); }},
      {"substring end past end", [] { S::substring("abc", 1, 4); }},
      {"substring start after end", [] { S::substring("abc", 2, 1); }},
      {"substring end past end, non-ASCII", [] { S::substring("日本", 0, 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const rt::Exception& e) {
      EXPECT_EQ(e.name(), rt::kRangeException);
    }
  }
  EXPECT_EQ(S::indexOf("abc", "a", 3), -1);  // the end itself is allowed
  EXPECT_EQ(S::indexOf("日本", "a", 2), -1);
}

TEST(StringIndexes, DefaultSearchMatchesCanonicallyEquivalentText) {
  const std::string composed = "caf\u00e9 e";    // é as one code point
  const std::string decomposed = "cafe\u0301 e";  // e + combining acute
  EXPECT_EQ(S::indexOf(decomposed, "\u00e9"), 3);
  EXPECT_EQ(S::indexOf(composed, "e\u0301"), 3);
  EXPECT_EQ(S::lastIndexOf(decomposed, "\u00e9"), 3);
  // A match never splits a letter from its marks.
  EXPECT_EQ(S::indexOf(decomposed, "e"), 6);
  EXPECT_EQ(S::indexOf(composed, "e"), 5);
  EXPECT_EQ(S::lastIndexOf("e\u0301e\u0301x", "e"), -1);
  // Indexes after a decomposed letter are those of the receiver.
  EXPECT_EQ(S::indexOf(decomposed, " "), 5);
  EXPECT_EQ(S::indexOf("\u212a", "K"), 0);  // the Kelvin sign decomposes to K
  // The start-index form compares exactly.
  EXPECT_EQ(S::indexOf(decomposed, "\u00e9", 0), -1);
  EXPECT_EQ(S::indexOf(decomposed, "e", 0), 3);
}

TEST(StringCharacters, WholeCodeUnitsAreCompared) {
  struct Case {
    const char* text;
    char c;
    bool starts;
    int32_t last;
  } cases[] = {
      {"/a/b", '/', true, 2},
      {"", '/', false, -1},
      {"abc", '/', false, -1},
      // U+0141 and U+0241 have the low byte 0x41 ("A"): no match.
      {"\u0141x\u0241", 'A', false, -1},
      {"\u0141A", 'A', false, 1},
      // Latin-1 letters are one unit equal to the byte.
      {"\u00e9t\u00e9", static_cast<char>(0xE9), true, 2},
      {"\u00e9", 'i', false, -1},  // 0xE9 - 0x80 would be 'i'
      {"😀", static_cast<char>(0x3D), false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S::startsWithChar(c.text, c.c), c.starts);
    EXPECT_EQ(S::lastIndexOfStringWithChar(c.text, c.c), c.last);
  }
}

TEST(StringPrefixes, EmptyArgumentIsFalse) {
  EXPECT_TRUE(S::startsWith("abc", "ab"));
  EXPECT_TRUE(S::endsWith("abc", "bc"));
  EXPECT_TRUE(S::startsWith("abc", "abc"));
  EXPECT_FALSE(S::startsWith("abc", ""));
  EXPECT_FALSE(S::endsWith("abc", ""));
  EXPECT_FALSE(S::startsWith("", ""));
  EXPECT_FALSE(S::startsWith("ab", "abc"));
  EXPECT_TRUE(S::endsWith("中文", "文"));
  EXPECT_TRUE(S::isEmpty(""));
  EXPECT_FALSE(S::isEmpty(" "));
  EXPECT_TRUE(S::equals("é", "é"));
  EXPECT_FALSE(S::equals("\u00e9", "e\u0301"));  // exact equality
}

TEST(StringTrim, TrimsItsArgumentNotTheReceiver) {
  struct Case {
    std::optional<std::string_view> arg;
    std::optional<std::string> trimmed;
  } cases[] = {
      {" x\n", "x"},
      {"\t\r\n a b \v\f", "a b"},
      {"\u3000\u00a0x\u2028\u2029\u0085", "x"},
      {"   ", ""},
      {"", ""},
      {"x\u200b", "x\u200b"},  // a zero-width space is not white space
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S::trim("  receiver  ", c.arg), c.trimmed);
  }
}

TEST(StringReplace, ReplacesEveryExactOccurrence) {
  struct Case {
    const char* text;
    const char* target;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"aXbXc", "X", "", "abc"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "Z", "abc"},  // an empty target changes nothing
      {"abc", "z", "Z", "abc"},
      {"中X文X", "X", "字", "中字文字"},
      {"cafe\u0301", "\u00e9", "E", "cafe\u0301"},  // exact, not canonical
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S::replaceAll(c.text, c.target, c.replacement), c.result);
  }
}
