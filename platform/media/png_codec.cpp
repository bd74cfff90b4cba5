#include "platform/media/png_codec.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace media {

bool isPNG(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

// libpng's simplified interface handles its own errors (it never ends the
// process) and converts every colour type to the format asked for.
std::optional<Bitmap> decodePNG(std::span<const uint8_t> bytes) {
  if (!isPNG(bytes)) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  if (image.width == 0 || image.height == 0 || uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Bitmap bitmap;
  bitmap.width = image.width;
  bitmap.height = image.height;
  bitmap.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return bitmap;
}

std::optional<std::vector<uint8_t>> encodePNG(const Bitmap& bitmap) {
  if (!bitmap.isValid()) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.format = PNG_FORMAT_RGBA;
  // One pass into a buffer of libpng's worst-case size (capped, so a large
  // image does not double its memory for it): the bytes are what a measuring
  // pass followed by a writing pass would give, for half the work. Only when
  // the capped buffer is too small does libpng report the size needed, and
  // a second pass writes into that.
  constexpr png_alloc_size_t kFirstBuffer = png_alloc_size_t{4} << 20;
  png_alloc_size_t capacity = std::min<png_alloc_size_t>(PNG_IMAGE_PNG_SIZE_MAX(image), kFirstBuffer);
  std::vector<uint8_t> out(capacity);
  png_alloc_size_t size = capacity;
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), 0, nullptr)) {
    if (size <= capacity) return std::nullopt;  // unchanged: a write error, not a short buffer
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), 0, nullptr))
      return std::nullopt;
  }
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

}  // namespace media
