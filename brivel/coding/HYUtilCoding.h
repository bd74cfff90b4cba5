// The container's coding utilities: percent escaping, Base64, hexadecimal
// text, DES-CBC with hexadecimal output and HMAC-SHA1 text. Class operations
// only, no state. Texts are UTF-8; results that may be absent are optional
// (texts) or nil (bytes).
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

// The platform's text encoding identifiers that the percent escaping accepts.
enum class HYTextEncoding : uint64_t {
  ASCII = 1,
  JapaneseEUC = 3,
  UTF8 = 4,
  ISOLatin1 = 5,
  ShiftJIS = 8,
  ISOLatin2 = 9,
  WindowsCP1251 = 11,
  WindowsCP1252 = 12,
  GB18030 = 0x80000632,
  Big5 = 0x80000A03,
  UTF16BigEndian = 0x90000100,
  UTF16LittleEndian = 0x94000100,
};

// The iconv name of an encoding; nullptr for a value outside the list.
const char* iconvNameOf(HYTextEncoding encoding);

// The calling thread's converter from `from` to `to` (iconv names), in its
// initial shift state; (iconv_t)-1 when iconv has no such conversion. It is
// opened on first use and kept for the thread's life: opening one loads a
// conversion module of the C library, which costs far more than converting.
// Not to be held across another call for the same pair on the same thread.
iconv_t threadIconv(const char* to, const char* from);

class HYUtilCoding final : public rt::Object {
  RT_CLASS(HYUtilCoding, rt::Object)
 public:
  using Bytes = std::span<const uint8_t>;
  // An initialisation vector: always exactly 8 bytes.
  using IV = std::array<uint8_t, 8>;

  // Every character except letters, digits and - _ . ~ becomes "%XX" per
  // byte of the text in the encoding (upper-case hexadecimal). The encoding
  // form answers nullopt for an unknown encoding or a text that has no form
  // in it.
  static std::string encodeToPercentEscapeString(std::string_view text);
  static std::optional<std::string> encodeToPercentEscapeString(std::string_view text, HYTextEncoding encoding);
  // "+" becomes a blank, then the escapes are decoded; nullopt when they are
  // malformed or do not give valid UTF-8.
  static std::optional<std::string> decodeFromPercentEscapeString(std::string_view text);

  // Padded Base64 without line breaks.
  static std::string encodeUseBase64(Bytes bytes);
  static std::string encodeUseBase64(const rt::Ref<ns::Data>& data);
  // Lenient decoding: characters outside the alphabet are skipped, the first
  // "=" ends the input, an unpadded final group is dropped. The empty text
  // (the absent one included) gives empty bytes.
  static rt::Ref<ns::Data> decodeUseBase64(std::string_view text);

  // Upper-case hexadecimal; an absent pointer or a zero count gives "".
  static std::string parseByteArrayToHexString(Bytes bytes);
  static std::string parseByteArrayToHexString(const uint8_t* bytes, size_t length);
  // Pairs of characters from the start; "0"-"9" and "A"-"F" read as digits,
  // any other character as its code minus 87 (so "a"-"f" work); an odd final
  // character is ignored.
  static rt::Ref<ns::Data> parseHexToByteArray(std::string_view hex);
  // Lower-case hexadecimal.
  static std::string convertDataToHex(Bytes bytes);
  static std::string convertDataToHex(const rt::Ref<ns::Data>& data);
  // Pairs read as base-16 numbers up to the first non-digit; an odd final
  // character is read alone.
  static rt::Ref<ns::Data> convertHexToData(std::string_view hex);

  // DES-CBC with PKCS#7 padding of the text's UTF-8 bytes, keyed with the
  // first 8 bytes of the key text (a shorter key is refused); the vector is
  // 8 zero bytes when absent. Failures log a line and answer nullopt.
  static std::optional<std::string> encryptUseDES(std::string_view text, std::string_view key);
  static std::optional<std::string> encryptUseDES(std::string_view text, std::string_view key,
                                                  const std::optional<IV>& iv);
  template <class Encode>
  static auto encryptUseDES(std::string_view text, std::string_view key, const std::optional<IV>& iv,
                            Encode&& encodeBlock)
      -> std::optional<std::invoke_result_t<Encode, const ns::Data&>> {
    auto cipher = desEncrypt(text, key, iv);
    if (!cipher) return std::nullopt;
    return std::forward<Encode>(encodeBlock)(*cipher);
  }

  static std::optional<std::string> decryptUseDES(std::string_view hex, std::string_view key);
  static std::optional<std::string> decryptUseDES(std::string_view hex, std::string_view key,
                                                  const std::optional<IV>& iv);
  // The decoder turns the input into cipher bytes (nil: the answer is nullopt).
  template <class Input, class Decode>
  static std::optional<std::string> decryptUseDES(const Input& input, std::string_view key,
                                                  const std::optional<IV>& iv, Decode&& decodeBlock) {
    rt::Ref<ns::Data> cipher = std::forward<Decode>(decodeBlock)(input);
    if (!cipher) return std::nullopt;
    return desDecrypt(*cipher, key, iv);
  }

  // HMAC-SHA1 of the message's UTF-8 bytes keyed with the key's UTF-8 bytes,
  // as 40 lower-case hexadecimal digits. Each is taken up to its first zero
  // byte, as the C strings of the peers that check these digests are.
  static std::string hmacSha1(std::string_view key, std::string_view text);

 private:
  static rt::Ref<ns::Data> desEncrypt(std::string_view text, std::string_view key, const std::optional<IV>& iv);
  static std::optional<std::string> desDecrypt(const ns::Data& cipher, std::string_view key,
                                               const std::optional<IV>& iv);
};
