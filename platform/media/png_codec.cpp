#include "platform/media/png_codec.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/media/png_limits.h"

namespace media {

bool isPNG(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

namespace {

struct MemoryReader {
  std::span<const uint8_t> bytes;
  size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, size_t n) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > reader->bytes.size() - reader->offset) png_error(png, "read beyond the end of the data");
  std::memcpy(out, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
}

// libpng reports errors by calling this, which must not return.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// Reads the header and sets the conversion to 8-bit RGBA with straight
// alpha in sRGB, as libpng's simplified interface does for that format: a
// 16-bit image without gamma information is taken as linear, the others as
// sRGB, and an image without alpha gets an opaque one. False on any error.
// Nothing with a destructor lives here: an error jumps out of libpng into
// it.
bool readHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_benign_errors(png, 1);  // a damaged ancillary chunk is passed over
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  if (*width == 0 || *height == 0 || uint64_t{*width} * *height > kMaxPixels) return false;
  int type = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  png_set_expand(png);
  if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, depth == 16 ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
  if (depth == 16) png_set_scale_16(png);
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == size_t{*width} * 4;
}

// Reads every row (every pass of an interlaced image) into `rows`.
bool readRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace

// Read with libpng's bounds set (png_limits.h), so that neither the pixels
// nor a chunk before them can claim memory the cap does not allow.
std::optional<Bitmap> decodePNG(std::span<const uint8_t> bytes) {
  if (!isPNG(bytes)) return std::nullopt;
  png_structp png = detail::createBoundedPNGReader(onError, onWarning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  struct Destroy {
    png_structp* png;
    png_infop* info;
    ~Destroy() { png_destroy_read_struct(png, *info ? info : nullptr, nullptr); }
  } destroy{&png, &info};
  if (!info) return std::nullopt;
  MemoryReader reader{bytes, 0};
  png_set_read_fn(png, &reader, readFromMemory);
  png_uint_32 width = 0, height = 0;
  if (!readHeader(png, info, &width, &height)) return std::nullopt;
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.pixels.resize(size_t{width} * height * 4);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = bitmap.pixels.data() + size_t{y} * width * 4;
  if (!readRows(png, rows.data())) return std::nullopt;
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
