// JPEG reading and writing with libjpeg-turbo. Errors inside the library
// end the one call (its default handler would end the process).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/bitmap.h"

namespace media {

// The bytes begin with a JPEG start-of-image marker.
bool isJPEG(std::span<const uint8_t> bytes);

// The image as RGBA (greyscale, YCbCr, RGB and CMYK files; alpha 255);
// nullopt for bytes that are no readable JPEG or an image larger than
// kMaxPixels.
std::optional<Bitmap> decodeJPEG(std::span<const uint8_t> bytes);

// The bitmap as a baseline JPEG file at a quality from 0.0 (smallest) to 1.0
// (best; clamped), alpha dropped; nullopt for an invalid bitmap.
std::optional<std::vector<uint8_t>> encodeJPEG(const Bitmap& bitmap, double quality);

}  // namespace media
