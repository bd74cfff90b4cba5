/*
 * Checks HYURIComponents end to end: splitting text into components, resolving references against
 * a base, the decoded getters, the escaping setters, building a URL back, and value behaviour such
 * as equality, copying and cached path segments. It also checks HYUtilURI's dot-segment removal
 * and stack join. Table-driven suites run many cases through one test body each. Small helpers
 * turn table C strings into optionals, parse URLs while flagging failures, render a build result
 * or "<nil>" as text, and capture an exception's reason. A seeded random test at the end checks
 * that parsing never raises and that rebuilt URLs parse back to equal components.
 */
#include "brivel/uri/HYURIComponents.h"

#include <gtest/gtest.h>

#include "tests/support/rfc3986_vectors.h"

#include "brivel/uri/HYUtilURI.h"
#include "brivel/utils/HYStack.h"
#include "platform/net/url.h"
#include "tests/support/case_names.h"

namespace {

using Opt = std::optional<std::string>;

Opt opt(const char* s) { return s ? Opt(s) : std::nullopt; }

// A failed parse is reported together with its text, but the null reference is still returned so
// the caller's own checks run and fail as well.
rt::Ref<net::URL> url(std::string_view text, rt::Ref<net::URL> base = nullptr) {
  auto u = net::URL::URLWithString(text, std::move(base));
  EXPECT_TRUE(u) << text;
  return u;
}

std::string built(const HYURIComponents& c) {
  auto u = c.URL();
  return u ? u->absoluteString() : "<nil>";
}

// Answers the reason of the rt::Exception that f raises and also checks its name. Answers "<no
// exception>" when f returns normally, so any expected reason then fails the comparison.
// Exceptions of other types are not caught.
template <class F>
std::string raisedReason(F&& f) {
  try {
    f();
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), rt::kInvalidArgumentException);
    return e.reason();
  }
  return "<no exception>";
}

// ---------------------------------------------------------------------------
// Splitting: the example URIs of RFC 3986 section 1.1.2 and the rules for
// paths, empty hosts and parameters. Every one builds back to its text.

struct SplitCase {
  // The input, and also the expected build result whenever rebuilt is nullptr.
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;  // encoded host
  long long port;    // -1: none
  const char* path;  // encoded path
  const char* query;
  const char* fragment;
  const char* rebuilt;  // nullptr: the text itself
};
// gtest finds this overload by argument-dependent lookup, so failure output shows the input text
// rather than the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class Split : public ::testing::TestWithParam<SplitCase> {};

// Parses the text, compares every encoded component, then compares the built URL with rebuilt, or
// with the text itself when rebuilt is nullptr.
TEST_P(Split, ComponentsAndRebuild) {
  const SplitCase& c = GetParam();
  auto comps = HYURIComponents::componentsWithString(c.text);
  ASSERT_TRUE(comps) << c.text;
  EXPECT_EQ(comps->scheme(), opt(c.scheme));
  EXPECT_EQ(comps->percentEncodedUser(), opt(c.user));
  EXPECT_EQ(comps->percentEncodedPassword(), opt(c.password));
  EXPECT_EQ(comps->percentEncodedHost(), opt(c.host));
  // A negative table port means port() must be null; otherwise the ASSERT stops the test before a
  // null port is dereferenced.
  if (c.port < 0) {
    EXPECT_FALSE(comps->port());
  } else {
    ASSERT_TRUE(comps->port());
    EXPECT_EQ(comps->port()->longLongValue(), c.port);
  }
  EXPECT_EQ(comps->percentEncodedPath(), opt(c.path));
  EXPECT_EQ(comps->percentEncodedQuery(), opt(c.query));
  EXPECT_EQ(comps->percentEncodedFragment(), opt(c.fragment));
  EXPECT_EQ(built(*comps), c.rebuilt ? c.rebuilt : c.text);
}

