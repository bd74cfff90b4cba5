// A decoded image: 8-bit RGBA pixels with straight (not premultiplied)
// alpha, rows from top to bottom with no padding between them.
#pragma once

#include <cstdint>
#include <vector>

namespace media {

// The largest image the decoders accept, in pixels (256 MiB of RGBA), so
// that a small file claiming huge dimensions cannot exhaust the memory.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes

  // Non-empty, with exactly the bytes its size needs.
  bool isValid() const {
    return width > 0 && height > 0 && pixels.size() == uint64_t{width} * height * 4;
  }
};

}  // namespace media
