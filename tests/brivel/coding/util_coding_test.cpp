// HYUtilCoding and the Base64 category: escaping, Base64 leniency, hexadecimal
// readers, DES text forms and failures, HMAC text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "brivel/coding/DataBase64.h"
#include "brivel/coding/DataHMAC.h"
#include "brivel/coding/HYDesCbc.h"
#include "brivel/coding/HYUtilCoding.h"
#include "support.h"

using namespace codingtest;
using ::testing::HasSubstr;

// Only ASCII letters, digits and - _ . ~ are left alone; every other byte, reserved marks and "%"
// included, becomes %XX in upper-case hex.
TEST(PercentEscaping, KeepsOnlyLettersDigitsAndFourMarks) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"a b/c~d", "a%20b%2Fc~d"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"<>\"{}|\\^`", "%3C%3E%22%7B%7D%7C%5C%5E%60"},
      {"é中", "%C3%A9%E4%B8%AD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HYUtilCoding::encodeToPercentEscapeString(c.text), c.escaped);
    // Asking for UTF-8 gives the same result as the default.
    EXPECT_EQ(HYUtilCoding::encodeToPercentEscapeString(c.text, HYTextEncoding::UTF8), c.escaped);
  }
}

// The text is converted to the chosen encoding, and each character outside the kept set is escaped
// as all of its bytes. In UTF-16 big-endian, "a b" keeps "a" and "b" and turns the space into
// %00%20; in little-endian the space becomes %20%00.
TEST(PercentEscaping, OtherEncodingsEscapeEachCharactersBytes) {
  struct Case {
    const char* text;
    HYTextEncoding encoding;
    std::optional<std::string> escaped;
  } cases[] = {
      {"é a", HYTextEncoding::ISOLatin1, "%E9%20a"},
      {"中文", HYTextEncoding::GB18030, "%D6%D0%CE%C4"},
      // The second Shift_JIS byte of this katakana is "A": it is escaped with
      // its character, not left as a letter.
      {"ア", HYTextEncoding::ShiftJIS, "%83%41"},
      {"a b", HYTextEncoding::UTF16BigEndian, "a%00%20b"},
      {"a b", HYTextEncoding::UTF16LittleEndian, "a%20%00b"},
      // No form in the encoding, or no such encoding: absent.
      {"é", HYTextEncoding::ASCII, std::nullopt},
      {"中", HYTextEncoding::ISOLatin1, std::nullopt},
      {"x y", static_cast<HYTextEncoding>(999), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HYUtilCoding::encodeToPercentEscapeString(c.text, c.encoding), c.escaped);
  }
}

// Hex digits may be either case. "+" becomes a space, and a short escape, non-hex digits, or a
// result that is not UTF-8 gives nullopt.
TEST(PercentEscaping, DecodingTurnsPlusIntoBlankAndRefusesBadEscapes) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"a+b%26c", "a b&c"},   {"%E4%b8%AD", "中"}, {"plain", "plain"}, {"", ""},
      {"%FF", std::nullopt},  // not UTF-8
      {"%4", std::nullopt},   {"%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HYUtilCoding::decodeFromPercentEscapeString(c.text), c.decoded);
  }
}

TEST(Base64Coding, EncodesWithoutLineBreaksAndDecodesLeniently) {
  EXPECT_EQ(HYUtilCoding::encodeUseBase64(bytes("abc")), "YWJj");
  EXPECT_EQ(HYUtilCoding::encodeUseBase64(bytes("ab")), "YWI=");
  EXPECT_EQ(HYUtilCoding::encodeUseBase64(bytes("a")), "YQ==");
  EXPECT_EQ(HYUtilCoding::encodeUseBase64(rt::Ref<ns::Data>()), "");
  // 100 bytes make 136 characters, and no line break is added.
  EXPECT_EQ(HYUtilCoding::encodeUseBase64(std::vector<uint8_t>(100, 0xfb)).find('\n'), std::string::npos);

  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"YWJj", "abc"},
      {"Y W\r\nJ\tj", "abc"},  // blanks and line breaks are skipped
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YWJjYQ", "abc"},         // an unpadded final group is dropped
      {"YWI=garbage", "ab"},     // the first "=" ends the input
      {"YQ=YWJj", "a"},
      {"Y=", ""},                // a single value before "=" gives nothing
      {"", ""},
      {"*&^%", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Decoding never gives null, even for input with no Base64 characters, because ->bytes() is
    // called on every result.
    EXPECT_EQ(HYUtilCoding::decodeUseBase64(c.text)->bytes(), bytes(c.decoded));
  }
}

