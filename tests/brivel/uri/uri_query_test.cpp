/*
 * Tests the URI and query helpers and pins down how their readers and writers behave. HYURI
 * parsing, resolution against a base URL and parameter lookup come first. Two query readers then
 * run side by side on the same texts: HYURIQuery's strict pair reader, which yields no map for any
 * text it cannot read completely, and HYUtilURL's lenient dictionaryFromQuery, which drops what it
 * cannot read. Parameter maps are then encoded and read back, parameters are removed from URLs,
 * both by table and by a seeded random search, and the image, store-scheme and store-host checks
 * are covered. The helpers url, plain and dict are shared by every test here.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "brivel/log/HYLogger.h"
#include "brivel/uri/HYURI.h"
#include "brivel/uri/HYURIQuery.h"
#include "brivel/uri/HYUtilURL.h"
#include "platform/net/url.h"
#include "tests/support/case_names.h"
#include "tests/support/log_capture.h"

namespace {

using Map = std::map<std::string, std::string>;

// Parses text into a URL and records a test failure if parsing fails, but still returns the result
// so the caller's own assertion decides whether to go on.
rt::Ref<net::URL> url(std::string_view text) {
  auto u = net::URL::URLWithString(text);
  EXPECT_TRUE(u) << text;
  return u;
}

// A map of texts, or nullopt for nil; fails on non-text keys or values.
std::optional<Map> plain(const rt::Ref<ns::Dictionary>& d) {
  // A missing dictionary maps to nullopt rather than an empty map, so tests can tell "no
  // parameters" from "zero parameters".
  if (!d) return std::nullopt;
  Map m;
  for (const auto& e : d->entries()) {
    auto k = ns::textOf(e.key);
    auto v = ns::textOf(e.value);
    EXPECT_TRUE(k && v);
    if (k && v) m[*k] = *v;
  }
  return m;
}

// Thin wrapper so test tables can build dictionaries from brace lists of key and value pairs.
rt::Ref<ns::Dictionary> dict(std::initializer_list<std::pair<std::string_view, rt::Id>> entries) {
  return ns::dict(entries);
}

// ---------------------------------------------------------------------------
// HYURI.

TEST(HYURIParse, ValidityAndRelativeness) {
  // A blank inside the path makes the whole text unparseable, so parse returns an empty result.
  EXPECT_FALSE(HYURI::parse("http://h/a b"));
  EXPECT_FALSE(HYURI::parse("svn+ssh://h/"));  // never raises for outside text

  auto relative = HYURI::parse("/a/b");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->isRelative());
  EXPECT_FALSE(relative->isAbsolute());
  // A leading slash yields an empty first segment before "a" and "b".
  EXPECT_EQ(relative->getPathSegments(), (std::vector<std::string>{"", "a", "b"}));

  auto absolute = HYURI::parse("ftp://h/a");
  ASSERT_TRUE(absolute);
  EXPECT_TRUE(absolute->isAbsolute());
  EXPECT_EQ(absolute->URL()->absoluteString(), "ftp://h/a");
}

TEST(HYURIParse, FromAURLResolvedAgainstItsBase) {
  auto u = net::URL::URLWithString("../x?y=1", url("http://h/a/b/c"));
  // With resolution on, "../x" against "/a/b/c" climbs from directory "/a/b/" to "/a/", giving
  // "/a/x" with the relative query kept.
  auto resolved = HYURI::initWithURL(u, true);
  EXPECT_EQ(resolved->URL()->absoluteString(), "http://h/a/x?y=1");
  auto unresolved = HYURI::initWithURL(u, false);
  EXPECT_TRUE(unresolved->isRelative());
  EXPECT_EQ(unresolved->components()->percentEncodedPath(), "x");  // "../x" loses its dot segment
}

TEST(HYURIQueries, PlusIsABlankInTheURIsParameters) {
  auto uri = HYURI::parse("http://h/p?a=1&b=%E4%B8%AD+x");
  // getQueries decodes percent escapes and reads "+" as a blank, while percentEncodedString hands
  // back the raw query unchanged.
  EXPECT_EQ(plain(uri->getQueries()), (Map{{"a", "1"}, {"b", "\xE4\xB8\xAD x"}}));
  EXPECT_EQ(uri->query()->percentEncodedString(), "a=1&b=%E4%B8%AD+x");
  // decodeString with options 0 keeps "+" literally, unlike getQueries above.
  EXPECT_EQ(plain(HYURIQuery::decodeString("a=1&b=%E4%B8%AD+x", 0)), (Map{{"a", "1"}, {"b", "\xE4\xB8\xAD+x"}}));

  auto noQuery = HYURI::parse("http://h/p");
  // With no "?" in the URL, both the parameter map and the raw query text are absent, not empty.
  EXPECT_FALSE(noQuery->getQueries());
  EXPECT_FALSE(noQuery->query()->percentEncodedString());
}

// ---------------------------------------------------------------------------
// The pair reader.

using Pairs = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Collects every key and value pair the enumerator reports, in order, and never sets the stop
// flag, so the whole text is read.
Pairs pairsOf(std::optional<std::string> text, uint64_t options = 0) {
  Pairs pairs;
  HYURIQuery(std::move(text)).enumerateParametersWithOptions(options, [&](const auto& k, const auto& v, bool&) {
    pairs.emplace_back(k, v);
  });
  return pairs;
}

TEST(HYURIQueryPairs, KeysRunToTheNextEquals) {
  const auto none = std::nullopt;
  // A value ends at "&" but a key runs on to the next "=", so "b&c" becomes one key; no pair is
  // ever reported without an "=" inside the same key run.
  EXPECT_EQ(pairsOf("a=1&b&c=2"), (Pairs{{"a", "1"}, {"b&c", "2"}}));
  // A trailing "&" starts one more piece with an empty key and no value.
  EXPECT_EQ(pairsOf("a=1&"), (Pairs{{"a", "1"}, {"", none}}));
  EXPECT_EQ(pairsOf(""), (Pairs{{"", none}}));
  // Absent text still produces one callback, with neither a key nor a value.
  EXPECT_EQ(pairsOf(std::nullopt), (Pairs{{none, none}}));
  EXPECT_EQ(pairsOf("a=1=2"), (Pairs{{"a", "1=2"}}));
  // A side whose escapes do not form valid text comes back as nullopt, while the other side of the
  // same pair still decodes.
  EXPECT_EQ(pairsOf("%FF=%41&b=%C3"), (Pairs{{none, "A"}, {"b", none}}));
  EXPECT_EQ(pairsOf("a+b=c+d", HYURIQuery::kPlusAsSpace), (Pairs{{"a b", "c d"}}));
}

TEST(HYURIQueryPairs, StopFlagEndsTheReading) {
  int calls = 0;
  // Setting stop on the first callback must end the enumeration before the second pair is read.
  HYURIQuery("a=1&b=2&c=3").enumerateParametersWithOptions(0, [&](const auto&, const auto&, bool& stop) {
    ++calls;
    stop = true;
  });
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// The strict reader (parameters) against the lenient one (dictionaryFromQuery)
// on the same texts.

struct ReaderCase {
  const char* query;
  std::optional<Map> strict;  // parametersWithOptions with "+" as a blank
  Map lenient;                // dictionaryFromQuery with UTF-8
};
// Prints only the query text, so a failing case is reported by its input.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << testing::PrintToString(c.query); }

class Readers : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Readers, StrictAndLenient) {
  const ReaderCase& c = GetParam();
  // Each case runs the strict reader with "+" as a blank and the lenient reader with UTF-8 on the
  // same text.
  EXPECT_EQ(plain(HYURIQuery::decodeString(c.query, HYURIQuery::kPlusAsSpace)), c.strict) << c.query;
  EXPECT_EQ(plain(HYUtilURL::dictionaryFromQuery(c.query, HYTextEncoding::UTF8)), c.lenient) << c.query;
}

// Across these cases the strict reader rejects duplicate keys, pieces without "=", trailing "&",
// empty text and undecodable escapes. It also splits only on "&". The lenient reader splits on
// both "&" and ";", skips empty pieces and leading blanks, keeps the last of duplicate keys,
// leaves "+" as is and drops pieces it cannot read. For example, "a=1;b=2&&c=3" yields strict keys
// "a" and "&c" but lenient keys "a", "b" and "c".
INSTANTIATE_TEST_SUITE_P(
    SameText, Readers,
    ::testing::Values(
        ReaderCase{"a=1&b=2", Map{{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        ReaderCase{"a=1&a=2", std::nullopt, {{"a", "2"}}},
        ReaderCase{"a=1&b", std::nullopt, {{"a", "1"}}},
        ReaderCase{"a=1&", std::nullopt, {{"a", "1"}}},
        ReaderCase{"", std::nullopt, {}},
        ReaderCase{"a=", Map{{"a", ""}}, {{"a", ""}}},
        ReaderCase{"a=1;b=2&&c=3", Map{{"a", "1;b=2"}, {"&c", "3"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        ReaderCase{"a=1=2&b", std::nullopt, {}},
        ReaderCase{"x=a+b", Map{{"x", "a b"}}, {{"x", "a+b"}}},
        ReaderCase{" a=1& \n b=%20", Map{{" a", "1"}, {" \n b", " "}}, {{"a", "1"}, {"b", " "}}},
        ReaderCase{"a=%FF&b=2", std::nullopt, {{"b", "2"}}},
        ReaderCase{"%FF=1&b=2", std::nullopt, {{"b", "2"}}},
        ReaderCase{"k=%E4%B8%AD", Map{{"k", "\xE4\xB8\xAD"}}, {{"k", "\xE4\xB8\xAD"}}}),
    zolvan_test::ByField<&ReaderCase::query>());

TEST(HYUtilURLQuery, AbsentTextAndOtherEncodings) {
  // An absent query yields an empty map, not nil.
  EXPECT_EQ(plain(HYUtilURL::dictionaryFromQuery(std::nullopt, HYTextEncoding::UTF8)), Map{});
  // Escapes are decoded in the named encoding, but the resulting text is compared as UTF-8.
  EXPECT_EQ(plain(HYUtilURL::dictionaryFromQuery("a=%E9t%E9", HYTextEncoding::ISOLatin1)),
            (Map{{"a", "\xC3\xA9t\xC3\xA9"}}));
  // A lone byte that is invalid in the chosen encoding drops only its own pair, keeping "b".
  EXPECT_EQ(plain(HYUtilURL::dictionaryFromQuery("a=%E9&b=1", HYTextEncoding::UTF8)), (Map{{"b", "1"}}));
  EXPECT_EQ(plain(HYUtilURL::dictionaryFromQuery("a=%80&b=1", HYTextEncoding::ASCII)), (Map{{"b", "1"}}));
}

// The blanks skipped before a piece include multi-byte ones (U+00A0,
// U+2000-U+200A, U+3000, ...); a text that ends inside one of them is read
// as far as it goes, never past its end.
TEST(HYUtilURLQuery, ATextEndingInsideAMultiByteBlankIsReadToItsEnd) {
  const std::pair<std::string, Map> cases[] = {
      {"\xE2\x80", {}},
      {"\xE2", {}},
      {"\xC2", {}},
      {"\xE1\x9A", {}},
      {"\xE3\x80", {}},
      {"a=1&\xE2\x80", {{"a", "1"}}},
      {"\xE2\x80\x80" "a=1", {{"a", "1"}}},  // U+2000 before a piece is skipped
      {"\xE2\x80" "a=1", {}},                 // a broken character is no blank: "a" stays in the key
      {"\xC2\xA0" "b=2&\xE3\x80\x80" "c=3", {{"b", "2"}, {"c", "3"}}},
  };
  // Each case must stop at the text's end whatever partial byte sequence it ends on.
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(plain(HYUtilURL::dictionaryFromQuery(query, HYTextEncoding::UTF8)), expected)
        << testing::PrintToString(query);
}

TEST(HYUtilURLQuery, ValueForKey) {
  auto u = url("http://h/p?a=1&b=x%20y");
  // The value is percent-decoded, so "%20" becomes a blank.
  EXPECT_EQ(HYUtilURL::getValueForKey("b", u), "x y");
  EXPECT_FALSE(HYUtilURL::getValueForKey("c", u));
  EXPECT_FALSE(HYUtilURL::getValueForKey(std::nullopt, u));
  // A null URL reads as an empty parameter map rather than a failure.
  EXPECT_EQ(plain(HYUtilURL::getQuery(nullptr)), Map{});

  // A relative URL is read in its absolute form.
  auto relative = net::URL::URLWithString("x?a=1#f", url("http://h/p/q?z=9"));
  EXPECT_EQ(HYUtilURL::getValueForKey("a", relative), "1");
  // The base URL's query does not leak into the resolved form, because the relative reference
  // carries its own query.
  EXPECT_FALSE(HYUtilURL::getValueForKey("z", relative));
  // Removing the only parameter leaves an empty "?" before the fragment, and the result is the
  // absolute form.
  EXPECT_EQ(HYUtilURL::removeParamWithKey("a", relative)->absoluteString(), "http://h/p/x?#f");
  // queryWithURL returns the reference's own raw query text.
  EXPECT_EQ(HYURIQuery::queryWithURL(relative)->percentEncodedString(), "a=1");
}

// ---------------------------------------------------------------------------
// Building a query.

struct EncodeCase {
  const char* name;
  rt::Ref<ns::Dictionary> parameters;
  std::optional<std::string> expected;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// Each case compares the full encoded text, or its absence, with the expected value.
TEST_P(Encode, Text) { EXPECT_EQ(HYURIQuery::encodeParameters(GetParam().parameters), GetParam().expected); }

// Together these cases show keys sorted bytewise (uppercase first), numbers written in decimal,
// blanks written as "%20", and "+", "&", "#", "%" and "=" in keys escaped. In values, "=" is left
// as is. An empty map gives an empty text; a null map gives none.
INSTANTIATE_TEST_SUITE_P(
    Maps, Encode,
    ::testing::Values(EncodeCase{"empty", ns::Dictionary::make(), ""}, EncodeCase{"absent", nullptr, std::nullopt},
                      EncodeCase{"plusInValue", dict({{"k", ns::str("1+1")}}), "k=1%2B1"},
                      EncodeCase{"keyEscaped", dict({{"a=b", ns::str("c&d")}}), "a%3Db=c%26d"},
                      EncodeCase{"sortedKeys", dict({{"b", ns::num(2)}, {"a", ns::str("x y")}}), "a=x%20y&b=2"},
                      EncodeCase{"upperBeforeLower", dict({{"b", ns::num(1)}, {"B", ns::num(2)}, {"a", ns::num(3)}}),
                                 "B=2&a=3&b=1"},
                      EncodeCase{"equalsInValueStays", dict({{"k", ns::str("x=y")}}), "k=x=y"},
                      EncodeCase{"hashAndPercent", dict({{"#%", ns::str("#%")}}), "%23%25=%23%25"},
                      EncodeCase{"nonAscii", dict({{"\xE4\xB8\xAD", ns::str("\xC3\xA9")}}), "%E4%B8%AD=%C3%A9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HYURIQueryBuild, EncodedParametersReadBackUnchanged) {
  auto parameters = dict({{"a&b", ns::str("c=d")}, {"x y", ns::str("1+1#")}, {"%", ns::str("\xE4\xB8\xAD")}});
  auto text = HYURIQuery::encodeParameters(parameters);
  ASSERT_TRUE(text);
  // Since encoding escapes "+" and writes blanks as "%20", both decode options must return the
  // original map.
  for (uint64_t options : {uint64_t{0}, HYURIQuery::kPlusAsSpace})
    EXPECT_EQ(plain(HYURIQuery::decodeString(*text, options)), plain(parameters)) << *text;
}

TEST(HYURIQueryBuild, AddParameterAppends) {
  HYURIQuery query(std::string("x=1"));
  query.addParameter("y", ns::num(2));
  // addParameter appends to the existing text with "&".
  EXPECT_EQ(query.percentEncodedString(), "x=1&y=2");
  query.setParameters(dict({{"z", ns::str("3")}}));
  // A non-empty map passed to setParameters is added after the existing pairs.
  EXPECT_EQ(query.percentEncodedString(), "x=1&y=2&z=3");
  query.setParameters(ns::Dictionary::make());
  // An empty map leaves an empty text, and a null map leaves no text at all.
  EXPECT_EQ(query.percentEncodedString(), "");
  query.setParameters(nullptr);
  EXPECT_FALSE(query.percentEncodedString());
}

// ---------------------------------------------------------------------------
// Removing a parameter.

struct RemoveCase {
  const char* key;  // nullptr: absent
  const char* url;
  const char* expected;
};
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << testing::PrintToString(c.key) << " in " << testing::PrintToString(c.url); }

class RemoveParam : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveParam, Result) {
  const RemoveCase& c = GetParam();
  // A null key in the table becomes an absent key rather than an empty string.
  auto result = HYUtilURL::removeParamWithKey(c.key ? std::optional<std::string_view>(c.key) : std::nullopt, url(c.url));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->absoluteString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveParam,
    ::testing::Values(RemoveCase{"a", "ftp://h/p?a=1&b=2", "ftp://h/p?b=2"},
                      RemoveCase{"a", "ftp://h/p?a=1", "ftp://h/p?"},
                      RemoveCase{"", "ftp://h/p?a=1", "ftp://h/p?a=1"},
                      RemoveCase{nullptr, "ftp://h/p?a=1#f", "ftp://h/p?a=1#f"},
                      // The fragment stays after the query.
                      RemoveCase{"a", "ftp://h/p?a=1&b=2#frag", "ftp://h/p?b=2#frag"},
                      RemoveCase{"a", "ftp://h/p#f?x", "ftp://h/p?#f?x"},
                      // Keys and values go back escaped.
                      RemoveCase{"a", "ftp://h/p?a=1&b=x%26y&c%3Dd=%23", "ftp://h/p?b=x%26y&c%3Dd=%23"},
                      // A key that does not decode is dropped.
                      RemoveCase{"a", "ftp://h/p?%FF=1&b=2", "ftp://h/p?b=2"}),
    zolvan_test::ByField<&RemoveCase::url>());

// Random queries: the result is always a URL whose parameters are the old
// ones less the key, and whose fragment is the old fragment.
TEST(RemoveParamRobustness, KeepsEveryOtherParameterAndTheFragment) {
  const char* pieces[] = {"a", "b", "=", "&", ";", "%26", "%3D", "%23", "%20", "%FF", "+", "?", "/", "k"};
  // A fixed seed makes every run test the same 1000 URLs.
  uint64_t state = 0x243F6A8885A308D3ULL;
  auto next = [&state](uint64_t bound) {
    // Linear congruential step; the high bits are then taken and reduced modulo bound.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 1000; ++i) {
    std::string text = "http://h/p?";
    // From zero to thirteen pieces, drawn from characters that matter to query parsing.
    const size_t count = next(14);
    for (size_t k = 0; k < count; ++k) text += pieces[next(std::size(pieces))];
    if (next(2)) text += std::string("#f") + pieces[next(std::size(pieces))];
    auto original = url(text);
    ASSERT_TRUE(original);
    const std::string key = next(2) ? "a" : "k";
    auto result = HYUtilURL::removeParamWithKey(key, original);
    ASSERT_TRUE(result) << text;
    // The expected map is the lenient reading of the original query with the key erased, so the
    // lenient reader is the reference here.
    auto expected = plain(HYUtilURL::getQuery(original)).value();
    expected.erase(key);
    EXPECT_EQ(plain(HYUtilURL::getQuery(result)), expected) << text << " -> " << result->absoluteString();
    EXPECT_EQ(result->fragment(), original->fragment()) << text;
    // The strict reader must not throw on any of these random query texts.
    ASSERT_NO_THROW(HYURIQuery::decodeString(original->query(), HYURIQuery::kPlusAsSpace));
  }
}

// ---------------------------------------------------------------------------
// URL tests.

TEST(HYUtilURLTests, ImageAndAppStoreSchemes) {
  struct Case {
    const char* url;
    bool image;
    bool itms;
  };
  // Image detection matches the last path component's extension case-insensitively and ignores the
  // query and fragment. The store-scheme check accepts only the exact lowercase schemes listed as
  // true.
  for (const Case& c : {Case{"ftp://h/x.PNG?v=1", true, false}, Case{"ftp://h/x.png/y", false, false},
                        Case{"http://h/a.jpeg#x", true, false}, Case{"http://h/a.Gif", true, false},
                        Case{"http://h/a.jpg.txt", false, false}, Case{"itms://h/a.jpg", true, true},
                        Case{"itms-apps://x", false, true}, Case{"itmss://x", false, true},
                        Case{"ITMS://x", false, false}, Case{"itms-app://x", false, false}}) {
    EXPECT_EQ(HYUtilURL::isImageUrl(url(c.url)), c.image) << c.url;
    EXPECT_EQ(HYUtilURL::isItmsUrl(url(c.url)), c.itms) << c.url;
  }
  EXPECT_FALSE(HYUtilURL::isImageUrl(nullptr));
  EXPECT_FALSE(HYUtilURL::isItmsUrl(nullptr));
}

TEST(HYUtilURLTests, ItunesHostIsLogged) {
  LogCapture log;
  const bool yes = HYUtilURL::isItunesUrl(url("https://itunes.apple.com/cn/app/id1"));
  // The host comparison is case-sensitive, so the uppercase host is rejected.
  const bool no = HYUtilURL::isItunesUrl(url("https://ITUNES.APPLE.COM/app"));
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  // The two calls leave exactly two log lines. The first holds the method tag and, on its own
  // tab-indented line, the host.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("+[HYUtilURL isItunesUrl:] #"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\n\t\titunes.apple.com\n"), std::string::npos) << lines[0];
}

}  // namespace
