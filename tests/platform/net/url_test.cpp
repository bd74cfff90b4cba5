/*
 * Tests for net::URL: which texts it accepts, the raw text and character range of each component,
 * ports as numbers, resolution of references against a base, and the results of description,
 * equality and hashing. Further cases cover the decoded last path component and extension, file
 * URLs built from paths, dot-segment removal, getters reached by key name, and origin comparison
 * with the loadable schemes. Parameterised suites print and name each case by its text through
 * PrintTo and zolvan_test::ByField, and the resolution tables come from the rfc3986 vectors.
 * Parsing goes through URL::URLWithString, optionally with a base, which returns nullptr for a
 * text it rejects.
 */
#include "platform/net/url.h"

#include <gtest/gtest.h>

#include "tests/support/rfc3986_vectors.h"
#include <unistd.h>

#include <filesystem>

#include "platform/net/escape.h"
#include "tests/support/case_names.h"

namespace {

using net::URL;
using C = URL::Component;

// Turns a null C string into an absent value, so the tables can tell an absent component (N) from
// a present empty one ("").
std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// ---------------------------------------------------------------------------
// Validity

struct ValidityCase {
  std::string text;
  // Whether URLWithString must return a URL for text.
  bool valid;
};
// Prints only the text, so a failing case is shown by its input.
void PrintTo(const ValidityCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class UrlValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(UrlValidity, AcceptsOnlyWhatThePlatformAccepts) {
  const auto& c = GetParam();
  // Validity is nothing more than whether parsing returned non-null.
  EXPECT_EQ(URL::URLWithString(c.text) != nullptr, c.valid) << c.text;
}

// Accepted: IPv6 literals, an empty port and a port too long for a number, relative references
// down to a lone "#only" or "?", "%25" as an escaped percent, and sub-delimiters in a path.
INSTANTIATE_TEST_SUITE_P(
    Valid, UrlValidity,
    testing::Values(ValidityCase{"http://a/b", true}, ValidityCase{"ldap://[2001:db8::7]/c=GB?objectClass?one", true},
                    ValidityCase{"http://[::1]:8080/", true}, ValidityCase{"http://h:/", true},
                    ValidityCase{"http://h:123456789012345678901234567890/", true},
                    ValidityCase{"file:///tmp/a", true}, ValidityCase{"svn+ssh://h/", true},
                    ValidityCase{"a%20b", true}, ValidityCase{"#only", true}, ValidityCase{"?", true},
                    ValidityCase{"mailto:John.Doe@example.com", true}, ValidityCase{"http://h/50%25#", true},
                    ValidityCase{"http://h/;'()*!~$,+", true}),
    zolvan_test::ByField<&ValidityCase::text>());

// Rejected: empty or blank text, leading or embedded spaces, control characters and bytes above
// ASCII, an embedded NUL (the explicit length 10 keeps it in the string), characters such as "<"
// or "{" that must be escaped, broken escapes, a second "#", brackets outside a host, an unclosed
// or trailed IPv6 literal, and ports that are not plain digits.
INSTANTIATE_TEST_SUITE_P(
    Invalid, UrlValidity,
    testing::Values(ValidityCase{"", false}, ValidityCase{" ", false}, ValidityCase{"http://a b/", false},
                    ValidityCase{" http://a/", false}, ValidityCase{"http://h/\xC3\xA4", false},
                    ValidityCase{"http://h/\t", false}, ValidityCase{"http://h/\x7f", false},
                    ValidityCase{std::string("http://h/\0", 10), false}, ValidityCase{"http://h/<", false},
                    ValidityCase{"http://h/>", false}, ValidityCase{"http://h/\"", false},
                    ValidityCase{"http://h/{", false}, ValidityCase{"http://h/}", false},
                    ValidityCase{"http://h/|", false}, ValidityCase{"http://h/\\", false},
                    ValidityCase{"http://h/^", false}, ValidityCase{"http://h/`", false},
                    ValidityCase{"http://h/%", false}, ValidityCase{"http://h/%2", false},
                    ValidityCase{"http://h/%zz", false}, ValidityCase{"http://h/%2G", false},
                    ValidityCase{"http://h/#a#b", false}, ValidityCase{"##", false},
                    ValidityCase{"http://h/[x]", false}, ValidityCase{"http://h/?q=[1]", false},
                    ValidityCase{"http://h/#[", false}, ValidityCase{"http://u[x]@h/", false},
                    ValidityCase{"[::1]", false}, ValidityCase{"http://[::1/", false},
                    ValidityCase{"http://[::1]x/", false}, ValidityCase{"http://h:8a/", false},
                    ValidityCase{"http://h:-1/", false}, ValidityCase{"http://h:80:90/", false}),
    zolvan_test::ByField<&ValidityCase::text>());

TEST(Url, EmptyTextStandsForItsBase) {
  auto base = URL::URLWithString("http://a/b?q#f");
  auto url = URL::URLWithString("", base);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->absoluteString(), "http://a/b?q");
}

// ---------------------------------------------------------------------------
// Components: raw texts, absent (nullptr) apart from empty ("").

struct ComponentCase {
  // Each field below is the expected raw text of one component, N when the component is absent.
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* params;
  const char* query;
  const char* fragment;
  // Everything after "scheme:", or the whole text when there is no scheme.
  const char* resourceSpecifier;
};
void PrintTo(const ComponentCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class UrlComponents : public testing::TestWithParam<ComponentCase> {};

// Getters return raw text, with escapes and dot segments left as written.
TEST_P(UrlComponents, GivesTheRawTextOfEachComponent) {
  const auto& c = GetParam();
  auto url = URL::URLWithString(c.text);
  ASSERT_NE(url, nullptr) << c.text;
  EXPECT_EQ(url->scheme(), opt(c.scheme)) << c.text;
  EXPECT_EQ(url->user(), opt(c.user)) << c.text;
  EXPECT_EQ(url->password(), opt(c.password)) << c.text;
  EXPECT_EQ(url->host(), opt(c.host)) << c.text;
  EXPECT_EQ(url->portString(), opt(c.port)) << c.text;
  EXPECT_EQ(url->path(), opt(c.path)) << c.text;
  EXPECT_EQ(url->parameterString(), opt(c.params)) << c.text;
  EXPECT_EQ(url->query(), opt(c.query)) << c.text;
  EXPECT_EQ(url->fragment(), opt(c.fragment)) << c.text;
  EXPECT_EQ(url->resourceSpecifier(), opt(c.resourceSpecifier)) << c.text;
  EXPECT_EQ(url->absoluteString(), c.text);  // no normalisation without a base
}

// Shorthand for an absent component in the tables below.
const char* N = nullptr;

// The ldap example has a query that itself holds "?", while mailto, news, tel and urn put
// everything after the scheme into the path and have no host.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986Examples, UrlComponents,
    testing::Values(
        ComponentCase{"ftp://ftp.is.co.za/rfc/rfc1808.txt", "ftp", N, N, "ftp.is.co.za", N, "/rfc/rfc1808.txt", N, N,
                      N, "//ftp.is.co.za/rfc/rfc1808.txt"},
        ComponentCase{"http://www.ietf.org/rfc/rfc2396.txt", "http", N, N, "www.ietf.org", N, "/rfc/rfc2396.txt", N,
                      N, N, "//www.ietf.org/rfc/rfc2396.txt"},
        ComponentCase{"ldap://[2001:db8::7]/c=GB?objectClass?one", "ldap", N, N, "[2001:db8::7]", N, "/c=GB", N,
                      "objectClass?one", N, "//[2001:db8::7]/c=GB?objectClass?one"},
        ComponentCase{"mailto:John.Doe@example.com", "mailto", N, N, N, N, "John.Doe@example.com", N, N, N,
                      "John.Doe@example.com"},
        ComponentCase{"news:comp.infosystems.www.servers.unix", "news", N, N, N, N,
                      "comp.infosystems.www.servers.unix", N, N, N, "comp.infosystems.www.servers.unix"},
        ComponentCase{"tel:+1-816-555-1212", "tel", N, N, N, N, "+1-816-555-1212", N, N, N, "+1-816-555-1212"},
        ComponentCase{"telnet://192.0.2.16:80/", "telnet", N, N, "192.0.2.16", "80", "/", N, N, N,
                      "//192.0.2.16:80/"},
        ComponentCase{"urn:example:animal:ferret:nose", "urn", N, N, N, N,
                      "example:animal:ferret:nose", N, N, N,
                      "example:animal:ferret:nose"},
        ComponentCase{"foo://example.com:8042/over/there?name=ferret#nose", "foo", N, N, "example.com", "8042",
                      "/over/there", N, "name=ferret", "nose", "//example.com:8042/over/there?name=ferret#nose"}),
    zolvan_test::ByField<&ComponentCase::text>());

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, UrlComponents,
    testing::Values(
        ComponentCase{"ftp://user:pw@h:8080/a/./b/../c;p?x=1#f", "ftp", "user", "pw", "h", "8080", "/a/./b/../c", "p",
                      "x=1", "f", "//user:pw@h:8080/a/./b/../c;p?x=1#f"},
        // Present but empty, each of them.
        ComponentCase{"http://:@:/;?#", "http", "", "", "", "", "/", "", "", "", "//:@:/;?#"},
        ComponentCase{"http://u:@h", "http", "u", "", "h", N, N, N, N, N, "//u:@h"},
        ComponentCase{"file:///tmp/a", "file", N, N, "", N, "/tmp/a", N, N, N, "///tmp/a"},
        ComponentCase{"http://h", "http", N, N, "h", N, N, N, N, N, "//h"},
        ComponentCase{"HTTP://H.example/", "HTTP", N, N, "H.example", N, "/", N, N, N, "//H.example/"},
        // The authority ends at ";": a parameter part without a path.
        ComponentCase{"http://h;p", "http", N, N, "h", N, N, "p", N, N, "//h;p"},
        // Parameters start at the first ";" and may hold "/".
        ComponentCase{"http://h/a;b/c;d", "http", N, N, "h", N, "/a", "b/c;d", N, N, "//h/a;b/c;d"},
        // ";" inside the query is the query's.
        ComponentCase{"http://h/a?b;c", "http", N, N, "h", N, "/a", N, "b;c", N, "//h/a?b;c"},
        // The last "@" ends the user information.
        ComponentCase{"http://a@b@c/", "http", "a@b", N, "c", N, "/", N, N, N, "//a@b@c/"},
        ComponentCase{"http://[::1]:443", "http", N, N, "[::1]", "443", N, N, N, N, "//[::1]:443"},
        ComponentCase{"svn+ssh://h/", "svn+ssh", N, N, "h", N, "/", N, N, N, "//h/"},
        // Relative references.
        ComponentCase{"//g/x", N, N, N, "g", N, "/x", N, N, N, "//g/x"},
        ComponentCase{"g;x?y#s", N, N, N, N, N, "g", "x", "y", "s", "g;x?y#s"},
        ComponentCase{"#s", N, N, N, N, N, N, N, N, "s", "#s"},
        ComponentCase{"1a:b", N, N, N, N, N, "1a:b", N, N, N, "1a:b"},
        ComponentCase{"a/b:c", N, N, N, N, N, "a/b:c", N, N, N, "a/b:c"},
        ComponentCase{"a:b#c:d", "a", N, N, N, N, "b", N, N, "c:d", "b#c:d"}),
    zolvan_test::ByField<&ComponentCase::text>());