// In the ldap case the bracketed IPv6 host is stored with its brackets, and the query keeps its
// second "?". The mailto, news, tel and urn cases have no "//", so the host is absent and
// everything after the ":" is path.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986Examples, Split,
    ::testing::Values(
        SplitCase{"ftp://ftp.is.co.za/rfc/rfc1808.txt", "ftp", nullptr, nullptr, "ftp.is.co.za", -1,
                  "/rfc/rfc1808.txt", nullptr, nullptr, nullptr},
        SplitCase{"http://www.ietf.org/rfc/rfc2396.txt", "http", nullptr, nullptr, "www.ietf.org", -1,
                  "/rfc/rfc2396.txt", nullptr, nullptr, nullptr},
        SplitCase{"ldap://[2001:db8::7]/c=GB?objectClass?one", "ldap", nullptr, nullptr, "[2001:db8::7]", -1,
                  "/c=GB", "objectClass?one", nullptr, nullptr},
        SplitCase{"mailto:John.Doe@example.com", "mailto", nullptr, nullptr, nullptr, -1, "John.Doe@example.com",
                  nullptr, nullptr, nullptr},
        SplitCase{"news:comp.infosystems.www.servers.unix", "news", nullptr, nullptr, nullptr, -1,
                  "comp.infosystems.www.servers.unix", nullptr, nullptr, nullptr},
        SplitCase{"tel:+1-816-555-1212", "tel", nullptr, nullptr, nullptr, -1, "+1-816-555-1212", nullptr, nullptr,
                  nullptr},
        SplitCase{"telnet://192.0.2.16:80/", "telnet", nullptr, nullptr, "192.0.2.16", 80, "/", nullptr, nullptr,
                  nullptr},
        SplitCase{"urn:example:animal:ferret:nose", "urn", nullptr, nullptr, nullptr, -1,
                  "example:animal:ferret:nose", nullptr, nullptr, nullptr}),
    zolvan_test::ByField<&SplitCase::text>());

INSTANTIATE_TEST_SUITE_P(
    Rules, Split,
    ::testing::Values(
        // Dot segments go at parse time; the parameter part stays with the path.
        SplitCase{"ftp://user:pw@h:8080/a/./b/../c;p?x=1#f", "ftp", "user", "pw", "h", 8080, "/a/c;p", "x=1", "f",
                  "ftp://user:pw@h:8080/a/c;p?x=1#f"},
        // No "/" after the ":": the rest is a path, and "//" is never added.
        SplitCase{"tel:555", "tel", nullptr, nullptr, nullptr, -1, "555", nullptr, nullptr, nullptr},
        SplitCase{"mailto:a@b?subject=x", "mailto", nullptr, nullptr, nullptr, -1, "a@b", "subject=x", nullptr,
                  nullptr},
        // Three slashes: the empty host.
        SplitCase{"file:///tmp/a", "file", nullptr, nullptr, "", -1, "/tmp/a", nullptr, nullptr, nullptr},
        SplitCase{"ftp://h", "ftp", nullptr, nullptr, "h", -1, "", nullptr, nullptr, nullptr},
        SplitCase{"http://u:@h/", "http", "u", "", "h", -1, "/", nullptr, nullptr, nullptr},
        SplitCase{"http://h:/p", "http", nullptr, nullptr, "h", -1, "/p", nullptr, nullptr, "http://h/p"},
        SplitCase{"http://h;p", "http", nullptr, nullptr, "h", -1, ";p", nullptr, nullptr, "<nil>"},
        SplitCase{"//h/p?q#f", nullptr, nullptr, nullptr, "h", -1, "/p", "q", "f", nullptr},
        SplitCase{"/a/b/../c?", nullptr, nullptr, nullptr, nullptr, -1, "/a/c", "", nullptr, "/a/c?"},
        SplitCase{"a%20b#", nullptr, nullptr, nullptr, nullptr, -1, "a%20b", nullptr, "", nullptr},
        SplitCase{"http://h/a?b#c%2Fd", "http", nullptr, nullptr, "h", -1, "/a", "b", "c%2Fd", nullptr}),
    zolvan_test::ByField<&SplitCase::text>());

