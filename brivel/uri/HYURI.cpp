/*
 * Builds a HYURI from a URL or a text through HYURIComponents, answering nil whenever the
 * components cannot be made, and reads the URL and query back from the components it holds.
 */
#include "brivel/uri/HYURI.h"

#include "platform/net/url.h"

RT_DEFINE_CLASS_PLAIN(HYURI)

rt::Ref<HYURI> HYURI::initWithURL(const rt::Ref<net::URL>& url, bool resolvingAgainstBaseURL) {
  auto components = HYURIComponents::componentsWithURL(url, resolvingAgainstBaseURL);
  if (!components) return nullptr;
  return std::make_shared<HYURI>(std::move(components));
}

rt::Ref<HYURI> HYURI::initWithString(std::string_view text) {
  auto components = HYURIComponents::componentsWithString(text);
  if (!components) return nullptr;
  return std::make_shared<HYURI>(std::move(components));
}

rt::Ref<HYURI> HYURI::parse(std::string_view text) { return initWithString(text); }

rt::Ref<net::URL> HYURI::URL() const { return m_uriComponents->URL(); }

// The URL is rebuilt from the components on each call; when they cannot form one, the query text
// is absent and getQueries answers nil.
rt::Ref<HYURIQuery> HYURI::query() const { return HYURIQuery::queryWithURL(URL()); }

rt::Ref<ns::Dictionary> HYURI::getQueries() const { return HYURIQuery::parametersFromURL(URL()); }
