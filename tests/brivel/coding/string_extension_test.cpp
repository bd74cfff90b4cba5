// HYExtension: web addresses in a text, query strings and URL appending, value
// tests, URL coding, MD5 and hash texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brivel/coding/HYStringExtension.h"
#include "brivel/coding/HYUtilMd5.h"

namespace E = HYExtension;
using ns::str;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(AllURLs, FindsAddressesUpToTheNextBlank) {
  EXPECT_THAT(E::allURLs("see http://a.com/x and https://b.org/y?q=1. done"),
              ElementsAre("http://a.com/x", "https://b.org/y?q=1."));
  EXPECT_THAT(E::allURLs("HTTP://CAPS.COM/P"), ElementsAre("HTTP://CAPS.COM/P"));
  EXPECT_THAT(E::allURLs("HtTpS://mixed.case x"), ElementsAre("HtTpS://mixed.case"));
  // "http:/" and "https:" lack the two slashes, so they are not addresses.
  EXPECT_THAT(E::allURLs("no addresses here, not even http:/ or https:"), IsEmpty());
  EXPECT_THAT(E::allURLs(""), IsEmpty());
  // The earlier of the two schemes comes first; an address reaching the end
  // of the text ends the search.
  EXPECT_THAT(E::allURLs("https://1 http://2"), ElementsAre("https://1", "http://2"));
  EXPECT_THAT(E::allURLs("x http://a http://b"), ElementsAre("http://a", "http://b"));
  // Only the blank ends an address.
  EXPECT_THAT(E::allURLs("http://a\nhttp://b c"), ElementsAre("http://a\nhttp://b"));
  // Non-ASCII text, including the full-width colon before the scheme, is kept as it is; the ASCII
  // space before 完 ends the address.
  EXPECT_THAT(E::allURLs("链接：http://例子.cn/路径 完"), ElementsAre("http://例子.cn/路径"));
}

TEST(QueryStrings, FromDictionaryKeepsTextValuesInOrder) {
  // Only text values are written; the number 5 drops its pair. A space becomes %20, not "+".
  EXPECT_EQ(E::queryStringFromDictionary(*ns::dict({{"a", str("x y")}, {"n", ns::num(5)}})), "a=x%20y");
  // Pairs come out in the order they were put in, not sorted, and "&" and "=" inside values are
  // escaped.
  EXPECT_EQ(E::queryStringFromDictionary(*ns::dict({{"z", str("1")}, {"b", str("2")}, {"m", str("&=")}})),
            "z=1&b=2&m=%26%3D");
  EXPECT_EQ(E::queryStringFromDictionary(*ns::Dictionary::make()), "");
  // Keys are escaped as well as values, so a key cannot break the query apart.
  EXPECT_EQ(E::queryStringFromDictionary(*ns::dict({{"a b", str("c")}, {"k&x=1", str("v")}})), "a%20b=c&k%26x%3D1=v");
}

