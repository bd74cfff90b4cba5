/*
 * Implements HYUtilCoding's class operations on top of shared helpers. Percent escaping goes
 * through the net escaping functions for UTF-8; for other encodings it goes through a per-thread
 * iconv converter, one character at a time. Hexadecimal comes in an upper-case pair
 * (parseByteArrayToHexString, parseHexToByteArray) and a lower-case pair (convertDataToHex,
 * convertHexToData), and the two parsers treat bad digits differently. The DES overloads narrow
 * into the header's templates, which call the private desEncrypt and desDecrypt built on hydes;
 * HMAC-SHA1 comes from nettle.
 */
#include "brivel/coding/HYUtilCoding.h"

#include <iconv.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "brivel/coding/DataBase64.h"
#include "brivel/coding/HYDesCbc.h"
#include "platform/foundation/utf8.h"
#include "brivel/log/HYLogger.h"
#include "platform/net/escape.h"

RT_DEFINE_CLASS_PLAIN(HYUtilCoding)

namespace {

// Characters escaped on top of those that RFC 2396 does not allow in a URL:
// what remains are letters, digits and - _ . ~.
constexpr std::string_view kExtraToEscape = "!*'();:@&=+$,/?%#[]";

// Digit tables indexed by a nibble (0-15): the upper-case one serves percent escapes and
// parseByteArrayToHexString, the lower-case one convertDataToHex and hmacSha1.
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Only ASCII bytes can match, so the lead byte of a multi-byte UTF-8 character is never unreserved
// and always goes to conversion.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}


// One character's bytes in the target encoding, through an open converter;
// nullopt when the character has no form there.
std::optional<std::string> convert(iconv_t cd, std::string_view character) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  // A form that does not fit in these 32 bytes makes iconv fail, so it answers nullopt just like
  // an unconvertible character.
  char out[32];
  // iconv's POSIX signature takes char** for the input even though it only reads through it.
  char* in = const_cast<char*>(character.data());
  size_t inLeft = character.size();
  char* o = out;
  size_t outLeft = sizeof out;
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  // The flush call appends any sequence that returns a stateful target to its initial state, so
  // each character's bytes stand alone.
  if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  return std::string(out, static_cast<size_t>(o - out));
}

// The length comes from the lead byte and is clipped to what remains: 0xC3 gives 2, while a stray
// continuation byte, or 0xE2 as the last byte, gives 1.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

