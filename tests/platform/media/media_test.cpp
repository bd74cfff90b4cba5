/*
 * Tests PNG encoding and decoding, and the property dictionaries that imagePropertiesAtPath builds
 * for PNG, JPEG and GIF files. Fixture bytes come from the fixture headers or are built by hand
 * here, as with the truncated eXIf chunk and the PNG with a patched IHDR size. MediaTest::file
 * writes them into a per-test temporary directory, and the tests then read them back by path. The
 * number helper turns any failed lookup into -1, so a missing key shows as a value mismatch rather
 * than a null dereference. Every malformed, truncated or oversized input is expected to give nil.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "platform/media/image_metadata.h"
#include "platform/media/png_codec.h"
#include "tests/platform/media/gif_fixture.h"
#include "tests/platform/media/image_fixtures.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

using ns::as;
using ns::describe;
using ns::Dictionary;
using ns::Number;

class MediaTest : public testing::Test {
 protected:
  // SetUp runs after construction, so scratch_, though declared after dir, already exists here.
  void SetUp() override {
    dir = scratch_.path();
  }
  // Writes the bytes to dir/name and returns that path. An ASSERT inside writeFile returns only
  // from writeFile, so a failed write still yields the path, and the later read fails.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    fixtures::writeFile(path, bytes);
    return path;
  }
  // Gives -1 for a null dictionary, a missing key or a non-Number value; no test expects -1 as a
  // real value.
  static double number(const rt::Ref<Dictionary>& d, const char* key) {
    auto n = d ? as<Number>(d->objectForKey(key)) : nullptr;
    return n ? n->doubleValue() : -1;
  }
  std::string dir;
  TempDir scratch_{"media-test"};
};

// Every byte, alpha included, is i * 13 mod 256, so alpha varies from pixel to pixel, and a round
// trip that altered it would fail the exact comparison.
media::Bitmap gradient(uint32_t w, uint32_t h) {
  // size_t{w} makes w * h * 4 compute in size_t rather than uint32_t.
  media::Bitmap b{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>(i * 13);
  return b;
}

// A PNG's signature and a 1 x 1 IHDR, then the head of an eXIf chunk that
// declares 1,241,513,006 bytes and brings none: 41 bytes in all.
std::vector<uint8_t> pngWithExifLengthPastTheEnd() {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
  };
  // IHDR holds 13 bytes: width and height at four bytes each, then five one-byte fields.
  put32(13);
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  put32(1);
  put32(1);
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace all set to 0.
  b.insert(b.end(), {8, 6, 0, 0, 0});
  // The CRC covers the chunk type and data: 17 bytes starting at offset 12, after the 8-byte
  // signature and the 4-byte length.
  put32(static_cast<uint32_t>(crc32(0, b.data() + 12, 17)));
  // 33 bytes so far, then this length and the 4-byte type make 41; no data or CRC follow.
  put32(1241513006);
  b.insert(b.end(), {'e', 'X', 'I', 'f'});
  return b;
}

// The same PNG with its IHDR's width and height replaced.
std::vector<uint8_t> withSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  // Overwrites four bytes at the given offset with v, big-endian, as PNG stores integers.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, width);  // IHDR width, after the signature, length and type
  put32(20, height);
  // The IHDR data spans bytes 16 to 28, so its CRC starts at 29. Recomputing it means the file is
  // refused for its size, not for a bad checksum.
  put32(29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));  // the chunk's CRC over type and data
  return png;
}

TEST(PngCodecTest, RoundTripsPixelsExactly) {
  media::Bitmap original = gradient(5, 3);
  auto png = media::encodePNG(original);
  ASSERT_TRUE(png);
  EXPECT_TRUE(media::isPNG(*png));
  auto decoded = media::decodePNG(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 5u);
  EXPECT_EQ(decoded->height, 3u);
  // gradient's varying alpha makes exact equality show that no channel was converted on the way
  // through.
  EXPECT_EQ(decoded->pixels, original.pixels);
}

TEST(PngCodecTest, ConvertsOtherColourTypesToRGBA) {
  auto gray = media::decodePNG(fixtures::makePNG({.width = 2, .height = 2, .colorType = PNG_COLOR_TYPE_GRAY}));
  ASSERT_TRUE(gray);
  // A 2 x 2 image is 4 pixels of 4 bytes; pixels[4..7] is pixel (1, 0).
  ASSERT_EQ(gray->pixels.size(), 16u);
  // Gray g becomes (g, g, g, 255).
  EXPECT_EQ(gray->pixels[4], gray->pixels[5]);
  EXPECT_EQ(gray->pixels[4], gray->pixels[6]);
  EXPECT_EQ(gray->pixels[7], 255);
}

TEST(PngCodecTest, RefusesWhatIsNoWholeImage) {
  auto png = fixtures::makePNG();
  EXPECT_FALSE(media::encodePNG(media::Bitmap{}));
  // 2 x 2 needs 16 bytes, so a 3-byte buffer is refused like the empty bitmap.
  EXPECT_FALSE(media::encodePNG(media::Bitmap{2, 2, std::vector<uint8_t>(3)}));
  // Each refused before any pixel memory (or a chunk's claimed length) is
  // taken.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"half a file", std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
      {"no PNG", {'n', 'o', 't', ' ', 'p', 'n', 'g', '!', '!'}},
      {"nothing", {}},
      {"20000 x 20000 pixels, above the pixel cap", withSize(png, 20000, 20000)},
      {"a side above libpng's bound, pixels under the cap", withSize(png, 70000, 1)},
      {"an eXIf chunk claiming 1.2 GB with no data", pngWithExifLengthPastTheEnd()},
  };
  // SCOPED_TRACE puts the case's name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(media::decodePNG(c.bytes));
  }
}

// Noise does not compress, so its PNG is larger than the encoder's first
// buffer and is written by the second pass at the size libpng asked for.
TEST(PngCodecTest, RoundTripsAnImageLargerThanTheFirstBuffer) {
  // 1100 * 1000 * 4 is 4,400,000 raw bytes.
  media::Bitmap noise{1100, 1000, std::vector<uint8_t>(size_t{1100} * 1000 * 4)};
  // A fixed seed, so the noise is the same on every run.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (auto& byte : noise.pixels) {
    // Each byte takes the top 8 bits of the state after one 64-bit multiply-and-add step.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<uint8_t>(state >> 56);
  }
  auto png = media::encodePNG(noise);
  ASSERT_TRUE(png);
  // 4 << 20 is 4,194,304 bytes, just under the raw 4,400,000; incompressible noise keeps the file
  // above it.
  EXPECT_GT(png->size(), size_t{4} << 20);
  auto back = media::decodePNG(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1100u);
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print two 4.4 MB vectors.
  EXPECT_TRUE(back->pixels == noise.pixels);
}

TEST_F(MediaTest, PngPropertiesWithResolutionAlphaAndExif) {
  // 2835 pixels per metre times 0.0254 metres per inch is about 72.009 dpi, hence the 0.01
  // tolerance below.
  auto gray = media::imagePropertiesAtPath(
      file("gray.png", fixtures::makePNG({.width = 7, .height = 4, .colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16,
                                          .pixelsPerMeter = 2835})));
  ASSERT_TRUE(gray);
  EXPECT_EQ(number(gray, media::kImagePixelWidth), 7);
  EXPECT_EQ(number(gray, media::kImagePixelHeight), 4);
  EXPECT_EQ(number(gray, media::kImageDepth), 16);
  EXPECT_EQ(ns::textOf(gray->objectForKey(media::kImageColorModel)), "Gray");
  // An image without alpha has no HasAlpha key at all, rather than a false value.
  EXPECT_FALSE(gray->objectForKey(media::kImageHasAlpha));
  EXPECT_NEAR(number(gray, media::kImageDPIWidth), 72.0, 0.01);
  EXPECT_FALSE(gray->objectForKey(media::kImageExifDictionary));

  fixtures::ExifBuilder exif;
  // Orientation 3 and the Software tag (0x0131) in IFD 0; tiffPart drops the six-byte prefix,
  // because a PNG's eXIf holds only the TIFF structure.
  exif.shorts(EXIF_IFD_0, 0x0112, {3}).text(EXIF_IFD_0, 0x0131, "zolvan");
  auto rgba = media::imagePropertiesAtPath(file("rgba.png", fixtures::makePNG({.exif = fixtures::tiffPart(exif.block())})));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(ns::textOf(rgba->objectForKey(media::kImageColorModel)), "RGB");
  // describe prints the true value as "1".
  EXPECT_EQ(describe(rgba->objectForKey(media::kImageHasAlpha)), "1");
  EXPECT_EQ(number(rgba, media::kImageOrientation), 3);
  auto tiff = as<Dictionary>(rgba->objectForKey(media::kImageTIFFDictionary));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(ns::textOf(tiff->objectForKey("Software")), "zolvan");
}

TEST_F(MediaTest, JpegPropertiesWithExif) {
  auto props = media::imagePropertiesAtPath(file("camera.jpg", fixtures::makeJPEG(16, 8, 3, fixtures::cameraExif())));
  ASSERT_TRUE(props);
  EXPECT_EQ(number(props, media::kImagePixelWidth), 16);
  EXPECT_EQ(number(props, media::kImagePixelHeight), 8);
  EXPECT_EQ(number(props, media::kImageDepth), 8);
  EXPECT_EQ(ns::textOf(props->objectForKey(media::kImageColorModel)), "RGB");
  EXPECT_EQ(number(props, media::kImageOrientation), 6);
  // No JFIF density in dots per inch, so the EXIF resolution.
  EXPECT_EQ(number(props, media::kImageDPIWidth), 300);

  auto tiff = as<Dictionary>(props->objectForKey(media::kImageTIFFDictionary));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(ns::textOf(tiff->objectForKey("Make")), "Zolvan Optics");
  EXPECT_EQ(ns::textOf(tiff->objectForKey("Model")), "Model 7");
  EXPECT_EQ(number(tiff, "Orientation"), 6);
  EXPECT_EQ(number(tiff, "XResolution"), 300);

  auto exif = as<Dictionary>(props->objectForKey(media::kImageExifDictionary));
  ASSERT_TRUE(exif);
  // The fixture's 1/125 gives 0.008.
  EXPECT_DOUBLE_EQ(number(exif, "ExposureTime"), 0.008);
  // 28/10 gives 2.8.
  EXPECT_DOUBLE_EQ(number(exif, "FNumber"), 2.8);
  // The single ISO short comes back as a one-element array.
  EXPECT_EQ(describe(exif->objectForKey("ISOSpeedRatings")), describe(ns::array({ns::num(200)})));
  // The undefined bytes "0232" are expected as the numbers 2, 3 and 2.
  EXPECT_EQ(describe(exif->objectForKey("ExifVersion")), describe(ns::array({ns::num(2), ns::num(3), ns::num(2)})));
  EXPECT_EQ(ns::textOf(exif->objectForKey("DateTimeOriginal")), "2024:05:06 07:08:09");
  // The comment's eight-byte character-code prefix is stripped, leaving only the text.
  EXPECT_EQ(ns::textOf(exif->objectForKey("UserComment")), "hello there");
  EXPECT_FALSE(exif->objectForKey("ApertureValue"));  // its denominator is zero

  // A grey JPEG without an EXIF segment has no TIFF dictionary and no orientation key.
  auto gray = media::imagePropertiesAtPath(file("gray.jpg", fixtures::makeJPEG(4, 4, 1)));
  ASSERT_TRUE(gray);
  EXPECT_EQ(ns::textOf(gray->objectForKey(media::kImageColorModel)), "Gray");
  EXPECT_FALSE(gray->objectForKey(media::kImageTIFFDictionary));
  EXPECT_FALSE(gray->objectForKey(media::kImageOrientation));
}

TEST_F(MediaTest, GifPropertiesHaveTheSameKeys) {
  struct Case {
    const char* name;
    fixtures::GifOptions options;
    long long width, height;
    bool alpha;
  } cases[] = {
      {"plain.gif", {.width = 5, .height = 3}, 5, 3, false},
      {"screen.gif", {.width = 2, .height = 2, .screenWidth = 7, .screenHeight = 4, .left = 1, .top = 1}, 7, 4, false},
      {"transparent.gif", {.width = 3, .height = 2, .transparentIndex = 0, .secondFrame = true}, 3, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto props = media::imagePropertiesAtPath(file(c.name, fixtures::makeGIF(c.options)));
    ASSERT_TRUE(props);
    EXPECT_EQ(ns::describe(props->objectForKey(media::kImagePixelWidth)), std::to_string(c.width));
    EXPECT_EQ(ns::describe(props->objectForKey(media::kImagePixelHeight)), std::to_string(c.height));
    EXPECT_EQ(ns::describe(props->objectForKey(media::kImageDepth)), "8");
    EXPECT_EQ(ns::textOf(props->objectForKey(media::kImageColorModel)), "RGB");
    EXPECT_EQ(props->objectForKey(media::kImageHasAlpha) != nullptr, c.alpha);
    EXPECT_FALSE(props->objectForKey(media::kImageTIFFDictionary));
  }
}

TEST_F(MediaTest, NoPropertiesForWhatIsNoReadableImage) {
  auto jpeg = fixtures::makeJPEG(4, 4, 3);
  auto png = fixtures::makePNG();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"text.png", {'h', 'e', 'l', 'l', 'o'}},
      {"empty.jpg", {}},
      {"cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20)},
      {"cut.png", std::vector<uint8_t>(png.begin(), png.begin() + 12)},
      {"gif.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
      {"exif-past-end.png", pngWithExifLengthPastTheEnd()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(media::imagePropertiesAtPath(file(c.name, c.bytes)));
  }
  // A missing file, a directory and an empty path must also give nil.
  EXPECT_FALSE(media::imagePropertiesAtPath(dir + "/missing.png"));
  EXPECT_FALSE(media::imagePropertiesAtPath(dir));
  EXPECT_FALSE(media::imagePropertiesAtPath(""));
}

}  // namespace
