// Class operations on platform URLs: the query as a map, one parameter, one
// parameter removed, and three tests (image, App Store scheme, App Store host).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brivel/coding/HYUtilCoding.h"
#include "platform/foundation/value.h"
#include "platform/net/url.h"

class HYUtilURL : public rt::Object {
  RT_CLASS(HYUtilURL, rt::Object)
 public:
  // The App Store web host that isItunesUrl looks for.
  static constexpr std::string_view kItunesHost = "itunes.apple.com";

  // dictionaryFromQuery of the URL's raw query, read as UTF-8.
  static rt::Ref<ns::Dictionary> getQuery(const rt::Ref<net::URL>& url);
  // The lenient reader: pieces between runs of "&" and ";" (leading blanks
  // and line breaks skipped) that hold exactly one "=" give key and value,
  // percent-decoded in the encoding; a later key replaces an earlier one, and
  // a piece whose key or value does not decode is dropped. Never nil.
  static rt::Ref<ns::Dictionary> dictionaryFromQuery(std::optional<std::string_view> query, HYTextEncoding encoding);
  static std::optional<std::string> getValueForKey(std::optional<std::string_view> key, const rt::Ref<net::URL>& url);
  // The URL without the parameter: the rest of its query is written back
  // escaped, the fragment kept after it. The URL itself for an absent or
  // empty key.
  static rt::Ref<net::URL> removeParamWithKey(std::optional<std::string_view> key, const rt::Ref<net::URL>& url);

  // The last path component's extension is gif, jpeg, jpg or png (any case).
  static bool isImageUrl(const rt::Ref<net::URL>& url);
  // The scheme is exactly itms, itms-apps or itmss.
  static bool isItmsUrl(const rt::Ref<net::URL>& url);
  // The host holds kItunesHost; logs the host.
  static bool isItunesUrl(const rt::Ref<net::URL>& url);
};
