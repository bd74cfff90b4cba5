// HYUtilGzip (round trips, interoperation with the gzip command, zlib input,
// failures) and HYUtilMd5 (files and bytes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <regex>

#include "brivel/coding/HYUtilGzip.h"
#include "brivel/coding/HYUtilMd5.h"
#include "support.h"

using namespace codingtest;

namespace {

// Wraps a byte vector in a counted ns::Data reference so each test can pass plain vectors where
// the coding API takes data objects.
rt::Ref<ns::Data> data(std::vector<uint8_t> b) { return ns::Data::make(std::move(b)); }

// Fills n bytes from a Mersenne Twister seeded with the given value, so one seed always gives the
// same bytes and a failing case can be replayed; the cast keeps the low 8 bits of each 32-bit
// draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace

TEST(Gzip, SmallIncompressibleInputsRoundTrip) {
  // Random bytes grow under deflate; a buffer of 1.01 x length + 21 bytes is
  // too small for these sizes.
  LogCapture log;
  // Each size seeds its own generator with n, so every length gets different random content, and
  // each one must come back byte for byte.
  for (size_t n = 27; n <= 199; ++n) {
    SCOPED_TRACE(n);
    auto plain = randomBytes(n, static_cast<uint32_t>(n));
    auto gz = HYUtilGzip::gzipData(data(plain));
    ASSERT_TRUE(gz);
    // Random bytes do not shrink, and gzip adds its fixed header and trailer, so the output must
    // be longer than the input.
    EXPECT_GT(gz->length(), n);
    // 0x1f 0x8b are the gzip magic bytes, so gzipData must write a gzip wrapper, not a raw deflate
    // or zlib stream.
    EXPECT_EQ(gz->bytes()[0], 0x1f);
    EXPECT_EQ(gz->bytes()[1], 0x8b);
    auto back = HYUtilGzip::uncompressZippedData(gz);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes(), plain);
  }
}

TEST(Gzip, LogsEachCompressionWithItsSizes) {
  LogCapture log;
  auto gz = HYUtilGzip::gzipData(data(std::vector<uint8_t>(1000, 'a')));
  ASSERT_TRUE(gz);
  auto lines = log.lines();
  // One compression writes exactly one log line.
  ASSERT_EQ(lines.size(), 1u);
  // The expected compressed size is put into the pattern from the result itself, so the logged
  // figure must equal gz->length(); the number after "#" may be any digits.
  std::regex layout("\\[INFO\\]  \\+\\[HYUtilGzip gzipData:\\] #[0-9]+\n\t\t\\+\\[HYUtilGzip gzipData:\\]: "
                    "Compressed file from 1000 B to " +
                    std::to_string(gz->length()) + " B\n");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
}

TEST(Gzip, EmptyOrNilInputIsAbsentAndLogged) {
  LogCapture log;
  // Both a null reference and zero bytes give null, and each call logs one error line.
  EXPECT_EQ(HYUtilGzip::gzipData(nullptr), nullptr);
  EXPECT_EQ(HYUtilGzip::gzipData(data({})), nullptr);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines)
    EXPECT_THAT(line, ::testing::EndsWith("\t\t+[HYUtilGzip gzipData:]: Error: Can't compress an empty or nil NSData object\n"));
}

TEST(Gunzip, LargeExpansionAndZlibInput) {
  LogCapture quiet;
  // 8 MiB of one byte compresses to a few kilobytes: the output buffer must
  // grow many times over.
  std::vector<uint8_t> plain(8 << 20, 'z');
  auto gz = HYUtilGzip::gzipData(data(plain));
  ASSERT_TRUE(gz);
  // 8 << 20 is 8,388,608 identical bytes, which must fit in under 20,000 compressed bytes.
  EXPECT_LT(gz->length(), 20000u);
  auto back = HYUtilGzip::uncompressZippedData(gz);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes(), plain);

  // A zlib-wrapped stream is recognised too.
  std::vector<uint8_t> text(5000);
  // Repeats the 13-character phrase: i % 13 picks the character, so 5000 bytes hold about 384
  // copies.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("zlib wrapped "[i % 13]);
  // compressBound gives the worst-case size; compress then sets len to the real length, which the
  // resize keeps, so no trailing zero bytes reach the reader.
  uLongf len = compressBound(text.size());
  std::vector<uint8_t> z(len);
  ASSERT_EQ(compress(z.data(), &len, text.data(), text.size()), Z_OK);
  z.resize(len);
  // compress writes a zlib wrapper, not gzip, so this checks that uncompressZippedData accepts
  // that form as well.
  auto unz = HYUtilGzip::uncompressZippedData(data(z));
  ASSERT_TRUE(unz);
  EXPECT_EQ(unz->bytes(), text);
}

// The output has a cap: a stream that decompresses to more is refused as it
// grows past it, however small the stream; exactly the cap is accepted.
TEST(Gunzip, OutputOverTheCapIsRefused) {
  LogCapture quiet;
  // 1 << 20 is 1,048,576 bytes, so the cap below is one byte short of the real output.
  std::vector<uint8_t> plain(1 << 20, 'z');
  auto gz = HYUtilGzip::gzipData(data(plain));
  ASSERT_TRUE(gz);
  EXPECT_LT(gz->length(), 2000u);  // a thousandfold expansion
  EXPECT_EQ(HYUtilGzip::uncompressZippedData(gz, plain.size() - 1), nullptr);
  EXPECT_EQ(HYUtilGzip::uncompressZippedData(gz, 1000), nullptr);
  // A cap of zero refuses any non-empty output.
  EXPECT_EQ(HYUtilGzip::uncompressZippedData(gz, 0), nullptr);
  auto exact = HYUtilGzip::uncompressZippedData(gz, plain.size());
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes(), plain);
  // SIZE_MAX leaves no usable limit, so the whole output is returned.
  EXPECT_TRUE(HYUtilGzip::uncompressZippedData(gz, SIZE_MAX));
}

