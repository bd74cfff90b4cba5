// Small image files made by the tests themselves: PNGs of every colour type
// with an optional resolution and eXIf chunk, JPEGs with an optional EXIF
// segment. Built with libpng, libjpeg and libexif directly, independent of
// the code under test.
#pragma once

#include <gtest/gtest.h>

// libjpeg's header needs the standard C declarations first.
#include <cstdio>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

// An EXIF block as a JPEG's APP1 segment holds it ("Exif\0\0", then the
// TIFF structure), little-endian, built entry by entry.
class ExifBuilder {
 public:
  ExifBuilder() : data_(exif_data_new()) {
    exif_data_unset_option(data_, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_data_type(data_, EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_byte_order(data_, EXIF_BYTE_ORDER_INTEL);
  }
  ~ExifBuilder() { exif_data_unref(data_); }
  ExifBuilder(const ExifBuilder&) = delete;
  ExifBuilder& operator=(const ExifBuilder&) = delete;

  ExifBuilder& text(ExifIfd ifd, uint16_t tag, const std::string& value) {
    return add(ifd, tag, EXIF_FORMAT_ASCII, value.size() + 1, value.c_str(), value.size() + 1);
  }
  ExifBuilder& shorts(ExifIfd ifd, uint16_t tag, std::vector<uint16_t> values) {
    std::vector<unsigned char> bytes(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) exif_set_short(bytes.data() + 2 * i, EXIF_BYTE_ORDER_INTEL, values[i]);
    return add(ifd, tag, EXIF_FORMAT_SHORT, values.size(), bytes.data(), bytes.size());
  }
  ExifBuilder& rational(ExifIfd ifd, uint16_t tag, uint32_t numerator, uint32_t denominator) {
    unsigned char bytes[8];
    exif_set_rational(bytes, EXIF_BYTE_ORDER_INTEL, ExifRational{numerator, denominator});
    return add(ifd, tag, EXIF_FORMAT_RATIONAL, 1, bytes, sizeof bytes);
  }
  ExifBuilder& undefined(ExifIfd ifd, uint16_t tag, const std::string& bytes) {
    return add(ifd, tag, EXIF_FORMAT_UNDEFINED, bytes.size(), bytes.data(), bytes.size());
  }

  std::vector<uint8_t> block() const {
    unsigned char* out = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data_, &out, &size);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
  }

 private:
  ExifBuilder& add(ExifIfd ifd, uint16_t tag, ExifFormat format, size_t components, const void* bytes, size_t size) {
    ExifEntry* e = exif_entry_new();
    e->tag = static_cast<ExifTag>(tag);
    e->format = format;
    e->components = components;
    e->size = static_cast<unsigned>(size);
    e->data = static_cast<unsigned char*>(std::malloc(size));
    std::memcpy(e->data, bytes, size);
    exif_content_add_entry(data_->ifd[ifd], e);
    exif_entry_unref(e);
    return *this;
  }
  ExifData* data_;
};

struct PngOptions {
  uint32_t width = 3, height = 2;
  int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  int bitDepth = 8;
  uint32_t pixelsPerMeter = 0;   // a pHYs chunk when not 0
  std::vector<uint8_t> exif = {};  // an eXIf chunk (the block without "Exif\0\0") when not empty
};

inline std::vector<uint8_t> makePNG(const PngOptions& o = {}) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, o.width, o.height, o.bitDepth, o.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (o.pixelsPerMeter) png_set_pHYs(png, info, o.pixelsPerMeter, o.pixelsPerMeter, PNG_RESOLUTION_METER);
  std::vector<uint8_t> exif = o.exif;
  if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  png_write_info(png, info);
  int channels = png_get_channels(png, info);
  size_t rowBytes = o.width * channels * (o.bitDepth / 8);
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < o.height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 7);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The EXIF block of a JPEG without its "Exif\0\0" prefix, for a PNG's eXIf.
inline std::vector<uint8_t> tiffPart(const std::vector<uint8_t>& block) {
  return block.size() > 6 ? std::vector<uint8_t>(block.begin() + 6, block.end()) : std::vector<uint8_t>{};
}

inline std::vector<uint8_t> makeJPEG(uint32_t width, uint32_t height, int components,
                                     const std::vector<uint8_t>& exifBlock = {}) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!exifBlock.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exifBlock.data(), static_cast<unsigned>(exifBlock.size()));
  std::vector<uint8_t> row(width * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(cinfo.next_scanline * 30 + i * 5);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// The EXIF of a camera picture: make, model, orientation 6 (rotated), 300
// dpi, an exposure of 1/125 s at f/2.8 and ISO 200, a date, a comment.
inline std::vector<uint8_t> cameraExif() {
  ExifBuilder b;
  b.text(EXIF_IFD_0, 0x010F, "Zolvan Optics")
      .text(EXIF_IFD_0, 0x0110, "Model 7")
      .shorts(EXIF_IFD_0, 0x0112, {6})
      .rational(EXIF_IFD_0, 0x011A, 300, 1)
      .rational(EXIF_IFD_0, 0x011B, 300, 1)
      .shorts(EXIF_IFD_0, 0x0128, {2})
      .rational(EXIF_IFD_EXIF, 0x829A, 1, 125)
      .rational(EXIF_IFD_EXIF, 0x829D, 28, 10)
      .shorts(EXIF_IFD_EXIF, 0x8827, {200})
      .undefined(EXIF_IFD_EXIF, 0x9000, "0232")
      .text(EXIF_IFD_EXIF, 0x9003, "2024:05:06 07:08:09")
      .undefined(EXIF_IFD_EXIF, 0x9286, std::string("ASCII\0\0\0", 8) + "hello there")
      .rational(EXIF_IFD_EXIF, 0x9202, 0, 0);  // a zero denominator: left out
  return b.block();
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);  // an empty vector's data() may be null
  std::fclose(f);
}

}  // namespace fixtures
