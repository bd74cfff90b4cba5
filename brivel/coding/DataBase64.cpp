/*
 * Converts between bytes and Base64 text in the standard alphabet. A table built at compile time
 * maps each byte to its 6-bit value, or to -1 for bytes outside the alphabet. Decoding shifts
 * values into an accumulator and emits three bytes for every four values; the padding rule decides
 * what a final partial group gives. Encoding reads three bytes at a time and pads the last group
 * with "=".
 */
#include "brivel/coding/DataBase64.h"

#include <array>
#include <cstring>

namespace Base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for characters outside the alphabet ("=" included).
constexpr std::array<int8_t, 256> makeValues() {
  std::array<int8_t, 256> t{};
  // Every byte starts as -1, so only the 64 alphabet characters end up with a value.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kValues = makeValues();

}  // namespace

std::vector<uint8_t> base64Decode(const char* chars, ptrdiff_t count, Padding padding) {
  if (!chars) return {};
  size_t n = count < 0 ? std::strlen(chars) : static_cast<size_t>(count);
  std::vector<uint8_t> out;
  // Four characters give at most three bytes; the extra two bytes cover a final partial group.
  out.reserve(n / 4 * 3 + 2);
  uint32_t acc = 0;
  int pending = 0;
  bool padded = false;
  for (size_t i = 0; i < n; ++i) {
    int v = kValues[static_cast<unsigned char>(chars[i])];
    if (v < 0) {
      if (chars[i] == '=' && padding == Padding::Ends) {
        padded = true;
        break;
      }
      continue;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++pending == 4) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      pending = 0;
    }
  }
  // A final group of two or three values gives its bytes unless it must
  // end with "=" and does not; a single value holds fewer than 8 bits.
  if (padding == Padding::Skipped || padded) {
    // Two values hold 12 bits, and the top 8 form the byte. For example, "QQ" gives (16 << 6) | 16
    // = 1040, and 1040 >> 4 = 65.
    if (pending == 2) out.push_back(static_cast<uint8_t>(acc >> 4));
    if (pending == 3) {
      // Three values hold 18 bits: bits 17 to 10 and bits 9 to 2 are the two bytes, and the low 2
      // bits are dropped.
      out.push_back(static_cast<uint8_t>(acc >> 10));
      out.push_back(static_cast<uint8_t>(acc >> 2));
    }
  }
  return out;
}

std::string base64Encode(const uint8_t* bytes, size_t count, bool lineBreaks) {
  if (!bytes || count == 0) return {};
  // Each started group of three bytes gives four characters, so 4 bytes give (4 + 2) / 3 * 4 = 8.
  const size_t chars = (count + 2) / 3 * 4;
  std::string out;
  out.reserve(chars + (lineBreaks ? chars / 64 * 2 : 0));
  size_t i = 0;
  size_t lineChars = 0;
  while (i < count) {
    // The break is written before a group rather than after one, so no break ever follows the
    // final characters.
    if (lineBreaks && lineChars == 64) {
      out += "\r\n";
      lineChars = 0;
    }
    uint32_t b0 = bytes[i];
    uint32_t b1 = i + 1 < count ? bytes[i + 1] : 0;
    uint32_t b2 = i + 2 < count ? bytes[i + 2] : 0;
    uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < count ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < count ? kAlphabet[group & 63] : '=';
    i += 3;
    lineChars += 4;
  }
  return out;
}

rt::Ref<ns::Data> dataFromBase64String(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return ns::Data::make({});
  return ns::Data::make(base64Decode(text.data(), static_cast<ptrdiff_t>(text.size())));
}

std::string base64EncodedString(std::span<const uint8_t> bytes) {
  return base64Encode(bytes.data(), bytes.size(), true);
}

std::string base64EncodedString(const ns::Data& data) { return base64EncodedString(std::span<const uint8_t>(data.bytes())); }

}  // namespace Base64