// Unlike decodeUseBase64, an unpadded final group is kept: 2 values give 1 byte and 3 values give
// 2, while a single value gives none.
TEST(Base64Category, KeepsUnpaddedGroupsAndBreaksLinesAfter64Characters) {
  EXPECT_EQ(Base64::dataFromBase64String("YWJjYQ")->bytes(), bytes("abca"));
  EXPECT_EQ(Base64::dataFromBase64String("YWJjYWI")->bytes(), bytes("abcab"));
  EXPECT_EQ(Base64::dataFromBase64String("YWJjY")->bytes(), bytes("abc"));  // a final single value gives nothing
  EXPECT_EQ(Base64::dataFromBase64String("YWJj\n")->bytes(), bytes("abc"));
  EXPECT_EQ(Base64::dataFromBase64String("YW=Jj")->bytes(), bytes("abc"));  // "=" is skipped like any other
  EXPECT_TRUE(Base64::dataFromBase64String("YWJj€")->bytes().empty());     // non-ASCII text: no bytes

  // 48 bytes fill exactly one 64-character line; the 49th byte starts a second line after "\r\n",
  // giving 64 + 2 + 4 = 70 characters.
  std::vector<uint8_t> b48(48, 'x'), b49(49, 'x'), b96(96, 'x');
  std::string s48 = Base64::base64EncodedString(b48);
  EXPECT_EQ(s48.size(), 64u);
  EXPECT_EQ(s48.find('\r'), std::string::npos);
  std::string s49 = Base64::base64EncodedString(b49);
  ASSERT_EQ(s49.size(), 64u + 2 + 4);
  EXPECT_EQ(s49.substr(64, 2), "\r\n");
  EXPECT_EQ(s49.substr(66), "eA==");
  EXPECT_EQ(Base64::base64EncodedString(b96).size(), 128u + 2);  // no break after the last line
  EXPECT_EQ(Base64::dataFromBase64String(s49)->bytes(), b49);
  EXPECT_EQ(Base64::base64EncodedString(std::vector<uint8_t>{}), "");
}

TEST(Base64Category, DecodingFunctionHonoursItsCount) {
  const char text[] = "YWJj\0YWJj";
  // A count of -1 reads up to the first zero byte; an explicit count reads past it and skips the
  // zero like any other non-alphabet byte, so both groups decode.
  EXPECT_EQ(Base64::base64Decode(text, -1), bytes("abc"));  // up to the zero byte
  EXPECT_EQ(Base64::base64Decode(text, sizeof text - 1), bytes("abcabc"));
  // A count of 2 reads only "YW", which gives one byte.
  EXPECT_EQ(Base64::base64Decode(text, 2), bytes("a"));
  EXPECT_TRUE(Base64::base64Decode(nullptr, -1).empty());
  std::string encoded = Base64::base64Encode(reinterpret_cast<const uint8_t*>("abcd"), 4, false);
  EXPECT_EQ(encoded, "YWJjZA==");
  // The byte just past the content must be the string terminator.
  EXPECT_EQ(encoded.c_str()[encoded.size()], '\0');
}

