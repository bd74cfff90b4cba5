/*
 * Builds an error of the URL domain from a code, a description and, when given, the URL's absolute
 * text.
 */
#include "platform/net/url_error.h"

namespace net {

Ref<ns::Error> urlError(int64_t code, std::string description, const URL* url) {
  auto info = ns::Dictionary::make();
  info->setObject(ns::str(std::move(description)), ns::kLocalizedDescriptionKey);
  // Without a URL, the info holds only the description.
  if (url) info->setObject(ns::str(url->absoluteString()), kURLErrorFailingURLStringKey);
  return std::make_shared<ns::Error>(kURLErrorDomain, code, info);
}

}  // namespace net