// ---------------------------------------------------------------------------
// Resolution: the examples of RFC 3986 sections 5.4.1 and 5.4.2, parsed with
// the flag that resolves a URL against its base first.

using rfc3986::ResolveCase;

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// The flag true makes the components come from the reference resolved against kBase. So the built
// text must equal the table's absolute result, not the reference.
TEST_P(Resolve, AgainstRfcBase) {
  auto base = url(rfc3986::kBase);
  auto comps = HYURIComponents::componentsWithURL(url(GetParam().reference, base), true);
  ASSERT_TRUE(comps);
  EXPECT_EQ(built(*comps), GetParam().expected) << GetParam().reference;
}

INSTANTIATE_TEST_SUITE_P(
    Normal, Resolve,
    ::testing::ValuesIn(rfc3986::kNormalExamples),
    zolvan_test::ByField<&rfc3986::ResolveCase::reference>());

INSTANTIATE_TEST_SUITE_P(
    Abnormal, Resolve,
    ::testing::ValuesIn(rfc3986::kAbnormalExamples),
    zolvan_test::ByField<&rfc3986::ResolveCase::reference>());

// With false, the base is ignored and the reference's own text is split. The ".." is still removed
// as a dot segment, leaving path "g" with no scheme (compare DotSegments "../a" -> "a").
TEST(HYURIComponentsParse, WithoutTheFlagARelativeURLKeepsItsOwnText) {
  auto comps = HYURIComponents::componentsWithURL(url("../g?y", url("http://a/b/c/d")), false);
  ASSERT_TRUE(comps);
  EXPECT_FALSE(comps->scheme());
  EXPECT_EQ(comps->percentEncodedPath(), "g");
  EXPECT_EQ(comps->percentEncodedQuery(), "y");
}

// Each is refused for a different reason: a raw space, raw non-ASCII bytes, an escape that is not
// hex, a second "#", and the empty text. A null URL also gives nil instead of raising.
TEST(HYURIComponentsParse, InvalidReferencesGiveNil) {
  for (const char* text : {"http://h/a b", "http://h/\xE4\xB8\xAD", "http://h/%zz", "a#b#c", ""})
    EXPECT_FALSE(HYURIComponents::componentsWithString(text)) << text;
  EXPECT_FALSE(HYURIComponents::componentsWithURL(nullptr, false));
}

// The instance forms, also by their names: a new object takes the parsed
// components, and keeps what it held where the class forms answer nil.
TEST(HYURIComponentsParse, InstanceFormsTakeTheComponentsOrAnswerNil) {
  // On success, initWithURL answers the receiver itself, and the result equals what the class form
  // builds from the same reference.
  auto byURL = std::make_shared<HYURIComponents>();
  EXPECT_EQ(byURL->initWithURL(url("../g?y", url("http://a/b/c/d")), true), byURL);
  EXPECT_EQ(byURL->URL()->absoluteString(), "http://a/b/g?y");
  EXPECT_TRUE(byURL->isEqual(HYURIComponents::componentsWithURL(url("../g?y", url("http://a/b/c/d")), true).get()));

  auto byText = std::make_shared<HYURIComponents>();
  // Sent by selector name through the runtime, so this also checks that "initWithString:" is
  // registered and answers the receiver as an id.
  rt::Value answer = rt::send(byText, "initWithString:", {rt::Value(rt::Id(ns::str("ftp://u@h:21/p;x?q#f")))});
  EXPECT_EQ(rt::ValueTraits<rt::Id>::fromValue(answer), byText);
  EXPECT_TRUE(byText->isEqual(HYURIComponents::componentsWithString("ftp://u@h:21/p;x?q#f").get()));
  // Invalid text: nil, and the object keeps its components.
  EXPECT_FALSE(byText->initWithString("http://h/a b"));
  // The "+" in the scheme makes text parsing answer nil. The host still reads "h" from the
  // successful init above, so a failed init leaves the earlier components in place.
  EXPECT_FALSE(byText->initWithString("svn+ssh://h/"));
  EXPECT_EQ(byText->percentEncodedHost(), "h");
  // The class forms by name too.
  rt::Value made = rt::send(HYURIComponents::classObject().self(), "componentsWithString:",
                            {rt::Value(rt::Id(ns::str("tel:555")))});
  // The class method answers a plain id, which must be cast back before its getters can be used.
  auto tel = rt::cast<HYURIComponents>(rt::ValueTraits<rt::Id>::fromValue(made));
  ASSERT_TRUE(tel);
  EXPECT_EQ(tel->path(), "/555");
  // The same scheme that gives nil from text raises when it comes through a URL; the next test
  // states this contrast directly.
  EXPECT_EQ(raisedReason([] { std::make_shared<HYURIComponents>()->initWithURL(url("svn+ssh://h/"), false); }),
            "invalid characters in scheme");
}

