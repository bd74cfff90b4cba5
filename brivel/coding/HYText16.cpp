/*
 * Converts between UTF-8 and UTF-16 with ICU and tests for pure ASCII, so that callers can skip
 * converting when every byte is below 0x80.
 */
#include "brivel/coding/HYText16.h"

#include <unicode/unistr.h>

namespace hytext {

bool isAscii(std::string_view utf8) {
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::u16string toUtf16(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(u.getBuffer(), static_cast<size_t>(u.length()));
}

std::string toUtf8(std::u16string_view utf16) {
  // The read-only aliasing constructor wraps the caller's units without copying them; they only
  // need to live until toUTF8String returns.
  icu::UnicodeString u(false, utf16.data(), static_cast<int32_t>(utf16.size()));
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace hytext
