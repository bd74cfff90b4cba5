/*
 * Decodes JPEG bytes to RGBA and encodes RGBA bitmaps as JPEG in memory, using libjpeg-turbo. The
 * public functions check their input, then hand off to decodeInto or encodeInto. Each of those
 * sets the error manager's jump point, so a library error destroys the codec object and returns
 * false. CMYK and YCCK images are decoded as CMYK and turned into RGB afterwards.
 */
#include "platform/media/jpeg_codec.h"

#include <cstdlib>

#include "platform/media/jpeg_errors.h"

namespace media {

namespace {

// Decodes into `out`; false on any error. `out` is the caller's, so that
// nothing with a destructor lives between setjmp and a longjmp.
bool decodeInto(std::span<const uint8_t> bytes, Bitmap* out) {
  jpeg_decompress_struct info;
  detail::JpegErrorManager errors;
  info.err = detail::useJpegErrorManager(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // libjpeg cannot convert CMYK to RGB, so those images are read as CMYK and converted below.
  // Every other image comes out as RGBA with alpha 255.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(&info);
  uint64_t pixels = uint64_t{info.output_width} * info.output_height;
  // Checked before anything is allocated; 0 pixels or more than 2^26 fails.
  if (pixels == 0 || pixels > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out->width = info.output_width;
  out->height = info.output_height;
  out->pixels.resize(pixels * 4);
  jpeg_start_decompress(&info);
  size_t stride = size_t{info.output_width} * 4;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // Adobe writes CMYK inverted; each ink then scales the white.
  bool inverted = cmyk && info.saw_Adobe_marker;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (cmyk) {
    for (size_t i = 0; i < out->pixels.size(); i += 4) {
      uint8_t* p = &out->pixels[i];
      unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      // Without an Adobe marker, stored (0,255,255,0) is inverted to (255,0,0,255) and gives red
      // (255,0,0).
      p[0] = static_cast<uint8_t>(c * k / 255);
      p[1] = static_cast<uint8_t>(m * k / 255);
      p[2] = static_cast<uint8_t>(y * k / 255);
      p[3] = 255;
    }
  }
  return true;
}

bool encodeInto(const Bitmap& bitmap, int quality, unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct info;
  detail::JpegErrorManager errors;
  info.err = detail::useJpegErrorManager(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = bitmap.width;
  info.image_height = bitmap.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  size_t stride = size_t{bitmap.width} * 4;
  while (info.next_scanline < info.image_height) {
    // libjpeg takes a non-const row pointer, but it only reads the row here.
    JSAMPROW row = const_cast<JSAMPLE*>(bitmap.pixels.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool isJPEG(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<Bitmap> decodeJPEG(std::span<const uint8_t> bytes) {
  if (!isJPEG(bytes)) return std::nullopt;
  Bitmap bitmap;
  if (!decodeInto(bytes, &bitmap)) return std::nullopt;
  return bitmap;
}

std::optional<std::vector<uint8_t>> encodeJPEG(const Bitmap& bitmap, double quality) {
  if (!bitmap.isValid() || bitmap.width > JPEG_MAX_DIMENSION || bitmap.height > JPEG_MAX_DIMENSION) return std::nullopt;
  if (!(quality >= 0)) quality = 0;  // NaN too
  if (quality > 1) quality = 1;
  // The platform's scale 0.0-1.0 onto libjpeg's 1-100.
  int q = 1 + static_cast<int>(quality * 99 + 0.5);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool ok = encodeInto(bitmap, q, &buffer, &size);
  std::optional<std::vector<uint8_t>> out;
  if (ok && buffer) out.emplace(buffer, buffer + size);
  // jpeg_mem_dest allocates the buffer with malloc, so it is freed here whether or not encoding
  // succeeded.
  std::free(buffer);
  return out;
}

}  // namespace media