std::string hex(const uint8_t* bytes, size_t n, const char* digits) {
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

// Answers -1 for a non-digit, which convertHexToData uses to stop reading a pair.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 8 key bytes, or nullopt when the key text is too short: reading past a
// short key would take bytes that are not part of it.
std::optional<hydes::Key> desKey(std::string_view key) {
  if (key.size() < 8) return std::nullopt;
  hydes::Key k;
  std::memcpy(k.data(), key.data(), 8);
  return k;
}

// A view of the text's bytes, not a copy; it is valid only while the text's storage is.
std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string HYUtilCoding::encodeToPercentEscapeString(std::string_view text) {
  return net::addPercentEscapes(text, kExtraToEscape);
}

std::optional<std::string> HYUtilCoding::encodeToPercentEscapeString(std::string_view text,
                                                                     HYTextEncoding encoding) {
  // UTF-8 takes the net path and never opens a converter.
  if (encoding == HYTextEncoding::UTF8) return encodeToPercentEscapeString(text);
  const char* name = iconvNameOf(encoding);
  if (!name) return std::nullopt;
  // Converts from UTF-8 to the named encoding, using the thread's shared converter, which
  // threadIconv has already reset.
  iconv_t cd = threadIconv(name, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Each character that is escaped is converted on its own, so that a byte of
  // a multi-byte form that happens to look like a letter is escaped too.
  std::string out;
  std::optional<std::string> result;
  size_t i = 0;
  for (; i < text.size();) {
    // Unreserved ASCII bytes are copied as they are, without conversion.
    if (isUnreserved(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      continue;
    }
    // For example, "é" to ISO-8859-1: n is 2, the converter gives the byte 0xE9, and the output
    // gains "%E9".
    size_t n = utf8SequenceLength(text, i);
    auto bytes = convert(cd, text.substr(i, n));
    // A single character with no form in the target stops the loop with i short of the end, and
    // the check after the loop turns that into nullopt for the whole text.
    if (!bytes) break;
    for (unsigned char b : *bytes) {
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    }
    i += n;
  }
  if (i < text.size()) return std::nullopt;
  return out;
}

std::optional<std::string> HYUtilCoding::decodeFromPercentEscapeString(std::string_view text) {
  std::string s(text);
  // Plus signs become blanks before decoding so that an escaped plus survives: "a+b%2B" decodes to
  // "a b+".
  std::replace(s.begin(), s.end(), '+', ' ');
  return net::removePercentEscapes(s);
}

std::string HYUtilCoding::encodeUseBase64(Bytes bytes) {
  return Base64::base64Encode(bytes.data(), bytes.size(), false);
}

std::string HYUtilCoding::encodeUseBase64(const rt::Ref<ns::Data>& data) {
  // nil data gives the empty text.
  return data ? encodeUseBase64(Bytes(data->bytes())) : std::string();
}

rt::Ref<ns::Data> HYUtilCoding::decodeUseBase64(std::string_view text) {
  return ns::Data::make(
      Base64::base64Decode(text.data(), static_cast<ptrdiff_t>(text.size()), Base64::Padding::Ends));
}

std::string HYUtilCoding::parseByteArrayToHexString(Bytes bytes) {
  return parseByteArrayToHexString(bytes.data(), bytes.size());
}

std::string HYUtilCoding::parseByteArrayToHexString(const uint8_t* bytes, size_t length) {
  // Checked first so that a null pointer is never read.
  if (!bytes || length == 0) return {};
  return hex(bytes, length, kUpperHex);
}

rt::Ref<ns::Data> HYUtilCoding::parseHexToByteArray(std::string_view text) {
  // Characters are UTF-16 code units; any character outside 0-9 and A-F
  // counts as its code minus 87, which reads a-f right and gives meaningless
  // (never failing) values for the rest.
  auto value = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return static_cast<int>(c) - 87;
  };
  // ASCII text is widened byte for byte; other text is converted, so pairs count UTF-16 units, not
  // UTF-8 bytes.
  std::u16string units = ns::utf8::isAscii(text) ? std::u16string(text.begin(), text.end()) : ns::utf8::toUtf16(text);
  std::vector<uint8_t> out;
  out.reserve(units.size() / 2);
  // Pairs are read from the start, and the loop ends before an odd final unit: "aB7" gives one
  // byte, 16*10+11 = 171 (0xAB), and ignores the 7.
  for (size_t i = 0; i + 1 < units.size(); i += 2)
    out.push_back(static_cast<uint8_t>(16 * value(units[i]) + value(units[i + 1])));
  return ns::Data::make(std::move(out));
}

std::string HYUtilCoding::convertDataToHex(Bytes bytes) { return hex(bytes.data(), bytes.size(), kLowerHex); }

std::string HYUtilCoding::convertDataToHex(const rt::Ref<ns::Data>& data) {
  return data ? convertDataToHex(Bytes(data->bytes())) : std::string();
}

rt::Ref<ns::Data> HYUtilCoding::convertHexToData(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2 + 1);
  for (size_t i = 0; i < text.size(); i += 2) {
    // A pair (or the odd final character) read as a base-16 number up to its
    // first non-digit.
    int value = 0;
    // The inner loop covers the pair, or only the last character when the length is odd: "A1F"
    // gives 161 then 15, "1G" gives 1, and "G1" gives 0.
    for (size_t k = i; k < std::min(i + 2, text.size()); ++k) {
      int d = hexDigit(text[k]);
      if (d < 0) break;
      value = value * 16 + d;
    }
    out.push_back(static_cast<uint8_t>(value));
  }
  return ns::Data::make(std::move(out));
}

// A key shorter than 8 bytes is refused before hydes runs; an absent vector becomes 8 zero bytes.
rt::Ref<ns::Data> HYUtilCoding::desEncrypt(std::string_view text, std::string_view key, const std::optional<IV>& iv) {
  auto k = desKey(key);
  if (!k) {
    HYLog("%s #%d\n\t\tDES encrypt fail", "+[HYUtilCoding encryptUseDES:key:iv:encodeBlock:]", __LINE__);
    return nullptr;
  }
  return ns::Data::make(hydes::encrypt(*k, iv.value_or(IV{}), bytesOf(text)));
}

std::optional<std::string> HYUtilCoding::desDecrypt(const ns::Data& cipher, std::string_view key,
                                                    const std::optional<IV>& iv) {
  auto k = desKey(key);
  std::optional<std::vector<uint8_t>> plain;
  // Decryption is tried only with a usable key, so a short key and a failed decryption share one
  // log line and one answer.
  if (k) plain = hydes::decrypt(*k, iv.value_or(IV{}), cipher.bytes());
  if (!plain) {
    HYLog("%s #%d\n\t\tDES decrypt fail", "+[HYUtilCoding decryptUseDES:key:iv:decodeBlock:]", __LINE__);
    return std::nullopt;
  }
  std::string text(plain->begin(), plain->end());
  // Decrypted bytes that are not valid UTF-8 also answer nullopt, without a log line.
  if (!net::isValidUtf8(text)) return std::nullopt;
  return text;
}

// Each shorter overload fills in a default and forwards: first no vector, then upper-case
// hexadecimal of the cipher bytes.
std::optional<std::string> HYUtilCoding::encryptUseDES(std::string_view text, std::string_view key) {
  return encryptUseDES(text, key, std::nullopt);
}

std::optional<std::string> HYUtilCoding::encryptUseDES(std::string_view text, std::string_view key,
                                                       const std::optional<IV>& iv) {
  return encryptUseDES(text, key, iv,
                       [](const ns::Data& cipher) { return parseByteArrayToHexString(Bytes(cipher.bytes())); });
}

std::optional<std::string> HYUtilCoding::decryptUseDES(std::string_view hexText, std::string_view key) {
  return decryptUseDES(hexText, key, std::nullopt);
}

std::optional<std::string> HYUtilCoding::decryptUseDES(std::string_view hexText, std::string_view key,
                                                       const std::optional<IV>& iv) {
  // The input is read by parseHexToByteArray, which accepts upper- and lower-case digits, so the
  // upper-case output of encryptUseDES reads back.
  return decryptUseDES(hexText, key, iv, [](std::string_view h) { return parseHexToByteArray(h); });
}

std::string HYUtilCoding::hmacSha1(std::string_view key, std::string_view text) {
  // A text without a zero byte is kept whole, since find answers npos; "ab" followed by a zero
  // byte and "cd" becomes "ab".
  auto toFirstZero = [](std::string_view s) { return s.substr(0, s.find('\0')); };
  key = toFirstZero(key);
  text = toFirstZero(text);
  hmac_sha1_ctx ctx;
  hmac_sha1_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  hmac_sha1_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  hmac_sha1_digest(&ctx, sizeof digest, digest);
  // The 20 digest bytes become 40 lower-case digits.
  return hex(digest, sizeof digest, kLowerHex);
}

// Keeps one converter per (to, from) pair per thread; a failed open is stored as (iconv_t)-1 too,
// so a missing conversion is not tried again on every call.
iconv_t threadIconv(const char* to, const char* from) {
  struct Converters {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    // At thread exit, closes every converter that opened.
    ~Converters() {
      for (auto& [names, cd] : open)
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  // Being thread_local, the cache needs no lock, and a converter's shift state is never shared
  // between threads.
  thread_local Converters converters;
  auto it = converters.open.find({to, from});
  if (it == converters.open.end()) it = converters.open.emplace(std::pair{to, from}, iconv_open(to, from)).first;
  // Resetting on every fetch lets the caller start from the initial shift state even after an
  // earlier call stopped mid-character.
  if (it->second != reinterpret_cast<iconv_t>(-1)) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
  return it->second;
}

// The switch covers every enumerator; a value cast from any other number falls through to nullptr.
const char* iconvNameOf(HYTextEncoding encoding) {
  switch (encoding) {
    case HYTextEncoding::ASCII: return "ASCII";
    case HYTextEncoding::JapaneseEUC: return "EUC-JP";
    case HYTextEncoding::UTF8: return "UTF-8";
    case HYTextEncoding::ISOLatin1: return "ISO-8859-1";
    case HYTextEncoding::ShiftJIS: return "SHIFT_JIS";
    case HYTextEncoding::ISOLatin2: return "ISO-8859-2";
    case HYTextEncoding::WindowsCP1251: return "CP1251";
    case HYTextEncoding::WindowsCP1252: return "CP1252";
    case HYTextEncoding::GB18030: return "GB18030";
    case HYTextEncoding::Big5: return "BIG5";
    case HYTextEncoding::UTF16BigEndian: return "UTF-16BE";
    case HYTextEncoding::UTF16LittleEndian: return "UTF-16LE";
  }
  return nullptr;
}