TEST(Gunzip, EmptyNilAndDamagedInput) {
  LogCapture quiet;
  // A null reference gives null, while empty data below comes back as the same object and not
  // null.
  EXPECT_EQ(HYUtilGzip::uncompressZippedData(nullptr), nullptr);
  auto empty = data({});
  EXPECT_EQ(HYUtilGzip::uncompressZippedData(empty), empty);  // returned unchanged

  auto gz = HYUtilGzip::gzipData(data(randomBytes(3000, 7)));
  ASSERT_TRUE(gz);
  // Dropping the last 20 bytes removes the 8-byte trailer and part of the deflate data.
  std::vector<uint8_t> truncated(gz->bytes().begin(), gz->bytes().end() - 20);
  std::vector<uint8_t> corrupted = gz->bytes();
  // The gzip trailer is a CRC-32 and then the input length, 4 bytes each, so size - 3 falls inside
  // the length and size - 6 inside the CRC; both must be checked.
  corrupted[corrupted.size() - 3] ^= 0xFF;  // the length in the trailer
  std::vector<uint8_t> badCrc = gz->bytes();
  badCrc[badCrc.size() - 6] ^= 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
  } cases[] = {
      {"plain text", bytes("this is neither gzip nor zlib")},
      {"truncated", truncated},
      {"bad length", corrupted},
      {"bad crc", badCrc},
      {"header only", {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0, 0x03}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HYUtilGzip::uncompressZippedData(data(c.input)), nullptr);
  }
}

TEST(Gzip, InteroperatesWithTheGzipCommand) {
  LogCapture quiet;
  if (!haveCommand("gzip")) GTEST_SKIP() << "gzip not installed";
  TempDir dir("coding-test");
  std::vector<uint8_t> plain = randomBytes(70000, 3);
  // Every third byte is set to 'k', so the data is neither all random nor all repeated, and real
  // deflate blocks are made.
  for (size_t i = 0; i < plain.size(); i += 3) plain[i] = 'k';  // partly compressible

  // Ours to theirs.
  auto gz = HYUtilGzip::gzipData(data(plain));
  ASSERT_TRUE(gz);
  writeFile(dir / "ours.gz", gz->bytes());
  // run returns the shell's exit status, so 0 means gzip -d read our stream without error.
  ASSERT_EQ(run("gzip -d -c " + (dir / "ours.gz") + " > " + (dir / "ours.out")), 0);
  EXPECT_EQ(readFile(dir / "ours.out"), plain);

  // Theirs to ours, at two levels.
  writeFile(dir / "theirs", plain);
  // gzip -1 and -9 compress in different ways, and both results must decode here.
  for (const char* level : {"-1", "-9"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(run(std::string("gzip ") + level + " -c " + (dir / "theirs") + " > " + (dir / "theirs.gz")), 0);
    auto back = HYUtilGzip::uncompressZippedData(data(readFile(dir / "theirs.gz")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes(), plain);
  }
}

TEST(Md5, FileDigestIsLowerCaseAndMatchesBytesDigest) {
  TempDir dir("coding-test");
  // Sizes around the 256-byte reading pieces.
  for (size_t n : {0u, 1u, 255u, 256u, 257u, 5000u}) {
    SCOPED_TRACE(n);
    // Adding 11 to the seed keeps these contents apart from the gzip tests' data.
    auto content = randomBytes(n, static_cast<uint32_t>(n) + 11);
    writeFile(dir / "f", content);
    auto fileDigest = HYUtilMd5::fileMD5(dir / "f");
    ASSERT_TRUE(fileDigest);
    // fileMD5 gives lower-case hex, while MD5String gives upper case, so the two are compared
    // after lowering.
    EXPECT_THAT(*fileDigest, ::testing::MatchesRegex("[0-9a-f]{32}"));
    std::string upper = HYUtilMd5::MD5String(content);
    EXPECT_THAT(upper, ::testing::MatchesRegex("[0-9A-F]{32}"));
    for (auto& c : upper) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(*fileDigest, upper);
  }
  writeFile(dir / "abc", bytes("abc"));
  EXPECT_EQ(HYUtilMd5::fileMD5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, UnreadablePathsAndNilBytes) {
  TempDir dir("coding-test");
  // A missing file gives nullopt rather than a digest.
  EXPECT_EQ(HYUtilMd5::fileMD5(dir / "missing"), std::nullopt);
  EXPECT_EQ(HYUtilMd5::fileMD5(dir / ""), std::nullopt);  // a directory opens but cannot be read
  // A null data reference still gives a full 16-byte digest, and its text form below is the digest
  // of zero bytes.
  EXPECT_EQ(HYUtilMd5::MD5(rt::Ref<ns::Data>())->length(), 16u);
  EXPECT_EQ(HYUtilMd5::MD5String(rt::Ref<ns::Data>()), "D41D8CD98F00B204E9800998ECF8427E");
}