TEST(HYURIComponentsParse, PlusInSchemeGivesNilFromTextButRaisesFromAURL) {
  EXPECT_FALSE(HYURIComponents::componentsWithString("svn+ssh://h/"));
  EXPECT_EQ(raisedReason([] { HYURIComponents::componentsWithURL(url("svn+ssh://h/"), false); }),
            "invalid characters in scheme");
}

// ---------------------------------------------------------------------------
// Decoded getters.

TEST(HYURIComponentsGetters, DecodeAndNormaliseHostAndPath) {
  // The encoded path of "tel:555" is "555", but the decoded getter prefixes "/" and answers
  // "/555".
  auto tel = HYURIComponents::componentsWithString("tel:555");
  EXPECT_EQ(tel->path(), "/555");
  EXPECT_FALSE(tel->host());

  auto file = HYURIComponents::componentsWithString("file:///tmp/a");
  EXPECT_FALSE(file->host());  // the empty host reads as absent

  auto bare = HYURIComponents::componentsWithString("ftp://h");
  EXPECT_FALSE(bare->path());
  EXPECT_EQ(bare->getPathSegments(), std::vector<std::string>{""});

  // Every escape is decoded by its own getter: %20 gives a space, %40 gives "@", %2D gives "-",
  // %3D gives "=" and %23 gives "#".
  auto escaped = HYURIComponents::componentsWithString("http://a%20b:c%40d@h%2Dx/p%20q?x%3D1#f%23");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->user(), "a b");
  EXPECT_EQ(escaped->password(), "c@d");
  EXPECT_EQ(escaped->host(), "h-x");
  EXPECT_EQ(escaped->path(), "/p q");
  EXPECT_EQ(escaped->query(), "x=1");
  EXPECT_EQ(escaped->fragment(), "f#");
}

// Each stored value decodes to bytes that are not valid UTF-8, or ends in a bare "%", so its
// decoded getter reads as absent.
TEST(HYURIComponentsGetters, EscapesThatAreNotUtf8ReadAsAbsent) {
  HYURIComponents c;
  c.setPercentEncodedQuery("%FF");
  c.setPercentEncodedPath("/%C3");
  c.setPercentEncodedHost("h%E4%B8");
  c.setPercentEncodedUser("%");
  EXPECT_FALSE(c.query());
  EXPECT_FALSE(c.path());
  EXPECT_FALSE(c.host());
  EXPECT_FALSE(c.user());
  EXPECT_EQ(c.percentEncodedQuery(), "%FF");  // what was stored stays

  // Raw UTF-8 bytes are accepted as they are, and only the escapes are decoded. A raw byte that is
  // not valid UTF-8 ("x\xFF") makes the whole fragment absent.
  c.setPercentEncodedFragment("\xC3\xA9%20x");  // raw UTF-8 passes through
  EXPECT_EQ(c.fragment(), "\xC3\xA9 x");
  c.setPercentEncodedFragment("x\xFF");
  EXPECT_FALSE(c.fragment());
  // A truncated trailing escape "%2" makes the whole fragment absent. The next case shows that
  // lowercase hex is accepted once the escapes are complete.
  c.setPercentEncodedFragment("%e4%b8%ad%2");
  EXPECT_FALSE(c.fragment());
  c.setPercentEncodedFragment("%e4%b8%ad");
  EXPECT_EQ(c.fragment(), "\xE4\xB8\xAD");
}

