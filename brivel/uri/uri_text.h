// Escaping and decoding of URI component texts, shared by the URI classes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/url.h"

namespace hyuri {

// The platform's escaper leaves "%" and "#" alone; a decoded component may hold
// either as a literal character, so every set below names both.
inline constexpr std::string_view kEscapeUser = ":@/?#%";
inline constexpr std::string_view kEscapePassword = "@:/?#%";
inline constexpr std::string_view kEscapeHost = "@:/?#%";
inline constexpr std::string_view kEscapeIPv6Host = "@/?#%";
inline constexpr std::string_view kEscapePath = ":;?#%";
inline constexpr std::string_view kEscapeQuery = "#%";
inline constexpr std::string_view kEscapeFragment = "#%";
inline constexpr std::string_view kEscapeQueryKey = "+=&#%";
inline constexpr std::string_view kEscapeQueryValue = "+&#%";

// UTF-8 bytes outside RFC 2396's URL characters, and the characters of
// `extra`, as "%XX" with upper-case digits.
std::string escape(std::string_view text, std::string_view extra);

// "%XX" escapes decoded and the bytes read as UTF-8; nullopt for a malformed
// escape or bytes that are not valid UTF-8.
std::optional<std::string> decode(std::string_view text);

// The URL's absolute form; the URL itself should that form not parse.
rt::Ref<net::URL> absoluteOf(const rt::Ref<net::URL>& url);

// True when every byte of the text is 7-bit ASCII.
bool isAscii(std::string_view text);

}  // namespace hyuri
