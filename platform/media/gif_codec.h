// GIF reading with giflib: the first frame of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/media/bitmap.h"

namespace media {

// The bytes begin with "GIF87a" or "GIF89a".
bool isGIF(std::span<const uint8_t> bytes);

// The first frame as RGBA on the file's logical screen (transparent outside
// the frame and where the frame's transparent colour is); nullopt for bytes
// that hold no readable frame or a screen or frame larger than kMaxPixels.
std::optional<Bitmap> decodeGIF(std::span<const uint8_t> bytes);

}  // namespace media
