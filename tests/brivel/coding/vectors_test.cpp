// Published test vectors: MD5 (RFC 1321 A.5), HMAC-MD5 and HMAC-SHA1
// (RFC 2202), HMAC-SHA-256/512 (RFC 4231), Base64 (RFC 4648 section 10) and
// DES-CBC (FIPS 81), plus the text DES API against the openssl command.
#include <gtest/gtest.h>

#include <random>

#include "brivel/coding/DataBase64.h"
#include "brivel/coding/DataHMAC.h"
#include "brivel/coding/HYDesCbc.h"
#include "brivel/coding/HYUtilCoding.h"
#include "brivel/coding/HYUtilMd5.h"
#include "support.h"

using namespace codingtest;

namespace {

// Builds n copies of one byte, e.g. repeat(0x0b, 16) gives sixteen 0x0b bytes, for the keys and
// data that are runs of a single value.
std::vector<uint8_t> repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// Returns the inclusive range from..to, so counting(1, 25) gives the 25 bytes 0x01 through 0x19.
std::vector<uint8_t> counting(uint8_t from, uint8_t to) {
  std::vector<uint8_t> v;
  // The counter is an int rather than uint8_t so the loop can end when to is 255; a byte counter
  // would wrap to 0 and always stay <= to.
  for (int b = from; b <= to; ++b) v.push_back(static_cast<uint8_t>(b));
  return v;
}

}  // namespace

// Each message is checked twice: the digest object's raw bytes, rendered as hex, against the
// lower-case expected text, and the MD5String text against the same digest in upper case.
TEST(DigestVectors, MD5OfRfc1321Suite) {
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // SCOPED_TRACE labels any failure with the message text, since one test runs every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto b = bytes(c.message);
    // The digest object's bytes() holds the raw 16 bytes; toHex must give lower case for this
    // comparison to pass.
    EXPECT_EQ(toHex(HYUtilMd5::MD5(b)->bytes()), c.digest);
    // MD5String is expected in upper case, so the lower-case vector is converted character by
    // character.
    std::string upper = c.digest;
    // The cast to unsigned char keeps std::toupper defined for any char value, including negative
    // ones.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(HYUtilMd5::MD5String(b), upper);
  }
}

