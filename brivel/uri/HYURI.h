// The container's URI value: one HYURIComponents plus parsing from a text,
// the relative and absolute tests, path segments and query parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brivel/uri/HYURIComponents.h"
#include "brivel/uri/HYURIQuery.h"

class HYURI : public rt::Object {
  RT_CLASS(HYURI, rt::Object)
 public:
  explicit HYURI(rt::Ref<HYURIComponents> components) : m_uriComponents(std::move(components)) {}

  // Raises NSInvalidArgumentException for a scheme with a character outside
  // letters, digits, "-" and "."; nil for a nil URL.
  static rt::Ref<HYURI> initWithURL(const rt::Ref<net::URL>& url, bool resolvingAgainstBaseURL);
  // nil for a text that is not a valid URL reference or whose scheme does not
  // pass the check; never raises.
  static rt::Ref<HYURI> initWithString(std::string_view text);
  static rt::Ref<HYURI> parse(std::string_view text);

  const rt::Ref<HYURIComponents>& components() const { return m_uriComponents; }
  rt::Ref<net::URL> URL() const;
  rt::Ref<HYURIQuery> query() const;
  // The query parameters with "+" read as a blank; nil when there is no
  // query, a name without "=", a repeated name or an undecodable escape.
  rt::Ref<ns::Dictionary> getQueries() const;
  bool isRelative() const { return !m_uriComponents->scheme(); }
  bool isAbsolute() const { return !isRelative(); }
  const std::vector<std::string>& getPathSegments() const { return m_uriComponents->getPathSegments(); }

 private:
  const rt::Ref<HYURIComponents> m_uriComponents;
};