// ---------------------------------------------------------------------------
// Setters: each escapes with its own extra set; the decoded getter answers
// the text that was set.

struct SetterCase {
  const char* name;
  // Member pointers let one test body drive any component: the setter, the decoded getter and the
  // encoded getter.
  void (HYURIComponents::*set)(std::optional<std::string_view>);
  std::optional<std::string> (HYURIComponents::*get)() const;
  const std::optional<std::string>& (HYURIComponents::*encoded)() const;
  const char* input;
  // The encoded text the setter must store for input.
  const char* stored;
};
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class Setters : public ::testing::TestWithParam<SetterCase> {};

// The setter must escape input into stored, the decoded getter must give input back, and setting
// nullopt must clear the stored value.
TEST_P(Setters, EscapeAndRoundTrip) {
  const SetterCase& c = GetParam();
  HYURIComponents comps;
  (comps.*c.set)(c.input);
  EXPECT_EQ((comps.*c.encoded)(), c.stored);
  std::string expected = c.input;
  // path() prefixes "/" to a relative path (as with "tel:555"), so "a b:c" reads back as "/a b:c".
  // Every path input in the table is non-empty, so front() is safe here.
  if (c.get == &HYURIComponents::path && expected.front() != '/') expected = "/" + expected;
  EXPECT_EQ((comps.*c.get)(), expected);
  (comps.*c.set)(std::nullopt);
  EXPECT_FALSE((comps.*c.encoded)());
}

using C = HYURIComponents;
// Each setter escapes its own set. The host keeps IPv6 brackets but turns "a:b" into "a%3Ab". The
// path keeps "/" but escapes ";" and "?". The query keeps "=" and "&" but escapes "#" and "%". The
// fragment escapes the space, "#", the quote, "<" and ">".
INSTANTIATE_TEST_SUITE_P(
    Components, Setters,
    ::testing::Values(
        SetterCase{"ipv6Host", &C::setHost, &C::host, &C::percentEncodedHost, "[fe80::1]", "[fe80::1]"},
        SetterCase{"hostColon", &C::setHost, &C::host, &C::percentEncodedHost, "a:b", "a%3Ab"},
        SetterCase{"hostNonAscii", &C::setHost, &C::host, &C::percentEncodedHost, "\xE4\xBE\x8B.cn", "%E4%BE%8B.cn"},
        SetterCase{"user", &C::setUser, &C::user, &C::percentEncodedUser, "a b@c", "a%20b%40c"},
        SetterCase{"userDelimiters", &C::setUser, &C::user, &C::percentEncodedUser, ":/?#%", "%3A%2F%3F%23%25"},
        SetterCase{"password", &C::setPassword, &C::password, &C::percentEncodedPassword, "p@:/?#", "p%40%3A%2F%3F%23"},
        SetterCase{"path", &C::setPath, &C::path, &C::percentEncodedPath, "a b:c", "a%20b%3Ac"},
        SetterCase{"pathKeepsSlashes", &C::setPath, &C::path, &C::percentEncodedPath, "/x;y/z?", "/x%3By/z%3F"},
        SetterCase{"query", &C::setQuery, &C::query, &C::percentEncodedQuery, "a=1&b=#", "a=1&b=%23"},
        SetterCase{"queryPercent", &C::setQuery, &C::query, &C::percentEncodedQuery, "100%", "100%25"},
        SetterCase{"fragment", &C::setFragment, &C::fragment, &C::percentEncodedFragment, "x y#\"<>",
                   "x%20y%23%22%3C%3E"}),
    [](const auto& info) { return std::string(info.param.name); });