// The array is read as key, value, key, value. Numbers may be keys or values and print as 1 or
// 1.5; a dictionary or Null value drops its pair, and a key with no value after it is ignored.
TEST(QueryStrings, FromArrayReadsPairs) {
  struct Case {
    const char* name;
    rt::Ref<ns::Array> list;
    const char* query;
  } cases[] = {
      {"numbers and texts", ns::array({str("a"), ns::num(1), str("b"), str("x y")}), "a=1&b=x%20y"},
      {"map value left out", ns::array({str("a"), ns::dict({{"k", str("v")}}), str("b"), str("c")}), "b=c"},
      {"odd final element ignored", ns::array({str("a"), str("b"), str("c")}), "a=b"},
      {"number key", ns::array({ns::num(7), str("v")}), "7=v"},
      {"fraction", ns::array({str("f"), ns::num(1.5)}), "f=1.5"},
      {"null object left out", ns::array({str("a"), ns::Null::null()}), ""},
      {"empty", ns::array({}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(E::queryStringFromArray(*c.list), c.query);
  }
}

// "&" is used when the URL already has a query, otherwise "?"; even an empty dictionary adds the
// "?".
TEST(QueryStrings, AppendingChoosesTheSeparatorFromTheUrlsQuery) {
  auto ab = ns::dict({{"a", str("b")}});
  EXPECT_EQ(E::urlByAppendingDict("ftp://h/p?q=1", *ab), "ftp://h/p?q=1&a=b");
  EXPECT_EQ(E::urlByAppendingDict("ftp://h/p", *ab), "ftp://h/p?a=b");
  EXPECT_EQ(E::urlByAppendingDict("ftp://h/p", *ns::Dictionary::make()), "ftp://h/p?");
  EXPECT_EQ(E::urlByAppendingDict("http://h/p#frag?x", *ab), "http://h/p#frag?x?a=b");  // "?" in a fragment is no query
  EXPECT_EQ(E::urlByAppendingDict("http://h/p?", *ab), "http://h/p?&a=b");              // an empty query is a query
  EXPECT_EQ(E::urlByAppendingDict("not a url?x=1", *ab), "not a url?x=1?a=b");          // no URL, no query
  EXPECT_EQ(E::urlByAppendingArray("http://h/?x=1", *ns::array({str("k"), ns::num(2)})), "http://h/?x=1&k=2");
}

// The key/value form reads pairs until the first null, so later items never count.
TEST(QueryStrings, KeyValueArgumentsStopAtTheFirstNil) {
  EXPECT_EQ(E::urlByAppendingKeyValues("http://h/p", {str("a"), str("b"), str("c"), nullptr}), "http://h/p?a=b");
  EXPECT_EQ(E::queryStringFromKeyValues({str("a"), str("1"), nullptr, str("x"), str("y")}), "a=1");
  EXPECT_EQ(E::queryStringFromKeyValues({str("a"), str("1"), str("a"), str("2")}), "a=2");  // a later key replaces
  // Unlike the array form, a number value here drops its pair.
  EXPECT_EQ(E::queryStringFromKeyValues({str("a"), ns::num(1), str("b"), str("t t")}), "b=t%20t");
  EXPECT_EQ(E::queryStringFromKeyValues({}), "");
}

// Exact mode compares text as given; with true, case is ignored, and for non-ASCII letters too (ä
// and Ä); non-text elements never match.
TEST(ValueTests, ExactOrCaseIgnoringMembership) {
  auto list = ns::array({str("A"), str("b")});
  EXPECT_FALSE(E::isValueOf("a", *list));
  EXPECT_TRUE(E::isValueOf("a", *list, true));
  EXPECT_TRUE(E::isValueOf("b", *list));
  EXPECT_FALSE(E::isValueOf("a", *ns::array({ns::num(1), ns::Null::null()}), true));
  EXPECT_TRUE(E::isValueOf("ärger", *ns::array({str("ÄRGER")}), true));
  EXPECT_FALSE(E::isValueOf("ärger", *ns::array({str("ÄRGER")})));
  EXPECT_TRUE(E::is("x", "x"));
  EXPECT_FALSE(E::is("x", "X"));
  EXPECT_TRUE(E::empty(""));
  EXPECT_TRUE(E::notEmpty("a"));
  EXPECT_FALSE(E::notEmpty(""));
}

// Encoding escapes the UTF-8 bytes of each character except letters, digits and - _ . ~; decoding
// turns "+" into a space and gives nullopt for bytes that are not UTF-8.
TEST(UrlCoding, EncodesAndDecodes) {
  EXPECT_EQ(E::URLEncoding("a b&c"), "a%20b%26c");
  EXPECT_EQ(E::URLEncoding("中-_.~"), "%E4%B8%AD-_.~");
  EXPECT_EQ(E::URLDecoding("a+b%26c"), "a b&c");
  EXPECT_EQ(E::URLDecoding("%FF"), std::nullopt);
  // These texts hold "%" and "+", so encoding must escape them; otherwise decoding would turn "+"
  // into a space and the round trip would fail.
  for (const char* text : {"", "a b&c=d/é?", "100% sure + more"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(E::URLDecoding(E::URLEncoding(text)), text);
  }
}

// E::MD5 hashes the UTF-8 bytes of the text and gives upper-case hex, the same as
// HYUtilMd5::MD5String on those bytes.
TEST(HashTexts, Md5AndStableHash) {
  EXPECT_EQ(E::MD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  const std::string text = "中文 ✓";
  EXPECT_EQ(E::MD5(text),
            HYUtilMd5::MD5String(HYUtilMd5::Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  EXPECT_THAT(E::MD5(""), ::testing::MatchesRegex("[0-9A-F]{32}"));

  // The hash depends only on the content, not on how the string was built, and it is case
  // sensitive.
  EXPECT_EQ(E::hashString("same"), E::hashString(std::string("sa") + "me"));
  EXPECT_NE(E::hashString("same"), E::hashString("Same"));
  EXPECT_THAT(E::hashString("中"), ::testing::MatchesRegex("[0-9]+"));
  // Fixed for every run: FNV-1a of the single unit "a".
  EXPECT_EQ(E::hashString("a"), "12638187200555641996");
  // hashMD5String is the hash of the upper-case MD5 text, not of the input itself.
  EXPECT_EQ(E::hashMD5String("abc"), E::hashString("900150983CD24FB0D6963F7D28E17F72"));
}
