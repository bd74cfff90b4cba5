#include "brivel/uri/uri_text.h"

#include <cstdint>
#include <cstring>

#include "platform/net/escape.h"

namespace hyuri {

std::string escape(std::string_view text, std::string_view extra) {
  return net::addPercentEscapes(text, extra);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  // Parsed components are ASCII and carry few escapes: copy the runs between
  // escapes whole, and check UTF-8 only when a byte above 0x7F turned up.
  size_t pct = text.find('%');
  if (pct == std::string_view::npos) {
    if (isAscii(text) || net::isValidUtf8(text)) return std::string(text);
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size());
  bool high = false;
  size_t from = 0;
  for (; pct != std::string_view::npos; pct = text.find('%', from)) {
    out.append(text.data() + from, pct - from);
    if (pct + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[pct + 1]);
    const int lo = hexValue(text[pct + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char byte = static_cast<char>(hi * 16 + lo);
    high |= static_cast<unsigned char>(byte) >= 0x80;
    out += byte;
    from = pct + 3;
  }
  out.append(text.data() + from, text.size() - from);
  if ((high || !isAscii(text)) && !net::isValidUtf8(out)) return std::nullopt;
  return out;
}

rt::Ref<net::URL> absoluteOf(const rt::Ref<net::URL>& url) {
  if (!url || !url->baseURL()) return url;
  auto absolute = url->absoluteURL();
  return absolute ? absolute : url;
}

bool isAscii(std::string_view text) {
  // Eight bytes at a time: any high bit set means a non-ASCII byte.
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

}  // namespace hyuri