// Ranges are location and length in the text: the scheme "http" at 0 excludes the ":", the net
// location "user:pw@host:80" runs 15 characters from 7, and the resource specifier starts at 5
// with "//" and runs 27 characters to the end.
TEST(Url, ComponentRangesPointIntoTheText) {
  auto url = URL::URLWithString("http://user:pw@host:80/p/q;r?x#f");
  ASSERT_NE(url, nullptr);
  struct Case {
    C component;
    std::optional<rt::Range> range;
  } cases[] = {
      {C::Scheme, rt::Range{0, 4}},        {C::NetLocation, rt::Range{7, 15}},
      {C::UserInfo, rt::Range{7, 7}},      {C::User, rt::Range{7, 4}},
      {C::Password, rt::Range{12, 2}},     {C::Host, rt::Range{15, 4}},
      {C::Port, rt::Range{20, 2}},         {C::Path, rt::Range{22, 4}},
      {C::ParameterString, rt::Range{27, 1}}, {C::Query, rt::Range{29, 1}},
      {C::Fragment, rt::Range{31, 1}},     {C::ResourceSpecifier, rt::Range{5, 27}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url->rangeOfComponent(c.component), c.range) << static_cast<int>(c.component);

  // An absent host has no range, and the path "a@b" starts at 7, right after "mailto:".
  auto bare = URL::URLWithString("mailto:a@b");
  EXPECT_EQ(bare->rangeOfComponent(C::Host), std::nullopt);
  EXPECT_EQ(bare->rangeOfComponent(C::Path), (rt::Range{7, 3}));
}

// port() reads the digits as an int64: leading zeros vanish, 70000 is kept though above 65535, and
// INT64_MAX is the largest; one more gives no number while portString still returns the digits. An
// empty port is "" and a missing one is absent.
TEST(Url, PortAsANumber) {
  struct Case {
    const char* text;
    std::optional<int64_t> port;
    std::optional<std::string> digits;
  } cases[] = {
      {"http://h:80/", 80, "80"},
      {"http://h:0080", 80, "0080"},
      {"http://h:0/", 0, "0"},
      {"http://h:70000/", 70000, "70000"},
      {"http://h:9223372036854775807/", INT64_MAX, "9223372036854775807"},
      // Too long for a number: the digits stay available.
      {"http://h:9223372036854775808/", std::nullopt, "9223372036854775808"},
      {"http://h:123456789012345678901234567890/", std::nullopt, "123456789012345678901234567890"},
      {"http://h:/", std::nullopt, ""},
      {"http://h/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = URL::URLWithString(c.text);
    ASSERT_NE(url, nullptr) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->portString(), c.digits) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Resolution: RFC 3986 section 5.4 against the base "http://a/b/c/d;p?q".

using rfc3986::ResolveCase;

class UrlResolution : public testing::TestWithParam<ResolveCase> {};

// The resolved URL keeps the reference as its relative string; absoluteURL makes the resolved text
// a URL of its own, with no base.
TEST_P(UrlResolution, ResolvesAgainstTheRfcBase) {
  auto base = URL::URLWithString(rfc3986::kBase);
  ASSERT_NE(base, nullptr);
  auto url = URL::URLWithString(GetParam().reference, base);
  ASSERT_NE(url, nullptr) << GetParam().reference;
  EXPECT_EQ(url->absoluteString(), GetParam().expected) << GetParam().reference;
  EXPECT_EQ(url->relativeString(), GetParam().reference);
  auto absolute = url->absoluteURL();
  ASSERT_NE(absolute, nullptr);
  EXPECT_EQ(absolute->relativeString(), GetParam().expected);
  EXPECT_EQ(absolute->baseURL(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Normal, UrlResolution,
    testing::ValuesIn(rfc3986::kNormalExamples),
    zolvan_test::ByField<&rfc3986::ResolveCase::reference>());

INSTANTIATE_TEST_SUITE_P(
    Abnormal, UrlResolution,
    testing::ValuesIn(rfc3986::kAbnormalExamples),
    zolvan_test::ByField<&rfc3986::ResolveCase::reference>());

TEST(Url, ResolutionEdges) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      // A reference with a scheme keeps its text, dot segments included.
      {"http://a/b/", "http://x/a/../b", "http://x/a/../b"},
      // A base with an authority and no path merges under "/".
      {"http://a", "g", "http://a/g"},
      {"http://a?q", "?y", "http://a?y"},
      // The base's own dot segments stay when the reference adds no path.
      {"http://a/b/../c", "?y", "http://a/b/../c?y"},
      // A merged path loses them with the reference's own.
      {"http://a/b/../c", "d", "http://a/d"},
      // A base without a "/" in its path.
      {"mailto:x", "y", "mailto:y"},
      {"file:///tmp/dir/", "a%20b.txt", "file:///tmp/dir/a%20b.txt"},
      {"http://[::1]:8080/a/b", "../c", "http://[::1]:8080/c"},
  };
  for (const auto& c : cases) {
    auto url = URL::URLWithString(c.reference, URL::URLWithString(c.base));
    ASSERT_NE(url, nullptr) << c.reference;
    EXPECT_EQ(url->absoluteString(), c.expected) << c.base << " + " << c.reference;
  }
}

TEST(Url, BaseChainsResolveThroughEveryLevel) {
  auto root = URL::URLWithString("http://a/b/");
  auto dir = URL::URLWithString("c/", root);
  auto leaf = URL::URLWithString("d?x", dir);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(dir->absoluteString(), "http://a/b/c/");
  EXPECT_EQ(leaf->absoluteString(), "http://a/b/c/d?x");
  EXPECT_EQ(leaf->description(), "d?x -- c/ -- http://a/b/");
  // baseURL is the immediate base, not the root of the chain.
  EXPECT_EQ(leaf->baseURL(), dir);
}

// Equality and hash follow the relative text and the base, not the resolved URL: a separately
// built "rel" on an equal base matches, while the same text on another base or without one, or an
// absolute text naming the same place, does not. A string object with the same text is not equal
// either.
TEST(Url, DescriptionAndEquality) {
  auto base = URL::URLWithString("http://base/");
  auto other = URL::URLWithString("http://other/");
  auto plain = URL::URLWithString("rel");
  auto rel = URL::URLWithString("rel", base);
  EXPECT_EQ(plain->description(), "rel");
  EXPECT_EQ(rel->description(), "rel -- http://base/");

  EXPECT_TRUE(rel->isEqual(URL::URLWithString("rel", URL::URLWithString("http://base/")).get()));
  EXPECT_EQ(rel->hash(), URL::URLWithString("rel", URL::URLWithString("http://base/"))->hash());
  EXPECT_FALSE(rel->isEqual(plain.get()));
  EXPECT_FALSE(plain->isEqual(rel.get()));
  EXPECT_FALSE(rel->isEqual(URL::URLWithString("rel", other).get()));
  // Same resolved URL, different texts: not equal.
  EXPECT_FALSE(URL::URLWithString("http://base/rel")->isEqual(rel.get()));
  EXPECT_FALSE(plain->isEqual(ns::str("rel").get()));
  // Escapes are compared as written.
  EXPECT_FALSE(URL::URLWithString("a%20b")->isEqual(URL::URLWithString("a%20B").get()));
}

// A URL without a base is already absolute, so absoluteURL returns the same object.
TEST(Url, AbsoluteUrlOfAnAbsoluteTextIsItself) {
  auto url = URL::URLWithString("http://h/p");
  EXPECT_EQ(url->absoluteURL(), url);
}

// ---------------------------------------------------------------------------
// Last path component and extension, decoded.

TEST(Url, LastPathComponentAndExtension) {
  // lastPathComponent decodes escapes and ignores query, parameters and fragment; trailing "/" are
  // skipped, a root path gives "/" and no path gives "". The extension follows the last "." but
  // not a leading one (".hidden") and is empty after a final "." ("name."). Escapes that do not
  // decode as UTF-8 give empty results.
  struct Case {
    const char* text;
    const char* base;
    std::string last;
    std::string extension;
  } cases[] = {
      {"http://h/a/b.png?x=1.gif", nullptr, "b.png", "png"},
      {"ftp://h/x.PNG?v=1", nullptr, "x.PNG", "PNG"},
      {"ftp://h/x.png/y", nullptr, "y", ""},
      {"http://h/a/b/", nullptr, "b", ""},
      {"http://h/dir.d//", nullptr, "dir.d", "d"},
      {"http://h/", nullptr, "/", ""},
      {"http://h", nullptr, "", ""},
      {"http://h/a%20b.tar.gz", nullptr, "a b.tar.gz", "gz"},
      {"http://h/%E4%B8%AD.jpg", nullptr, "\xE4\xB8\xAD.jpg", "jpg"},
      {"http://h/.hidden", nullptr, ".hidden", ""},
      {"http://h/name.", nullptr, "name.", ""},
      {"http://h/a.jpg;p.png", nullptr, "a.jpg", "jpg"},  // parameters are not in the path
      {"http://h/%FF.png", nullptr, "", ""},              // escapes that are not UTF-8
      {"img/c.jpg#top", "http://h/a/", "c.jpg", "jpg"},  // the resolved path
      {"tel:555", nullptr, "555", ""},
  };
  for (const auto& c : cases) {
    // The relative case is judged on its resolved path, "/a/img/c.jpg".
    auto url = URL::URLWithString(c.text, c.base ? URL::URLWithString(c.base) : nullptr);
    ASSERT_NE(url, nullptr) << c.text;
    EXPECT_EQ(url->lastPathComponent(), c.last) << c.text;
    EXPECT_EQ(url->pathExtension(), c.extension) << c.text;
  }
}

// The scheme is compared without case, and a relative text counts as a file URL once its base is
// one; with no base it does not.
TEST(Url, FileUrls) {
  EXPECT_TRUE(URL::URLWithString("file:///x")->isFileURL());
  EXPECT_TRUE(URL::URLWithString("FILE:///x")->isFileURL());
  EXPECT_FALSE(URL::URLWithString("http://h/file")->isFileURL());
  EXPECT_FALSE(URL::URLWithString("files:///x")->isFileURL());
  EXPECT_TRUE(URL::URLWithString("a.txt", URL::URLWithString("file:///tmp/"))->isFileURL());
  EXPECT_FALSE(URL::URLWithString("a.txt")->isFileURL());
}

TEST(Url, FileUrlWithPathEscapesAndMarksDirectories) {
  // Characters that are legal in a URL but literal in a path are escaped too.
  auto file = URL::fileURLWithPath("/tmp/a b#1;2?3%4[5].txt", false);
  // Space, "#", ";", "?", "%", "[" and "]" are escaped, so the path survives the round trip and
  // "#" does not start a fragment.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->absoluteString(), "file:///tmp/a%20b%231%3B2%3F3%254%5B5%5D.txt");
  EXPECT_EQ(net::removePercentEscapes(*file->path()), "/tmp/a b#1;2?3%4[5].txt");
  EXPECT_EQ(file->host(), "");
  EXPECT_EQ(file->fragment(), std::nullopt);
  EXPECT_EQ(file->lastPathComponent(), "a b#1;2?3%4[5].txt");

  // With the directory flag a trailing "/" is added once and never doubled.
  EXPECT_EQ(URL::fileURLWithPath("/tmp/d", true)->absoluteString(), "file:///tmp/d/");
  EXPECT_EQ(URL::fileURLWithPath("/tmp/d/", true)->absoluteString(), "file:///tmp/d/");

  // Without the flag, an existing directory is found on disk.
  auto dir = std::filesystem::temp_directory_path() / ("url_test_" + std::to_string(::getpid()));
  // A per-process name keeps parallel runs apart; the URL is built before the directory is
  // removed, so the disk check still finds it.
  std::filesystem::create_directories(dir);
  auto url = URL::fileURLWithPath(dir.string());
  std::filesystem::remove_all(dir);
  ASSERT_NE(url, nullptr);
  // The trailing "/" marks the directory found on disk.
  EXPECT_EQ(url->absoluteString(), "file://" + net::addPercentEscapes(dir.string(), "%;?#") + "/");

  // A relative path is taken from the working directory.
  auto relative = URL::fileURLWithPath("no-such-file.txt");
  ASSERT_NE(relative, nullptr);
  std::string cwd = std::filesystem::current_path().string();
  // A root working directory would give "//" when joined, so "/" is replaced by "".
  EXPECT_EQ(net::removePercentEscapes(*relative->path()), (cwd == "/" ? "" : cwd) + "/no-such-file.txt");
}

// ---------------------------------------------------------------------------

TEST(Url, RemoveDotSegments) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/c/./../../g", "/a/g"}, {"mid/content=5/../6", "mid/6"}, {"/a/b/..", "/a/"},
      {"/..", "/"},                 {"/a/.hidden/b", "/a/.hidden/b"}, {"/a/..b", "/a/..b"},
      {"", ""},                     {".", ""},                       {"..", ""},
      {"../a", "a"},                {"./a/./", "a/"},                {"/a//../b", "/a/b"},
      {"a/..", "/"},  // RFC 3986 section 5.2.4 leaves the "/" that followed "a"
  };
  // "." and ".." segments go: "/a/b/c/./../../g" gives "/a/g", a leading ".." of a relative path
  // is dropped ("../a" gives "a"), and names merely starting with dots stay. In "/a//../b" the
  // ".." removes the empty segment, giving "/a/b".
  for (const auto& c : cases) EXPECT_EQ(URL::removeDotSegments(c.in), c.out) << c.in;
}

TEST(Url, KeyPathsReachTheGettersByName) {
  auto url = URL::URLWithString("http://h/p#top");
  // rt::send reaches the getter by its name and returns an rt::Id, whose string textOf reads.
  auto text = [&](const char* key) { return ns::textOf(std::get<rt::Id>(rt::send(url, key))); };
  EXPECT_EQ(text("scheme"), "http");
  EXPECT_EQ(text("host"), "h");
  EXPECT_EQ(text("path"), "/p");
  EXPECT_EQ(text("fragment"), "top");
  // An absent query comes back as a null Id.
  EXPECT_EQ(std::get<rt::Id>(rt::send(url, "query")), nullptr);
  EXPECT_EQ(rt::classNameOf(url), "NSURL");
}

TEST(UrlOrigin, SchemeHostAndEffectivePortMakeTheOrigin) {
  struct Case {
    const char* x;
    const char* y;
    bool same;
  };
  // A missing port counts as 80 for http and 443 for https; scheme and host are compared without
  // case, and a subdomain is a different origin.
  const Case cases[] = {
      {"http://a.example/x", "http://a.example/y?q#f", true},
      {"http://a.example/", "HTTP://A.EXAMPLE:80/", true},
      {"https://a.example/", "https://a.example:443/", true},
      {"http://[::1]:8080/", "http://[::1]:8080/p", true},
      {"http://a.example/", "https://a.example/", false},
      {"http://a.example/", "http://a.example:443/", false},
      {"https://a.example/", "https://a.example:80/", false},
      {"http://a.example:8080/", "http://a.example:8081/", false},
      {"http://a.example/", "http://b.example/", false},
      {"http://a.example/", "http://sub.a.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " " + c.y);
    auto x = net::URL::URLWithString(c.x), y = net::URL::URLWithString(c.y);
    ASSERT_TRUE(x && y);
    // Checked both ways, so the comparison must be symmetric.
    EXPECT_EQ(net::isSameOrigin(*x, *y), c.same);
    EXPECT_EQ(net::isSameOrigin(*y, *x), c.same);
  }
}

TEST(UrlOrigin, OnlyHttpAndHttpsAreLoadable) {
  // Only http and https, in any case; other schemes, the empty string and a scheme written with
  // its ":" are refused.
  for (const char* scheme : {"http", "https", "HTTP", "hTtPs"}) EXPECT_TRUE(net::isLoadableScheme(scheme)) << scheme;
  for (const char* scheme : {"", "file", "ftp", "hynative", "about", "data", "https:"})
    EXPECT_FALSE(net::isLoadableScheme(scheme)) << scheme;
}

}  // namespace
