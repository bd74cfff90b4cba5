// The platform URL type on outside text: the whole input as a URL, then the
// rest of the input relative to a base made from its first line; every
// component, every component range, resolution; and the percent escaping of
// the input.
#include "fuzz/fuzz_check.h"
#include "platform/net/escape.h"
#include "platform/net/url.h"

namespace {

using C = net::URL::Component;

// The range of each component that has a getter is the getter's text in the
// URL's own text.
void checkRanges(const net::URL& url) {
  const std::string& text = url.relativeString();
  const std::pair<C, std::optional<std::string>> parts[] = {
      {C::Scheme, url.scheme()},
      {C::NetLocation, url.netLocation()},
      {C::Path, url.path()},
      {C::ResourceSpecifier, url.resourceSpecifier()},
      {C::User, url.user()},
      {C::Password, url.password()},
      {C::Host, url.host()},
      {C::Port, url.portString()},
      {C::ParameterString, url.parameterString()},
      {C::Query, url.query()},
      {C::Fragment, url.fragment()},
  };
  for (const auto& [component, value] : parts) {
    std::optional<rt::Range> range = url.rangeOfComponent(component);
    FUZZ_CHECK(range.has_value() == value.has_value(), "a component has a range exactly when it is present");
    if (!range) continue;
    FUZZ_CHECK(range->location <= text.size() && range->length <= text.size() - range->location,
               "a component range lies inside the text");
    FUZZ_CHECK(text.compare(range->location, range->length, *value) == 0,
               "a component range covers the component's text");
  }
  if (auto range = url.rangeOfComponent(C::UserInfo)) {
    FUZZ_CHECK(range->location <= text.size() && range->length <= text.size() - range->location,
               "the user-info range lies inside the text");
  }
}

// The parts that RFC 3986 (appendix B) fixes without any choice: the fragment
// follows the first "#", the query the first "?" before it, and a scheme is a
// letter, then letters, digits, "+", "-" or ".", then ":".
void checkAgainstRfc(const net::URL& url) {
  std::string_view text = url.relativeString();
  size_t hash = text.find('#');
  std::optional<std::string> fragment;
  if (hash != std::string_view::npos) fragment = std::string(text.substr(hash + 1));
  FUZZ_CHECK(url.fragment() == fragment, "the fragment follows the first #");
  std::string_view beforeFragment = text.substr(0, hash);
  size_t question = beforeFragment.find('?');
  std::optional<std::string> query;
  if (question != std::string_view::npos) query = std::string(beforeFragment.substr(question + 1));
  FUZZ_CHECK(url.query() == query, "the query runs from the first ? to the fragment");
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isSchemeChar = [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; };
  size_t i = 0;
  if (!beforeFragment.empty() && isAlpha(beforeFragment[0])) {
    i = 1;
    while (i < beforeFragment.size() && isSchemeChar(beforeFragment[i])) ++i;
  }
  std::optional<std::string> scheme;
  if (i > 0 && i < beforeFragment.size() && beforeFragment[i] == ':') scheme = std::string(beforeFragment.substr(0, i));
  FUZZ_CHECK(url.scheme() == scheme, "the scheme is the leading letters before the first :");
}

void exercise(const net::URL& url) {
  checkAgainstRfc(url);
  checkRanges(url);
  (void)url.port();
  (void)url.lastPathComponent();
  (void)url.pathExtension();
  (void)url.isFileURL();
  (void)url.description();
  (void)url.hash();
  FUZZ_CHECK(url.isEqual(&url), "a URL equals itself");
  const std::string& absolute = url.absoluteString();
  if (!url.baseURL()) FUZZ_CHECK(absolute == url.relativeString(), "without a base the absolute text is the text");
  if (auto resolved = url.absoluteURL()) {
    FUZZ_CHECK(resolved->absoluteString() == absolute, "the absolute URL keeps the absolute text");
    checkRanges(*resolved);
    (void)resolved->lastPathComponent();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);

  rt::Ref<net::URL> whole = net::URL::URLWithString(input);
  FUZZ_CHECK(static_cast<bool>(whole) == net::URL::isValidURLText(input),
             "a URL is made exactly from a valid URL text");
  if (whole) exercise(*whole);

  size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    rt::Ref<net::URL> base = net::URL::URLWithString(input.substr(0, newline));
    if (base) {
      if (auto relative = net::URL::URLWithString(input.substr(newline + 1), base)) exercise(*relative);
    }
  }
  (void)net::URL::removeDotSegments(input);

  // Escaping: "%" escaped too, so that decoding gives the text back.
  std::string escaped = net::addPercentEscapes(input, "%");
  for (char c : escaped) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "escaped text is ASCII");
  std::optional<std::string> unescaped = net::removePercentEscapes(escaped);
  if (net::isValidUtf8(input)) {
    FUZZ_CHECK(unescaped && *unescaped == input, "escaping and decoding give the text back");
  } else {
    FUZZ_CHECK(!unescaped, "decoding refuses bytes that are not UTF-8");
  }
  (void)net::addPercentEscapes(input);
  if (std::optional<std::string> decoded = net::removePercentEscapes(input)) {
    FUZZ_CHECK(net::isValidUtf8(*decoded), "decoded text is UTF-8");
  }
  return 0;
}