// The percent-encoded setters store their text as given, even a raw space. Only building checks it
// (see invalidText below).
TEST(HYURIComponentsSetters, EncodedSettersStoreTextUnchecked) {
  HYURIComponents c;
  c.setPercentEncodedHost("a b");
  c.setPercentEncodedPath("p");
  EXPECT_EQ(c.percentEncodedHost(), "a b");
  EXPECT_EQ(c.percentEncodedPath(), "p");
}

// Letters, digits, "-" and "." pass. "+", a space, ":" and non-ASCII raise, and after each raise
// the previous scheme is kept.
TEST(HYURIComponentsSetters, SchemeCheck) {
  HYURIComponents c;
  c.setScheme("Ab0-.z");
  EXPECT_EQ(c.scheme(), "Ab0-.z");
  for (const char* bad : {"svn+ssh", "a b", "h:", "\xC3\xA9"}) {
    EXPECT_EQ(raisedReason([&] { c.setScheme(bad); }), "invalid characters in scheme") << bad;
    EXPECT_EQ(c.scheme(), "Ab0-.z");
  }
  c.setScheme(std::nullopt);
  EXPECT_FALSE(c.scheme());
}

// The reason quotes the number as given, fractional part included. Both 0 and 70000 are stored, so
// no upper limit is enforced here.
TEST(HYURIComponentsSetters, PortCheck) {
  HYURIComponents c;
  EXPECT_EQ(raisedReason([&] { c.setPort(ns::num(-1)); }), "Invalid port: -1; can't be negative");
  EXPECT_EQ(raisedReason([&] { c.setPort(ns::num(-0.5)); }), "Invalid port: -0.5; can't be negative");
  EXPECT_FALSE(c.port());
  for (long long ok : {0LL, 70000LL}) {
    c.setPort(ns::num(ok));
    EXPECT_EQ(c.port()->longLongValue(), ok);
  }
  c.setPort(nullptr);
  EXPECT_FALSE(c.port());
}

// ---------------------------------------------------------------------------
// Building.

TEST(HYURIComponentsBuild, RefusesPathsThatWouldChangeMeaning) {
  // A host followed by a path not starting with "/" would merge the host and path, so the build
  // answers nil.
  HYURIComponents hostAndRelativePath;
  hostAndRelativePath.setPercentEncodedHost("h");
  hostAndRelativePath.setPercentEncodedPath("p");
  EXPECT_FALSE(hostAndRelativePath.URL());

  // Without an authority, a path starting with "//" would be read as a host, so the build answers
  // nil.
  HYURIComponents doubleSlashWithoutAuthority;
  doubleSlashWithoutAuthority.setPercentEncodedPath("//x");
  EXPECT_FALSE(doubleSlashWithoutAuthority.URL());

  HYURIComponents relative;
  relative.setPercentEncodedPath("a/b");
  EXPECT_EQ(built(relative), "a/b");

  // A raw space in a stored path makes the build fail, even though the setter accepted it.
  HYURIComponents invalidText;
  invalidText.setPercentEncodedPath("/a b");
  EXPECT_FALSE(invalidText.URL());
}

TEST(HYURIComponentsBuild, DoubleSlashOnlyWithAnAuthority) {
  // No host, user or port, so the build writes "tel:555" without "//".
  HYURIComponents tel;
  tel.setScheme("tel");
  tel.setPercentEncodedPath("555");
  EXPECT_EQ(built(tel), "tel:555");

  HYURIComponents hostOnly;  // a host without a scheme stays a host
  hostOnly.setHost("h");
  hostOnly.setPath("/p");
  EXPECT_EQ(built(hostOnly), "//h/p");

  HYURIComponents portOnly;
  portOnly.setScheme("http");
  portOnly.setPort(ns::num(8080));
  EXPECT_EQ(built(portOnly), "http://:8080");

  HYURIComponents full;
  full.setScheme("https");
  full.setUser("u s");
  full.setPassword("p");
  full.setHost("h");
  full.setPort(ns::num(443));
  full.setPath("/a b");
  full.setQuery("q=1 2");
  full.setFragment("f");
  EXPECT_EQ(built(full), "https://u%20s:p@h:443/a%20b?q=1%202#f");
}

