// Helpers shared by the coding and string operations: texts are held as UTF-8
// while positions and lengths count UTF-16 code units, as the platform's text
// type does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hytext {

bool isAscii(std::string_view utf8);
// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);
}  // namespace hytext