TEST(HexCoding, WritesAndReadsBothCases) {
  const std::vector<uint8_t> b = {0x0A, 0xFF};
  // parseByteArrayToHexString writes upper case, and convertDataToHex writes lower case.
  EXPECT_EQ(HYUtilCoding::parseByteArrayToHexString(b), "0AFF");
  EXPECT_EQ(HYUtilCoding::parseByteArrayToHexString(nullptr, 4), "");
  EXPECT_EQ(HYUtilCoding::parseByteArrayToHexString(b.data(), 0), "");
  EXPECT_EQ(HYUtilCoding::convertDataToHex(b), "0aff");
  EXPECT_EQ(HYUtilCoding::convertDataToHex(rt::Ref<ns::Data>()), "");

  // parseHexToByteArray reads whole pairs and drops an odd last digit, while convertHexToData
  // turns an odd last digit into its own byte (0x0C) and stops at the first pair it cannot read.
  struct Case {
    const char* text;
    std::vector<uint8_t> parsed;     // parseHexToByteArray
    std::vector<uint8_t> converted;  // convertHexToData
  } cases[] = {
      {"1f", {0x1F}, {0x1F}},
      {"0AFF", {0x0A, 0xFF}, {0x0A, 0xFF}},
      {"abc", {0xAB}, {0xAB, 0x0C}},
      {"", {}, {}},
      {"g1", {static_cast<uint8_t>(16 * ('g' - 87) + 1)}, {0x00}},  // parse: code minus 87; convert: stops at g
      {"1g", {static_cast<uint8_t>(16 + 'g' - 87)}, {0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HYUtilCoding::parseHexToByteArray(c.text)->bytes(), c.parsed);
    EXPECT_EQ(HYUtilCoding::convertHexToData(c.text)->bytes(), c.converted);
  }
  // Characters count as UTF-16 code units: three characters give one byte.
  EXPECT_EQ(HYUtilCoding::parseHexToByteArray("中中中")->length(), 1u);
}

// Keeps a log capture for each test, so counts start from zero per test.
class DesText : public ::testing::Test {
 protected:
  LogCapture log;
  // The lines logged so far that carry the given failure text, each checked
  // for the logger's layout with the operation's name.
  size_t failures(const char* operation, const char* text) {
    size_t n = 0;
    std::regex layout(std::string("\\[INFO\\]  \\+\\[HYUtilCoding ") + operation + "\\] #[0-9]+\n\t\t" + text + "\n");
    for (const auto& line : log.lines()) {
      if (line.find(text) == std::string::npos) continue;
      EXPECT_TRUE(std::regex_match(line, layout)) << line;
      ++n;
    }
    return n;
  }
};

TEST_F(DesText, EmptyTextIsOnePaddingBlockAndRoundTrips) {
  auto hex = HYUtilCoding::encryptUseDES("", "secret12");
  ASSERT_TRUE(hex);
  // An empty text still encrypts one 8-byte padding block, which is 16 hex characters.
  EXPECT_EQ(hex->size(), 16u);
  EXPECT_EQ(HYUtilCoding::decryptUseDES(*hex, "secret12"), "");
  for (const std::string& text : std::vector<std::string>{"x", "12345678", "一二三四五六七八九十", std::string(1000, 'q')}) {
    auto h = HYUtilCoding::encryptUseDES(text, "secret12");
    ASSERT_TRUE(h);
    // Length is (bytes / 8 + 1) * 16, so "12345678" gets a whole extra padding block (32 hex
    // characters), and the ten CJK characters count as 30 UTF-8 bytes, giving 64.
    EXPECT_EQ(h->size(), (text.size() / 8 + 1) * 16);
    // Parsing the hex and writing it again in upper case must give the same text, so the cipher
    // text is upper-case hex.
    EXPECT_EQ(*h, HYUtilCoding::parseByteArrayToHexString(HYUtilCoding::parseHexToByteArray(*h)->bytes()));  // upper case
    EXPECT_EQ(HYUtilCoding::decryptUseDES(*h, "secret12"), text);
  }
  EXPECT_EQ(failures("encryptUseDES:key:iv:encodeBlock:", "DES encrypt fail"), 0u);
}

TEST_F(DesText, WrongKeyOrDamagedInputNeverRaises) {
  auto hex = *HYUtilCoding::encryptUseDES("", "secret12");
  std::optional<std::string> other;
  EXPECT_NO_THROW(other = HYUtilCoding::decryptUseDES(hex, "secret99"));
  // A wrong key may give nullopt or other text, but not the original empty text, and it never
  // throws.
  EXPECT_NE(other, std::optional<std::string>(""));

  size_t before = failures("decryptUseDES:key:iv:decodeBlock:", "DES decrypt fail");
  // An empty text, an odd hex length, 9 bytes (not a multiple of 8) and non-hex digits each fail
  // and log exactly one decrypt failure line.
  for (const char* bad : {"", "abc", "0011223344556677FF", "zz"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(HYUtilCoding::decryptUseDES(bad, "secret12"), std::nullopt);
  }
  EXPECT_EQ(failures("decryptUseDES:key:iv:decodeBlock:", "DES decrypt fail"), before + 4);
}

TEST_F(DesText, ShortKeyIsRefusedAndLogged) {
  // Keys shorter than 8 bytes are refused in both directions, and each refusal logs one line.
  for (const char* key : {"", "short", "1234567"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(HYUtilCoding::encryptUseDES("hello", key), std::nullopt);
    EXPECT_EQ(HYUtilCoding::decryptUseDES("FEB959B7D4642FCB", key), std::nullopt);
  }
  EXPECT_EQ(failures("encryptUseDES:key:iv:encodeBlock:", "DES encrypt fail"), 3u);
  EXPECT_EQ(failures("decryptUseDES:key:iv:decodeBlock:", "DES decrypt fail"), 3u);
  EXPECT_TRUE(HYUtilCoding::encryptUseDES("hello", "12345678"));
}

TEST_F(DesText, KeyLengthCountsUtf8Bytes) {
  // Three characters, nine bytes: long enough; only the first 8 bytes count.
  auto a = HYUtilCoding::encryptUseDES("hello", "中文字");
  auto b = HYUtilCoding::encryptUseDES("hello", std::string("中文字").substr(0, 8));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
}

TEST_F(DesText, VectorChangesTheCipherAndMustMatchToDecrypt) {
  HYUtilCoding::IV iv{1, 2, 3, 4, 5, 6, 7, 8};
  auto withIv = HYUtilCoding::encryptUseDES("payload text", "secret12", iv);
  auto without = HYUtilCoding::encryptUseDES("payload text", "secret12");
  auto zeroIv = HYUtilCoding::encryptUseDES("payload text", "secret12", HYUtilCoding::IV{});
  ASSERT_TRUE(withIv && without);
  EXPECT_NE(withIv, without);
  // Leaving the IV out is the same as passing 8 zero bytes.
  EXPECT_EQ(without, zeroIv);  // absent means 8 zero bytes
  EXPECT_EQ(HYUtilCoding::decryptUseDES(*withIv, "secret12", iv), "payload text");
  // Decrypting with the zero IV instead of the one used does not give back the text.
  EXPECT_NE(HYUtilCoding::decryptUseDES(*withIv, "secret12"), std::optional<std::string>("payload text"));
}

TEST_F(DesText, CustomCodersAndAbsentDecoderResult) {
  auto b64 = HYUtilCoding::encryptUseDES("via base64", "secret12", std::nullopt,
                                         [](const ns::Data& d) { return HYUtilCoding::encodeUseBase64(d.bytes()); });
  ASSERT_TRUE(b64);
  auto text = HYUtilCoding::decryptUseDES(*b64, "secret12", std::nullopt,
                                          [](const std::string& s) { return HYUtilCoding::decodeUseBase64(s); });
  EXPECT_EQ(text, "via base64");

  size_t before = log.lines().size();
  auto none = HYUtilCoding::decryptUseDES(std::string("x"), "secret12", std::nullopt,
                                          [](const std::string&) { return rt::Ref<ns::Data>(); });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(log.lines().size(), before);  // an absent decoder answer is not a cipher failure
}

TEST_F(DesText, PlainBytesThatAreNotUtf8GiveAbsent) {
  hydes::Key key{'s', 'e', 'c', 'r', 'e', 't', '1', '2'};
  // Encrypts bytes that are not UTF-8 straight through hydes, so the cipher is valid but the plain
  // text cannot become a string.
  auto cipher = hydes::encrypt(key, hydes::IV{}, std::vector<uint8_t>{0xFF, 0xFE});
  auto hex = HYUtilCoding::parseByteArrayToHexString(cipher);
  EXPECT_EQ(HYUtilCoding::decryptUseDES(hex, "secret12"), std::nullopt);
}

// The key and the message are each taken up to their first zero byte.
TEST(HmacText, TakesKeyAndMessageUpToTheirFirstZeroByte) {
  // The reference digest passes the message first and the key second to HMAC::sha1HashWithKey, and
  // writes lower-case hex with toHex.
  auto digest = [](const std::string& k, const std::string& t) {
    return toHex(HMAC::sha1HashWithKey(bytes(t), bytes(k))->bytes());
  };
  struct Case {
    const char* name;
    std::string key, text;
    std::string keyTaken, textTaken;
  };
  const std::vector<Case> cases = {
      {"no zero byte", "key", "text", "key", "text"},
      {"zero in the key", std::string("ke\0y", 4), "text", "ke", "text"},
      {"zero in the message", "key", std::string("te\0xt", 5), "key", "te"},
      {"zero in both", std::string("ke\0y", 4), std::string("te\0xt", 5), "ke", "te"},
      {"zero first", std::string("\0key", 4), std::string("\0", 1), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HYUtilCoding::hmacSha1(c.key, c.text), digest(c.keyTaken, c.textTaken));
  }
  // What follows the zero byte does not count.
  EXPECT_EQ(HYUtilCoding::hmacSha1(std::string("ke\0y", 4), "x"), HYUtilCoding::hmacSha1(std::string("ke\0z", 4), "x"));
  // 40 lower-case hex digits are the 20 bytes of a SHA-1 HMAC.
  EXPECT_THAT(HYUtilCoding::hmacSha1("k", "m"), ::testing::MatchesRegex("[0-9a-f]{40}"));
}
