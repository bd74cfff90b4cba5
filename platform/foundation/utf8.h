// UTF-8 and UTF-16 conversions shared by the text types. Texts are held as
// UTF-8 while the platform counts positions in UTF-16 code units; invalid
// input is never an error here: each bad byte or lone surrogate becomes
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace ns::utf8 {

// Decodes the code point that starts at s[i] and advances i past it; an
// invalid or truncated sequence gives U+FFFD and advances one byte.
char32_t decode(std::string_view s, size_t& i);
// Appends a code point; surrogates and values above U+10FFFF become U+FFFD.
void append(std::string& out, char32_t cp);
bool isAscii(std::string_view s);
// True when the bytes are valid UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool isValid(std::string_view bytes);
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

}  // namespace ns::utf8
