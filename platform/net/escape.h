// Percent escaping of URL text by the RFC 2396 character classes, as the
// platform's URL layer does it: UTF-8 bytes outside the characters that
// RFC 2396 allows in a URL are written as "%" and two upper-case hexadecimal
// digits; each caller names an extra set of characters to escape as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// Escapes every byte that is not a legal URL character, plus every character
// in `extraToEscape`, except those in `leaveUnescaped`.
std::string addPercentEscapes(std::string_view utf8, std::string_view extraToEscape = "",
                              std::string_view leaveUnescaped = "");

// Decodes every "%XX" sequence; answers nullopt when a "%" is not followed by
// two hexadecimal digits or the decoded bytes are not valid UTF-8.
std::optional<std::string> removePercentEscapes(std::string_view text);

// True when the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace net
