/*
 * Picks a decoder from the bytes' leading signature, trying PNG, then JPEG, then GIF; anything
 * else gives nullopt.
 */
#include "platform/media/image_codec.h"

#include "platform/media/gif_codec.h"
#include "platform/media/jpeg_codec.h"
#include "platform/media/png_codec.h"

namespace media {

std::optional<Bitmap> decodeImage(std::span<const uint8_t> bytes) {
  if (isPNG(bytes)) return decodePNG(bytes);
  if (isJPEG(bytes)) return decodeJPEG(bytes);
  if (isGIF(bytes)) return decodeGIF(bytes);
  return std::nullopt;
}

}  // namespace media
