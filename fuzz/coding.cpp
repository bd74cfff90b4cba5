// The container's decoders on outside bytes: Base64 (lenient and plain),
// hexadecimal text, gzip and zlib streams, DES-CBC with a fixed key, percent
// decoding, and the text operations that take outside text. Where an encoder
// pairs with a decoder, the input also goes through the round trip.
//
// The input's first line is the receiver of the text operations and the
// rest their argument; the decoders read the whole input.
#include <cstring>

#include "brivel/coding/DataBase64.h"
#include "brivel/coding/HYDesCbc.h"
#include "brivel/coding/HYStringAdditions.h"
#include "brivel/coding/HYStringExtension.h"
#include "platform/foundation/utf8.h"
#include "brivel/coding/HYUtilCoding.h"
#include "brivel/coding/HYUtilGzip.h"
#include "brivel/log/HYLogger.h"
#include "fuzz/fuzz_check.h"
#include "platform/net/escape.h"

namespace {

// The memcpy in des copies key.size() bytes out of this text, so it must hold at least that many
// bytes.
constexpr std::string_view kKey = "fuzz-key";  // 8 bytes
// The same IV goes into both encryptUseDES and decryptUseDES, so the round trip in des can read
// back what it wrote.
constexpr HYUtilCoding::IV kIV = {1, 2, 3, 4, 5, 6, 7, 8};

// A null result compares unequal rather than being dereferenced, so a decoder that fails on valid
// input trips the check.
bool sameBytes(const rt::Ref<ns::Data>& data, std::span<const uint8_t> bytes) {
  return data && data->length() == bytes.size() && std::equal(bytes.begin(), bytes.end(), data->bytes().begin());
}

// The decoders first run on the raw text with their results ignored, where only a crash counts;
// the round trips below start from the raw bytes, so every byte value is encoded.
void base64(std::string_view text, std::span<const uint8_t> bytes) {
  (void)HYUtilCoding::decodeUseBase64(text);
  (void)Base64::dataFromBase64String(text);
  (void)Base64::base64Decode(text.data(), static_cast<ptrdiff_t>(text.size()));
  std::string terminated(text);  // up to the first zero byte
  (void)Base64::base64Decode(terminated.c_str(), -1);

  FUZZ_CHECK(sameBytes(HYUtilCoding::decodeUseBase64(HYUtilCoding::encodeUseBase64(bytes)), bytes),
             "Base64 without line breaks decodes back");
  // The check below needs the decoder to skip the line breaks this wrapped text holds.
  std::string wrapped = Base64::base64Encode(bytes.data(), bytes.size(), true);
  std::vector<uint8_t> unwrapped = Base64::base64Decode(wrapped.data(), static_cast<ptrdiff_t>(wrapped.size()));
  // The four-iterator std::equal also compares lengths, so a short or empty decode of non-empty
  // bytes fails.
  FUZZ_CHECK(std::equal(unwrapped.begin(), unwrapped.end(), bytes.begin(), bytes.end()),
             "Base64 with line breaks decodes back");
}

void hex(std::string_view text, std::span<const uint8_t> bytes) {
  rt::Ref<ns::Data> parsed = HYUtilCoding::parseHexToByteArray(text);
  // The count is in UTF-16 units, halved and rounded down: "abc" is 3 units and gives 1 byte,
  // dropping the odd last character. The check also needs a result for text that is not
  // hexadecimal at all.
  FUZZ_CHECK(parsed && parsed->length() == ns::utf8::toUtf16(text).size() / 2, "one byte per pair of characters");
  FUZZ_CHECK(HYUtilCoding::convertHexToData(text), "hexadecimal text always gives bytes");
  FUZZ_CHECK(sameBytes(HYUtilCoding::parseHexToByteArray(HYUtilCoding::parseByteArrayToHexString(bytes)), bytes),
             "upper-case hexadecimal reads back");
  FUZZ_CHECK(sameBytes(HYUtilCoding::convertHexToData(HYUtilCoding::convertDataToHex(bytes)), bytes),
             "lower-case hexadecimal reads back");
}

// The buffer is a copy of the input, so the decoders never read libFuzzer's memory through the
// data object.
void gzip(std::span<const uint8_t> bytes) {
  auto data = ns::Data::make(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  (void)HYUtilGzip::uncompressZippedData(data);
  // Empty input stops here because the compression check is asserted only for non-empty bytes.
  if (bytes.empty()) return;
  rt::Ref<ns::Data> zipped = HYUtilGzip::gzipData(data);
  FUZZ_CHECK(zipped, "non-empty bytes compress");
  FUZZ_CHECK(sameBytes(HYUtilGzip::uncompressZippedData(zipped), bytes), "compressed bytes decompress back");
}

void des(std::string_view text, std::span<const uint8_t> bytes) {
  (void)HYUtilCoding::decryptUseDES(text, kKey);
  (void)HYUtilCoding::decryptUseDES(text, kKey, kIV);
  hydes::Key key;
  std::memcpy(key.data(), kKey.data(), key.size());
  (void)hydes::decrypt(key, kIV, bytes);
  // The encipher round trip is asserted only for valid UTF-8, since it compares the deciphered
  // text with the input text.
  if (!net::isValidUtf8(text)) return;
  std::optional<std::string> cipher = HYUtilCoding::encryptUseDES(text, kKey, kIV);
  FUZZ_CHECK(cipher, "UTF-8 text enciphers");
  FUZZ_CHECK(HYUtilCoding::decryptUseDES(*cipher, kKey, kIV) == text, "enciphered text deciphers back");
}

// Letters, digits and - _ . ~ as they are; every other byte as "%XX".
std::string expectedEscapes(std::string_view text) {
  // Each byte becomes two upper-case hex digits, high nibble first. A space (0x20) gives "%20",
  // and "é" (C3 A9 in UTF-8) gives "%C3%A9", one escape per byte.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}

void percent(std::string_view text) {
  (void)HYUtilCoding::decodeFromPercentEscapeString(text);
  (void)HYExtension::URLDecoding(text);
  // These encodings only have to run without crashing; only the UTF-8 output is checked, below.
  for (HYTextEncoding encoding : {HYTextEncoding::UTF8, HYTextEncoding::ISOLatin1, HYTextEncoding::GB18030,
                                  HYTextEncoding::ShiftJIS, HYTextEncoding::UTF16LittleEndian}) {
    (void)HYUtilCoding::encodeToPercentEscapeString(text, encoding);
  }
  // The exact escape and decode checks need valid UTF-8, because expectedEscapes works byte by
  // byte on that text.
  if (!net::isValidUtf8(text)) return;
  std::string encoded = HYUtilCoding::encodeToPercentEscapeString(text);
  FUZZ_CHECK(encoded == expectedEscapes(text), "percent escaping keeps only the unreserved characters");
  FUZZ_CHECK(HYExtension::URLEncoding(text) == encoded, "URL encoding escapes as percent escaping does");
  FUZZ_CHECK(HYUtilCoding::decodeFromPercentEscapeString(encoded) == text, "percent escapes decode back");
  FUZZ_CHECK(HYExtension::URLDecoding(HYExtension::URLEncoding(text)) == text, "URL encoding decodes back");
}

void textOperations(std::string_view self, std::string_view arg) {
  using namespace HYStringAdditions;
  (void)startsWithChar(self, arg.empty() ? 'a' : arg[0]);
  (void)startsWith(self, arg);
  (void)endsWith(self, arg);
  (void)trim(self, arg);
  (void)lastIndexOfStringWithChar(self, arg.empty() ? '/' : arg[0]);
  (void)replaceAll(self, arg, "x");

  // indexOf and lastIndexOf count in UTF-16 units, so their results are bounded by this length and
  // not by the byte size.
  const uint64_t length = ns::utf8::toUtf16(self).size();
  const bool utf8 = net::isValidUtf8(self) && net::isValidUtf8(arg);
  // -1 means no match; any other result must be a valid start for substring.
  for (int32_t found : {indexOf(self, arg), lastIndexOf(self, arg)}) {
    FUZZ_CHECK(found >= -1 && found < static_cast<int64_t>(length), "a canonical match lies inside the text");
    if (found >= 0) (void)substring(self, static_cast<uint64_t>(found));
  }
  // The three starts are 0, the middle and the end. At start == length no index is both at or
  // after the start and inside the text, so only -1 passes.
  for (uint64_t start : {uint64_t{0}, length / 2, length}) {
    int32_t found = indexOf(self, arg, start);
    FUZZ_CHECK(found == -1 || (found >= static_cast<int64_t>(start) && found < static_cast<int64_t>(length)),
               "an exact match lies at or after the start");
    if (found >= 0 && utf8) {
      // The end is in UTF-16 units. For "abcab" searched for "ab" from 2, found is 3 and end is 5,
      // and substring(3, 5) must give back "ab".
      uint64_t end = static_cast<uint64_t>(found) + ns::utf8::toUtf16(arg).size();
      FUZZ_CHECK(end <= length && substring(self, static_cast<uint64_t>(found), end) == arg,
                 "an exact match is the text looked for");
    }
    (void)substring(self, start);
    (void)substring(self, start / 2, start);
  }

  for (const std::string& url : HYExtension::allURLs(self)) {
    FUZZ_CHECK(url.find(' ') == std::string::npos, "a web address holds no blank");
  }
  (void)HYExtension::hashString(self);
  // MD5 yields 16 bytes, written as 32 hex digits.
  FUZZ_CHECK(HYExtension::MD5(self).size() == 32, "an MD5 text has 32 digits");
  (void)HYExtension::isValueOf(self, *ns::array({ns::str(std::string(arg))}), true);
  (void)HYExtension::urlByAppendingDict(self, *ns::dict({{"k", ns::str(std::string(arg))}}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text and the byte span view the same input memory.
  std::string_view input = fuzz::text(data, size);
  std::span<const uint8_t> bytes(data, size);
  base64(input, bytes);
  hex(input, bytes);
  gzip(bytes);
  des(input, bytes);
  percent(input);
  // The input splits at the first newline. Without one, the whole input is the receiver and the
  // argument is empty, so the empty-argument fallbacks ('a' and '/') are used.
  size_t newline = input.find('\n');
  if (newline == std::string_view::npos) {
    textOperations(input, "");
  } else {
    textOperations(input.substr(0, newline), input.substr(newline + 1));
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every compression and every failed decryption logs a line.
  HYLogger::setOutputForTesting([](std::string_view) {});
  return 0;
}
