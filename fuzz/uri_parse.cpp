// The container's URI classes on outside text: HYURI parse: and
// HYURIComponents componentsWithString: with every component, rebuilding and
// path segments; the component setters' escaping; the strict and lenient
// query readers; HYUtilURL's query reading and parameter removal. The first
// input line also serves as a query key and as a component value.
#include "brivel/log/HYLogger.h"
#include "brivel/uri/HYURI.h"
#include "brivel/uri/HYURIComponents.h"
#include "brivel/uri/HYURIQuery.h"
#include "brivel/uri/HYUtilURI.h"
#include "brivel/uri/HYUtilURL.h"
#include "fuzz/fuzz_check.h"
#include "platform/net/escape.h"

namespace {

void exerciseComponents(const rt::Ref<HYURIComponents>& components) {
  (void)components->user();
  (void)components->password();
  (void)components->host();
  (void)components->path();
  (void)components->query();
  (void)components->fragment();
  (void)components->description();
  std::optional<std::string> built = components->buildString();
  rt::Ref<net::URL> url = components->URL();
  if (url) FUZZ_CHECK(built && url->relativeString() == *built, "the URL is made of the built text");
  (void)components->createPathSegments();
  (void)components->getPathSegments();
  auto copy = components->copyWithZone();
  FUZZ_CHECK(copy && copy->isEqual(components.get()) && copy->hash() == components->hash(),
             "a copy equals the original and hashes alike");
}

// The setters of decoded components escape what the getters decode.
void checkSetters(std::string_view value) {
  if (!net::isValidUtf8(value)) return;
  auto c = std::make_shared<HYURIComponents>();
  c->setUser(value);
  c->setPassword(value);
  c->setQuery(value);
  c->setFragment(value);
  c->setHost(value);
  c->setPath(value);
  FUZZ_CHECK(c->user() == value, "user round trip");
  FUZZ_CHECK(c->password() == value, "password round trip");
  FUZZ_CHECK(c->query() == value, "query round trip");
  FUZZ_CHECK(c->fragment() == value, "fragment round trip");
  if (!value.empty()) {
    FUZZ_CHECK(c->host() == value, "host round trip");
    std::string expected = value.front() == '/' ? std::string(value) : "/" + std::string(value);
    FUZZ_CHECK(c->path() == expected, "path round trip");
  }
  exerciseComponents(c);
}

void exerciseQuery(std::string_view text) {
  for (uint64_t options : {uint64_t{0}, HYURIQuery::kPlusAsSpace}) {
    auto query = HYURIQuery::initWithPercentEncodedString(text);
    size_t pairs = 0;
    query->enumerateParametersWithOptions(options, [&](const auto&, const auto&, bool&) { ++pairs; });
    FUZZ_CHECK(pairs >= 1, "every query text gives at least one pair");
    rt::Ref<ns::Dictionary> map = query->parametersWithOptions(options);
    if (map && map->count() > 0) {
      // Encoding what the strict reader read and reading it again gives the
      // same map.
      std::optional<std::string> encoded = HYURIQuery::encodeParameters(map);
      FUZZ_CHECK(encoded, "a map encodes");
      rt::Ref<ns::Dictionary> again = HYURIQuery::decodeString(*encoded, 0);
      FUZZ_CHECK(again && again->isEqual(map.get()), "encoded parameters read back to the same map");
    }
  }
  for (HYTextEncoding encoding : {HYTextEncoding::UTF8, HYTextEncoding::ISOLatin1, HYTextEncoding::GB18030,
                                  HYTextEncoding::ShiftJIS, HYTextEncoding::UTF16LittleEndian}) {
    FUZZ_CHECK(HYUtilURL::dictionaryFromQuery(text, encoding), "the lenient reader always answers a map");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  size_t newline = input.find('\n');
  std::string_view first = input.substr(0, newline);
  std::string_view rest = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  for (std::string_view text : {input, rest}) {
    if (auto uri = HYURI::parse(text)) {
      FUZZ_CHECK(uri->isRelative() != uri->isAbsolute(), "a URI is relative or absolute");
      (void)uri->getPathSegments();
      (void)uri->query();
      (void)uri->getQueries();
      exerciseComponents(uri->components());
    }
    if (auto components = HYURIComponents::componentsWithString(text)) {
      // The components are the URL's raw texts.
      rt::Ref<net::URL> url = net::URL::URLWithString(text);
      FUZZ_CHECK(url, "components come only from a URL text");
      FUZZ_CHECK(components->scheme() == url->scheme() && components->percentEncodedUser() == url->user() &&
                     components->percentEncodedPassword() == url->password() &&
                     components->percentEncodedQuery() == url->query() &&
                     components->percentEncodedFragment() == url->fragment(),
                 "the components keep the URL's raw texts");
      exerciseComponents(components);
    }
  }
  // Two readings of RFC 3986's dot-segment removal.
  FUZZ_CHECK(HYUtilURI::removeDotSegments(input) == net::URL::removeDotSegments(input),
             "dot segments are removed alike");
  checkSetters(first);
  exerciseQuery(input);

  if (auto url = net::URL::URLWithString(rest)) {
    (void)HYUtilURL::getQuery(url);
    (void)HYUtilURL::getValueForKey(first, url);
    (void)HYUtilURL::removeParamWithKey(first, url);
    (void)HYUtilURL::isImageUrl(url);
    (void)HYUtilURL::isItmsUrl(url);
    (void)HYUtilURL::isItunesUrl(url);
    (void)HYURIQuery::parametersFromURL(url);
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // isItunesUrl logs every host; the lines are of no use here.
  HYLogger::setOutputForTesting([](std::string_view) {});
  return 0;
}
