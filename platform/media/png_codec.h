// PNG reading and writing with libpng.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/bitmap.h"

namespace media {

// The bytes begin with the PNG signature.
bool isPNG(std::span<const uint8_t> bytes);

// The image as RGBA (any PNG colour type, depth and interlacing converted);
// nullopt for bytes that are no whole, readable PNG or an image larger than
// kMaxPixels.
std::optional<Bitmap> decodePNG(std::span<const uint8_t> bytes);

// The bitmap as an RGBA PNG file; nullopt for an invalid bitmap.
std::optional<std::vector<uint8_t>> encodePNG(const Bitmap& bitmap);

}  // namespace media
