// Predicates and the regular expressions behind MATCHES.
#include "platform/foundation/predicate.h"

#include <gtest/gtest.h>

#include "platform/foundation/regex.h"

namespace {

using ns::Predicate;

// One evaluation case: args fill the %@ placeholders in order, and a nullopt stands for nil.
struct EvalCase {
  const char* name;
  const char* format;
  std::vector<std::optional<std::string>> args;
  const char* subject;  // a text, or URL parts when it holds "://"
  bool expected;
};
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.name; }

// A text, or for "scheme://host/path?query#fragment" a dictionary of the
// parts that are present, read by key as a URL's parts are.
rt::Id subjectOf(const char* text) {
  std::string s = text;
  auto scheme = s.find("://");
  if (scheme == std::string::npos) return ns::str(s);
  auto d = ns::Dictionary::make();
  std::string rest = s.substr(scheme + 3);
  // The fragment is cut off first so that a '#' cannot end up in the host or path; the query is
  // then dropped, so no predicate can test it.
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    d->setObject(ns::str(rest.substr(hash + 1)), "fragment");
    rest.resize(hash);
  }
  if (auto q = rest.find('?'); q != std::string::npos) rest.resize(q);
  auto slash = rest.find('/');
  d->setObject(ns::str(rest.substr(0, slash)), "host");
  if (slash != std::string::npos) d->setObject(ns::str(rest.substr(slash)), "path");
  return d;
}

class PredicateEvaluation : public ::testing::TestWithParam<EvalCase> {};

TEST_P(PredicateEvaluation, Holds) {
  const auto& c = GetParam();
  std::string error;
  auto p = Predicate::predicateWithFormat(c.format, c.args, &error);
  ASSERT_TRUE(p) << error;
  // On failure the parsed predicate's own format text is printed, to show how it was read.
  EXPECT_EQ(p->evaluateWithObject(subjectOf(c.subject)), c.expected) << p->predicateFormat();
}

constexpr const char* kUA = "self MATCHES '^Mozilla.*Mac OS X.*'";
// Two placeholders filled from each case's args; the [cd] cases below show it ignores case and
// diacritics.
constexpr const char* kHostPath = "host MATCHES[cd] %@ AND path MATCHES[cd] %@";

// The cases pin down that MATCHES must cover the whole text, that a bad or runaway pattern gives
// false rather than failing, and that an argument's quotes are not parsed again.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredicateEvaluation,
    ::testing::Values(
        EvalCase{"MobileSafari", kUA, {}, "Mozilla/5.0 (iPhone; CPU iPhone OS 7_0 like Mac OS X) AppleWebKit", true},
        EvalCase{"NotMozillaFirst", kUA, {}, "Zolvan/1.0 Mozilla/5.0 (Mac OS X)", false},
        EvalCase{"NoMacOSX", kUA, {}, "Mozilla/5.0 (X11; Linux x86_64)", false},
        EvalCase{"AnchoredAtBothEnds", "SELF MATCHES 'b'", {}, "abc", false},
        EvalCase{"HostAndPathIgnoreCase", kHostPath, {"IMG.EXAMPLE.COM", "/A.PNG"}, "http://img.example.com/a.png", true},
        EvalCase{"PathIsWhole", kHostPath, {"img.example.com", "/a.png"}, "http://img.example.com/a.png.bak", false},
        EvalCase{"DotIsAnyCharacter", kHostPath, {"img.example.com", "/a.png"}, "http://imgxexample.com/a.png", true},
        EvalCase{"QueryIsNotPartOfTheTest", kHostPath, {"h", "/a.png"}, "http://h/a.png?v=2", true},
        EvalCase{"DiacriticsIgnoredWithD", "SELF MATCHES[cd] 'cafe'", {}, "CAFÉ", true},
        EvalCase{"DiacriticsKeptWithoutD", "SELF MATCHES[c] 'cafe'", {}, "CAFÉ", false},
        EvalCase{"EndsWithIsCaseSensitive", "self.fragment ENDSWITH '__webviewproxyreq__'", {},
                 "http://h/a.png#top__WEBVIEWPROXYREQ__", false},
        EvalCase{"EndsWithFragment", "self.fragment ENDSWITH '__webviewproxyreq__'", {},
                 "http://h/a.png#top__webviewproxyreq__", true},
        EvalCase{"AbsentPartIsFalse", "self.fragment ENDSWITH ''", {}, "http://h/a.png", false},
        EvalCase{"UnknownKeyIsFalse", "nothing == 'x'", {}, "http://h/a.png", false},
        EvalCase{"InvalidPatternNeverMatches", "SELF MATCHES %@", {"a(b"}, "a(b", false},
        EvalCase{"RunawayPatternStops", "SELF MATCHES '(a+)+b'", {}, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac",
                 false},
        EvalCase{"ArgumentIsNotParsedAgain", "SELF == %@", {"it's \"quoted\""}, "it's \"quoted\"", true},
        EvalCase{"NotAndOr", "NOT (SELF BEGINSWITH 'x' OR SELF CONTAINS[c] 'Q')", {}, "abq", false},
        EvalCase{"NilConstant", "SELF != %@", {std::nullopt}, "a", true}),
    [](const ::testing::TestParamInfo<EvalCase>& info) { return std::string(info.param.name); });

// Each format lacks an operand, names an unknown operator or modifier, has no argument for its %@,
// or leaves a bracket, trailing word or quote unbalanced.
TEST(PredicateFormat, MalformedFormatsAreRefused) {
  for (const char* format : {"host MATCHES", "host LIKES 'x'", "SELF == %@", "(SELF == 'a'", "SELF == 'a' junk",
                             "SELF MATCHES[x] 'a'", "SELF == 'open"}) {
    std::string error;
    EXPECT_FALSE(Predicate::predicateWithFormat(format, {}, &error)) << format;
    EXPECT_FALSE(error.empty()) << format;
  }
}

TEST(RegularExpression, CompilesOnceAndMatchesWholeOrPart) {
  std::string error;
  EXPECT_FALSE(ns::RegularExpression::make("[", 0, &error));
  // The error text carries the regex engine's U_REGEX code name.
  EXPECT_NE(error.find("U_REGEX"), std::string::npos) << error;
  auto re = ns::RegularExpression::make("b+", ns::RegularExpression::kCaseInsensitive);
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->findsIn("aBBc"));
  EXPECT_FALSE(re->matchesWholeText("aBBc"));
  EXPECT_TRUE(re->matchesWholeText("BbB"));
  EXPECT_EQ(ns::removeDiacritics("Crème Brûlée"), "Creme Brulee");
}

TEST(RegularExpression, AnEscapedTextMatchesItselfOnly) {
  const std::string text = "/a(1)+[b]?{2}|^$.\\x*.png";
  // Escaping every metacharacter of text must give a pattern that matches that text and nothing
  // else.
  auto re = ns::RegularExpression::make(ns::RegularExpression::escapedPatternForString(text));
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->matchesWholeText(text));
  EXPECT_FALSE(re->matchesWholeText("/a1b.png"));
  EXPECT_EQ(ns::RegularExpression::escapedPatternForString("/p/a.png"), "/p/a\\.png");  // "/" kept: still a path
}

}  // namespace
