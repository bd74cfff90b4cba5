// Decoding whichever image format the bytes hold: PNG, JPEG or GIF (its
// first frame). Every decoder caps the pixel count (kMaxPixels) and reports
// bad input as nullopt, never by ending the process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/media/bitmap.h"

namespace media {

std::optional<Bitmap> decodeImage(std::span<const uint8_t> bytes);

}  // namespace media