TEST(HYURIComponentsBuild, RelativeToABase) {
  HYURIComponents c;
  c.setPercentEncodedPath("x/y");
  auto u = c.URLRelativeToURL(url("http://h/a/b"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->absoluteString(), "http://h/a/x/y");
  EXPECT_EQ(u->relativeString(), "x/y");
}

// ---------------------------------------------------------------------------
// Value behaviour.

TEST(HYURIComponentsValue, EqualityAndHash) {
  // Equality compares the stored encoded text. So "a%20b" and "a b" differ even though they decode
  // alike, an absent query differs from an empty one, and an object of another class is never
  // equal.
  auto a = HYURIComponents::componentsWithString("ftp://u@h:21/p?q#f");
  auto b = HYURIComponents::componentsWithString("ftp://u@h:21/p?q#f");
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());

  HYURIComponents encoded, plain;
  encoded.setPercentEncodedPath("a%20b");
  plain.setPercentEncodedPath("a b");
  EXPECT_FALSE(encoded.isEqual(&plain));

  auto other = HYURIComponents::componentsWithString("ftp://u@h:22/p?q#f");
  EXPECT_FALSE(a->isEqual(other.get()));
  EXPECT_FALSE(a->isEqual(ns::str("ftp://u@h:21/p?q#f").get()));

  HYURIComponents absentQuery, emptyQuery;
  emptyQuery.setPercentEncodedQuery("");
  EXPECT_FALSE(absentQuery.isEqual(&emptyQuery));
}

TEST(HYURIComponentsValue, CopyIsIndependentAndDropsSegments) {
  // The segments cached on the original are not carried into the copy: after setPath the copy
  // computes ["", "c"], while the original keeps its own list.
  auto original = HYURIComponents::componentsWithString("http://h:80/a/b?q");
  original->getPathSegments();
  auto copy = original->copyWithZone();
  EXPECT_TRUE(copy->isEqual(original.get()));
  copy->setPath("/c");
  EXPECT_EQ(original->percentEncodedPath(), "/a/b");
  EXPECT_EQ(copy->getPathSegments(), (std::vector<std::string>{"", "c"}));
  EXPECT_EQ(original->getPathSegments(), (std::vector<std::string>{"", "a", "b"}));
}

