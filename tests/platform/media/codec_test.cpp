// JPEG and GIF decoding, JPEG encoding, the format dispatch, and what bad or
// oversized input does to them (nothing but a nil answer).
#include <gtest/gtest.h>

#include "gif_fixture.h"
#include "image_fixtures.h"
#include "platform/media/gif_codec.h"
#include "platform/media/image_codec.h"
#include "platform/media/jpeg_codec.h"
#include "platform/media/png_codec.h"

namespace {

using media::Bitmap;

// Returns the address of pixel (x, y)'s four RGBA bytes, with rows of width * 4 bytes laid out top
// to bottom. For example, (4, 3) in a 5-wide bitmap is byte (3 * 5 + 4) * 4 = 76. There is no
// bounds check, so callers must keep x below width and y below height. The size_t cast keeps y *
// width from wrapping at 32 bits.
const uint8_t* pixel(const Bitmap& b, uint32_t x, uint32_t y) { return &b.pixels[(size_t(y) * b.width + x) * 4]; }

// Overwrites the dimensions of a JPEG's first start-of-frame segment.
std::vector<uint8_t> withJPEGSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  // Starts past the two-byte start-of-image marker, and stops once i + 9 reaches the end, so the
  // writes up to i + 8 stay inside the buffer.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    // Matches the baseline (C0) and progressive (C2) start-of-frame markers. After the marker come
    // a two-byte length and a one-byte precision, so the big-endian height sits at i + 5..6 and
    // the width at i + 7..8.
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
      // Only the first frame header found is changed.
      break;
    }
  }
  // With no start-of-frame marker found, the bytes come back unchanged.
  return jpeg;
}

// A three-component fixture must decode at its own size with alpha 255. A one-component fixture
// must spread each grey sample into equal R, G and B.
TEST(JPEGCodec, DecodesColourAndGreyAsOpaqueRGBA) {
  auto colour = media::decodeJPEG(fixtures::makeJPEG(5, 4, 3));
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->width, 5u);
  EXPECT_EQ(colour->height, 4u);
  EXPECT_TRUE(colour->isValid());
  EXPECT_EQ(pixel(*colour, 4, 3)[3], 255);

  auto grey = media::decodeJPEG(fixtures::makeJPEG(2, 2, 1));
  ASSERT_TRUE(grey);
  const uint8_t* p = pixel(*grey, 1, 1);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  EXPECT_EQ(p[3], 255);
}

TEST(JPEGCodec, EncodesAtTheGivenQualityAndReadsBack) {
  Bitmap b{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
  // Colour bytes take the value i * 13 mod 256 and every alpha byte is 255, so the image is opaque
  // but not flat.
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : (i * 13) % 256);
  auto best = media::encodeJPEG(b, 1.0);
  auto worst = media::encodeJPEG(b, 0.0);
  ASSERT_TRUE(best && worst);
  EXPECT_TRUE(media::isJPEG(*best));
  // The same pixels at quality 0 must compress smaller than at quality 1, which shows the quality
  // argument reaches the encoder.
  EXPECT_LT(worst->size(), best->size());
  auto back = media::decodeJPEG(*best);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 16u);
  EXPECT_EQ(back->height, 16u);
  EXPECT_FALSE(media::encodeJPEG(Bitmap{}, 1.0));  // an invalid bitmap
}

// libjpeg's standard error manager exits the process on a fatal error, so this loop only finishes
// if the decoder turns each such error into a nil result.
TEST(JPEGCodec, BadInputIsNilAndNeverEndsTheProcess) {
  auto good = fixtures::makeJPEG(8, 8, 3);
  // The first 20 bytes of a valid file: a header with no frame or scan data behind it.
  std::vector<uint8_t> header(good.begin(), good.begin() + 20);
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0xFF, 0xD8, 0xFF},
      {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x13, 0x37},  // a broken segment: libjpeg's error path
      header,
      withJPEGSize(good, 65000, 65000),  // more pixels than allowed
      withJPEGSize(good, 0, 8),
  };
  // The index in the message names the case that failed.
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(media::decodeJPEG(bad[i])) << "case " << i;
}

// The fixture colours pixel (x, y) of frame f with palette index (x + y + f) % 4, so the second
// frame differs everywhere and must not show through.
TEST(GIFCodec, DecodesTheFirstFrameWithItsPaletteAndTransparency) {
  auto plain = media::decodeGIF(fixtures::makeGIF({.width = 3, .height = 2, .secondFrame = true}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 3u);
  EXPECT_EQ(plain->height, 2u);
  // (x + y) % 4 of the first frame: (1,0) red, (1,1) green, (2,1) blue, (0,0) black.
  EXPECT_EQ(std::vector<uint8_t>(pixel(*plain, 1, 0), pixel(*plain, 1, 0) + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixel(*plain, 1, 1), pixel(*plain, 1, 1) + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixel(*plain, 2, 1), pixel(*plain, 2, 1) + 4), (std::vector<uint8_t>{0, 0, 255, 255}));

  // With transparentIndex 0 the fixture writes a graphics control block. In a 3 x 2 frame only (0,
  // 0) has index 0, so only it decodes with alpha 0.
  auto clear = media::decodeGIF(fixtures::makeGIF({.width = 3, .height = 2, .transparentIndex = 0}));
  ASSERT_TRUE(clear);
  EXPECT_EQ(pixel(*clear, 0, 0)[3], 0);  // colour 0 is transparent
  EXPECT_EQ(pixel(*clear, 1, 0)[3], 255);

  // An interlaced frame reads like the same frame written row by row.
  auto rows = media::decodeGIF(fixtures::makeGIF({.width = 4, .height = 11}));
  auto interlaced = media::decodeGIF(fixtures::makeGIF({.width = 4, .height = 11, .interlace = true}));
  ASSERT_TRUE(rows && interlaced);
  EXPECT_EQ(rows->pixels, interlaced->pixels);

  // A frame inside a larger screen: transparent around it.
  auto placed = media::decodeGIF(
      fixtures::makeGIF({.width = 2, .height = 2, .screenWidth = 5, .screenHeight = 4, .left = 3, .top = 2}));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width, 5u);
  EXPECT_EQ(placed->height, 4u);
  EXPECT_EQ(pixel(*placed, 0, 0)[3], 0);
  EXPECT_EQ(pixel(*placed, 4, 3)[3], 255);
}

TEST(GIFCodec, BadInputIsNil) {
  auto good = fixtures::makeGIF({.width = 8, .height = 8});
  auto huge = good;
  // Bytes 6 to 9 hold the logical screen's width and height, two little-endian bytes each, right
  // after the six-byte signature.
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // a 65535 x 65535 screen
  // Cases: nothing, the signature alone, the first half of a valid file, and a screen too large to
  // allocate.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'G', 'I', 'F', '8', '9', 'a'},
      std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
      huge,
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(media::decodeGIF(bad[i])) << "case " << i;
}

// decodeImage picks the decoder from the bytes themselves, so an HTML page that matches no image
// signature gives nil.
TEST(ImageCodec, DecodesWhicheverFormatTheBytesHold) {
  EXPECT_TRUE(media::decodeImage(fixtures::makePNG()));
  EXPECT_TRUE(media::decodeImage(fixtures::makeJPEG(2, 2, 3)));
  EXPECT_TRUE(media::decodeImage(fixtures::makeGIF()));
  std::string html = "<html>not found</html>";
  EXPECT_FALSE(media::decodeImage(std::vector<uint8_t>(html.begin(), html.end())));
}

}  // namespace
