#include "platform/web/engine.h"

#include <cctype>

namespace web {

ns::Ref<ns::Error> urlError(int64_t code, std::string description, const net::URL* url) {
  auto info = ns::Dictionary::make();
  info->setObject(ns::str(std::move(description)), ns::kLocalizedDescriptionKey);
  if (url) info->setObject(ns::str(url->absoluteString()), "NSErrorFailingURLStringKey");
  return std::make_shared<ns::Error>(kURLErrorDomain, code, info);
}

int64_t Resource::statusCode() const {
  auto http = std::dynamic_pointer_cast<net::HTTPURLResponse>(response);
  return http ? http->statusCode() : 0;
}

bool Resource::isHTTPSuccess() const {
  int64_t status = statusCode();
  return status == 0 || (status >= 200 && status < 300);
}

bool isLoadableScheme(std::string_view scheme) {
  std::string s(scheme);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == "http" || s == "https";
}

}  // namespace web