TEST(HYURIComponentsValue, PathSegmentsAreKeptOnceMade) {
  // getPathSegments keeps its first result, even after setPath. createPathSegments computes the
  // list from the current path.
  auto c = HYURIComponents::componentsWithString("/a/b");
  EXPECT_EQ(c->getPathSegments(), (std::vector<std::string>{"", "a", "b"}));
  c->setPath("/x");
  EXPECT_EQ(c->getPathSegments(), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(c->createPathSegments(), (std::vector<std::string>{"", "x"}));
}

TEST(HYURIComponentsValue, Description) {
  auto c = HYURIComponents::componentsWithString("http://h:80/p?q");
  // The text starts with the class name and the object's address. Absent components print as
  // "(null)", and the port prints as a number.
  const std::string d = c->description();
  EXPECT_EQ(d.rfind("<HYURIComponents: 0x", 0), 0u) << d;
  EXPECT_NE(d.find("> {scheme = http, user = (null), password = (null), host = h, port = 80, path = /p, "
                   "query = q, fragment = (null)}"),
            std::string::npos)
      << d;
}

// ---------------------------------------------------------------------------
// Dot segments (RFC 3986 section 5.2.4) and joining.

struct DotCase {
  const char* input;
  const char* expected;
};
void PrintTo(const DotCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class DotSegments : public ::testing::TestWithParam<DotCase> {};

TEST_P(DotSegments, Remove) { EXPECT_EQ(HYUtilURI::removeDotSegments(GetParam().input), GetParam().expected); }

// "a/../b" becomes "/b", gaining a leading "/". "/a//../b" becomes "/a/b" because ".." removes the
// empty segment between the slashes. "..." and ".hidden" are not dot segments and stay.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986AndEdges, DotSegments,
    ::testing::Values(DotCase{"/a/b/c/./../../g", "/a/g"}, DotCase{"mid/content=5/../6", "mid/6"},
                      DotCase{"/a/b/..", "/a/"}, DotCase{"/..", "/"}, DotCase{"/.", "/"},
                      DotCase{"/a/.hidden/b", "/a/.hidden/b"}, DotCase{"/a/..b", "/a/..b"}, DotCase{"", ""},
                      DotCase{".", ""}, DotCase{"..", ""}, DotCase{"../a", "a"}, DotCase{"./a/./b/.", "a/b/"},
                      DotCase{"a/../b", "/b"}, DotCase{"/a//../b", "/a/b"}, DotCase{"/../../x/", "/x/"},
                      DotCase{"/a/b/c", "/a/b/c"}, DotCase{"...", "..."}),
    zolvan_test::ByField<&DotCase::input>());

// join concatenates from the first pushed item to the last, separated by the delimiter. An empty
// stack gives "", and with no delimiter the items are concatenated directly.
TEST(HYUtilURIJoin, BottomToTopWithDelimiter) {
  HYStack stack;
  EXPECT_EQ(HYUtilURI::join(stack, "/"), "");
  stack.push(ns::str("a"));
  stack.push(ns::str("b"));
  stack.push(ns::str("c"));
  EXPECT_EQ(HYUtilURI::join(stack, "/"), "a/b/c");
  EXPECT_EQ(HYUtilURI::join(stack), "abc");
}

}  // namespace

namespace {

// Outside text of every shape: parsing never raises, and a URI built from
// parsed components parses back to the same components.
TEST(HYURIComponentsRobustness, RandomTextsParseSafelyAndRebuildStably) {
  // Mostly valid pieces, with a few that make a text invalid.
  const char* pieces[] = {"a",  "b", "1", ":",   "/",   "//",  "?",  "#",  "@", ".",  "..", ";", "%2F",
                          "%41", "&", "=", "+",  "~",   "-",   "a",  "/",  ".", "..", "/",  "[",  "]",
                          " ",  "%", "\xC3\xA9", "%C3", "%FF"};
  const char* prefixes[] = {"", "http://", "s:", "//", "file:///", "a+b://", "x:/", "h://u:p@[::1]:8"};
  // A fixed seed makes every run test the same 3000 texts. Each failure message prints the text,
  // so any case can be reproduced.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state](uint64_t bound) {
    // Advances the generator state and reduces its upper bits modulo bound; bound must be
    // non-zero.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string text = prefixes[next(std::size(prefixes))];
    // Between 0 and 11 pieces are added after the prefix.
    const size_t count = next(12);
    for (size_t k = 0; k < count; ++k) text += pieces[next(std::size(pieces))];
    rt::Ref<HYURIComponents> comps;
    ASSERT_NO_THROW(comps = HYURIComponents::componentsWithString(text)) << text;
    // nil is an allowed outcome for invalid text; only a raise fails the ASSERT_NO_THROW above.
    if (!comps) continue;
    (void)comps->host(), (void)comps->path(), (void)comps->query(), (void)comps->user();
    auto rebuilt = comps->URL();
    if (!rebuilt) continue;
    // The rebuilt text must parse again and compare equal by encoded components, so the rebuild is
    // stable after one round trip.
    auto again = HYURIComponents::componentsWithString(rebuilt->absoluteString());
    ASSERT_TRUE(again) << text << " -> " << rebuilt->absoluteString();
    EXPECT_TRUE(again->isEqual(comps.get())) << text << " -> " << rebuilt->absoluteString();
  }
}

}  // namespace