// Cases whose key length differs between the two hashes carry a null pointer for the hash they do
// not cover, and that hash is skipped.
TEST(DigestVectors, HmacMd5AndSha1OfRfc2202) {
  const std::string longKeyData1 = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string longKeyData2 = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    // Each case's key is passed second and the data first, the reverse of the struct's field
    // order.
    const char* md5;  // nullptr where the case's key length belongs to SHA-1 only
    const char* sha1;
  } cases[] = {
      {repeat(0x0b, 16), bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
      {repeat(0x0b, 20), bytes("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {repeat(0xaa, 16), repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
      {repeat(0xaa, 20), repeat(0xdd, 50), nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {counting(1, 25), repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79",
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {repeat(0x0c, 16), bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c", nullptr},
      {repeat(0x0c, 20), bytes("Test With Truncation"), nullptr, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {repeat(0xaa, 80), bytes(longKeyData1), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {repeat(0xaa, 80), bytes(longKeyData2), "6f630fad67cda0ee1fb1f562db3aa53e",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // The case index is traced instead of the key because most keys and data are non-printable byte
  // runs.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    // A null md5 or sha1 pointer skips that hash, so every case exercises at least one of the two
    // functions.
    if (c.md5) {
      EXPECT_EQ(toHex(HMAC::md5HashWithKey(c.data, c.key)->bytes()), c.md5);
    }
    if (c.sha1) {
      EXPECT_EQ(toHex(HMAC::sha1HashWithKey(c.data, c.key)->bytes()), c.sha1);
    }
  }
}

// Every case here is checked against both hashes; the 131-byte keys are longer than the block size
// of SHA-256 (64) and SHA-512 (128), so the key must be hashed first.
TEST(DigestVectors, HmacSha256AndSha512OfRfc4231) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* sha256;
    const char* sha512;
  } cases[] = {
      {repeat(0x0b, 20), bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f"
       "1702e696c203a126854"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4"
       "b636e070a38bce737"},
      {repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89426"
       "74278859e13292fb"},
      {counting(1, 25), repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2d"
       "e2adebeb10a298dd"},
      {repeat(0xaa, 131), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec"
       "8b915a985d786598"},
      {repeat(0xaa, 131),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
             "hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de04460"
       "65c97440fa8c6a58"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    EXPECT_EQ(toHex(HMAC::sha256HashWithKey(c.data, c.key)->bytes()), c.sha256);
    EXPECT_EQ(toHex(HMAC::sha512HashWithKey(c.data, c.key)->bytes()), c.sha512);
  }
  // Test case 5 publishes the first 128 bits only.
  auto key = repeat(0x0c, 20);
  // Only a 128-bit prefix is published for this case: 16 bytes, which toHex writes as 32
  // characters, hence substr(0, 32).
  auto data = bytes("Test With Truncation");
  EXPECT_EQ(toHex(HMAC::sha256HashWithKey(data, key)->bytes()).substr(0, 32), "a3b6167473100ee06e0c796c2955552b");
  EXPECT_EQ(toHex(HMAC::sha512HashWithKey(data, key)->bytes()).substr(0, 32), "415fad6271580a531d4179bc891d87a6");
}

// hmacSha1 takes the key text first and the data second, and returns the digest as lower-case hex
// text, matching the SHA-1 value of the "Jefe" case above.
TEST(DigestVectors, HmacSha1TextIsLowerCaseHexOfTheRfc2202Case) {
  EXPECT_EQ(HYUtilCoding::hmacSha1("Jefe", "what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

// Inputs of length 0 through 6 cover every remainder modulo 3. A remainder of 1 ends in "==", 2
// ends in "=", and 0 needs no padding. Both encoders and both decoders must agree on each case.
TEST(Base64Vectors, Rfc4648Section10) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    auto plain = bytes(c.plain);
    EXPECT_EQ(HYUtilCoding::encodeUseBase64(plain), c.encoded);
    EXPECT_EQ(Base64::base64EncodedString(plain), c.encoded);
    // The decoders return an object whose bytes() is compared; the empty text must decode to an
    // empty byte vector, not a null result.
    EXPECT_EQ(HYUtilCoding::decodeUseBase64(c.encoded)->bytes(), plain);
    EXPECT_EQ(Base64::dataFromBase64String(c.encoded)->bytes(), plain);
  }
}

// The inner hydes layer works on fixed-size key and IV arrays and on raw byte vectors, with no hex
// text involved.
TEST(DesVectors, Fips81CbcExampleOnTheInnerLayer) {
  hydes::Key key;
  hydes::IV iv;
  auto k = fromHex("0123456789abcdef");
  auto v = fromHex("1234567890abcdef");
  // std::copy writes as many bytes as fromHex returns, so each hex string must decode to exactly
  // the array's 8 bytes.
  std::copy(k.begin(), k.end(), key.begin());
  std::copy(v.begin(), v.end(), iv.begin());
  auto plain = bytes("Now is the time for all ");
  // The 24-byte plain text is a multiple of the 8-byte block, so padding adds a full block: 24 + 8
  // = 32 bytes.
  auto cipher = hydes::encrypt(key, iv, plain);
  // Three blocks of the published cipher text, then one block of padding
  // because the plain text fills whole blocks.
  ASSERT_EQ(cipher.size(), 32u);
  // Only the first 24 bytes are compared, because the published cipher text stops before the
  // padding block.
  EXPECT_EQ(toHex(std::vector<uint8_t>(cipher.begin(), cipher.begin() + 24)),
            "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  auto back = hydes::decrypt(key, iv, cipher);
  // decrypt's result is checked for presence before it is dereferenced on the next line.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain);
}

// Expected values made once with
//   printf '%s' TEXT | openssl enc -des-cbc -provider legacy -provider default -K KEYHEX -iv IVHEX | xxd -p -u
TEST(DesVectors, TextApiMatchesOpensslOutput) {
  // iv is optional: nullopt passes no IV, so the text API falls back to its own default.
  struct Case {
    const char* text;
    const char* key;
    std::optional<HYUtilCoding::IV> iv;
    const char* cipher;
  } cases[] = {
      {"", "12345678", std::nullopt, "FEB959B7D4642FCB"},
      {"hello", "12345678", std::nullopt, "BA16C6A0257125AF"},
      {"Now is the time for all ", "12345678", std::nullopt,
       "8826FB06DDF212B4C93D9933227219F4E9F836C1AE64325B66F8A2429E8CFB9A"},
      {"中文测试 ünïcödé", "12345678", std::nullopt, "AA67C44B0FB038EBDEC166E5EEA6788EC16C30A53629B78A78EF24899E31EAED"},
      // Only the first 8 key bytes count.
      {"hello", "keykeykeyLONGER", HYUtilCoding::IV{1, 2, 3, 4, 5, 6, 7, 8}, "21AC0953E26CB5DE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // encryptUseDES returns the cipher as upper-case hex, and decryptUseDES takes that hex back.
    // The 5-byte "hello" pads to one block, 16 hex characters. The empty text still yields one
    // whole padding block.
    EXPECT_EQ(HYUtilCoding::encryptUseDES(c.text, c.key, c.iv), c.cipher);
    EXPECT_EQ(HYUtilCoding::decryptUseDES(c.cipher, c.key, c.iv), c.text);
  }
}

// The same comparison with fresh random texts, when the openssl command and
// its legacy provider are available.
TEST(DesVectors, TextApiMatchesLiveOpenssl) {
  // The live comparison needs the openssl binary, so the test is skipped rather than failed when
  // it is missing.
  if (!haveCommand("openssl")) GTEST_SKIP() << "openssl not installed";
  TempDir dir("coding-test");
  // A fixed seed gives the same four texts on every run, so a failure can be reproduced.
  std::mt19937 rng(20240501);
  for (int round = 0; round < 4; ++round) {
    std::string text;
    // Lengths run from 0 to 39, so texts can be empty, shorter than one block or span several
    // blocks.
    size_t len = rng() % 40;
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + rng() % 26);
    writeFile(dir / "plain", bytes(text));
    // The -K and -iv hex must encode the same bytes as the key text and IV array passed to
    // encryptUseDES below, or the outputs cannot match.
    std::string cmd = "openssl enc -des-cbc -provider legacy -provider default -K 6162636465666768 -iv 0807060504030201 -in " +
                      (dir / "plain") + " -out " + (dir / "cipher") + " 2>/dev/null";
    // A nonzero exit is taken to mean this openssl build cannot load DES, so the test is skipped.
    if (run(cmd) != 0) GTEST_SKIP() << "openssl has no legacy DES provider here";
    std::string expected;
    // openssl writes raw bytes, so each one becomes two upper-case hex digits, high nibble first,
    // matching encryptUseDES; e.g. 0xA7 gives "A7".
    for (uint8_t b : readFile(dir / "cipher")) {
      static const char* d = "0123456789ABCDEF";
      expected += {d[b >> 4], d[b & 15]};
    }
    SCOPED_TRACE(text);
    // SCOPED_TRACE is set just before the check so a mismatch shows the random text that caused
    // it.
    EXPECT_EQ(HYUtilCoding::encryptUseDES(text, "abcdefgh", HYUtilCoding::IV{8, 7, 6, 5, 4, 3, 2, 1}), expected);
  }
}
