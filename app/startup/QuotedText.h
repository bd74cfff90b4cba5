// Outside text quoted in an error or warning line: clipped, control
// characters shown as blanks, so that a line of the input (an event, a
// settings file's key) cannot flood or steer the terminal.
#pragma once

#include <string>
#include <string_view>

namespace startup_text {

inline std::string quoted(std::string_view text) {
  constexpr size_t kMax = 80;
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
  }
  if (text.size() > kMax) out += "...";
  return out + "\"";
}

}  // namespace startup_text
