#include "platform/net/escape.h"

#include <array>
#include <cstdint>

#include "platform/foundation/utf8.h"

namespace net {

namespace {

// RFC 2396 section 2: alphanumerics, the marks and the reserved characters are
// legal in a URL; "%" and "#" are left alone as well, because text handed to
// the escaper may already carry escapes and a fragment.
constexpr std::array<bool, 256> makeLegalTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (char c : std::string_view("-_.!~*'()")) t[static_cast<unsigned char>(c)] = true;
  for (char c : std::string_view(";/?:@&=+$,")) t[static_cast<unsigned char>(c)] = true;
  t['%'] = true;
  t['#'] = true;
  return t;
}

constexpr std::array<bool, 256> kLegal = makeLegalTable();
constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the UTF-8 sequence starting at `i` (1 for a stray or invalid byte,
// so that callers always make progress).
size_t sequenceLength(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// True when the character (one UTF-8 sequence) occurs in `set`.
bool setContains(std::string_view set, std::string_view character) {
  for (size_t i = 0; i < set.size();) {
    size_t n = sequenceLength(set, i);
    if (set.substr(i, n) == character) return true;
    i += n;
  }
  return false;
}

void appendEscaped(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

}  // namespace

std::string addPercentEscapes(std::string_view utf8, std::string_view extraToEscape,
                              std::string_view leaveUnescaped) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t n = sequenceLength(utf8, i);
    std::string_view character = utf8.substr(i, n);
    i += n;
    bool escape = n > 1 || !kLegal[static_cast<unsigned char>(character[0])] ||
                  setContains(extraToEscape, character);
    if (escape && !leaveUnescaped.empty() && setContains(leaveUnescaped, character))
      escape = false;
    if (escape)
      appendEscaped(out, character);
    else
      out += character;
  }
  return out;
}

std::optional<std::string> removePercentEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

bool isValidUtf8(std::string_view bytes) { return ns::utf8::isValid(bytes); }

}  // namespace net
