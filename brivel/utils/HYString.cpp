/*
 * Finds a character by scanning the text's UTF-16 units from the end.
 */
#include "brivel/utils/HYString.h"

#include <limits>

RT_DEFINE_CLASS_PLAIN(HYString)

int32_t HYString::lastIndexOfChar(char c, const rt::Ref<ns::String>& str) {
  if (!str) return -1;
  // Through unsigned char, a byte such as 0xE9 becomes U+00E9, not a negative value.
  const char16_t wanted = static_cast<unsigned char>(c);
  std::u16string units = str->utf16();
  for (size_t i = units.size(); i-- > 0;) {
    if (units[i] == wanted)
      return i > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(i);
  }
  return -1;
}
