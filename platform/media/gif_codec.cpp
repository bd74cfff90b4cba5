/*
 * Decodes the first frame of an in-memory GIF into a Bitmap the size of the file's logical screen,
 * using giflib. decodeGIF opens the file with a Reader as giflib's user data, so readBytes serves
 * every read from the span. Closer ties DGifCloseFile to the handle, so each early return frees
 * it. Records are walked up to the first image descriptor, keeping the transparent index from any
 * graphics control block met on the way. The frame's palette indices are then read and painted
 * onto a zero-filled RGBA screen.
 */
#include "platform/media/gif_codec.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace media {

namespace {

struct Reader {
  std::span<const uint8_t> bytes;
  size_t offset = 0;
};

// giflib's input callback copies the smaller of the request and what is left. Once the span is
// used up it returns 0, and a negative request copies nothing.
int readBytes(GifFileType* gif, GifByteType* into, int wanted) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  size_t n = std::min<size_t>(static_cast<size_t>(wanted < 0 ? 0 : wanted), reader->bytes.size() - reader->offset);
  std::memcpy(into, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

struct Closer {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

bool isGIF(std::span<const uint8_t> bytes) {
  return bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0);
}

std::optional<Bitmap> decodeGIF(std::span<const uint8_t> bytes) {
  if (!isGIF(bytes)) return std::nullopt;
  Reader reader{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&reader, readBytes, &error));
  if (!gif) return std::nullopt;

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) return std::nullopt;  // no frame
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    break;
  }

  const GifImageDesc& frame = gif->Image;
  // The frame's local palette is preferred to the screen's global one; a frame with neither is
  // rejected.
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colors || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) return std::nullopt;
  uint64_t framePixels = uint64_t(frame.Width) * uint64_t(frame.Height);
  // A screen that states a width or height of 0 takes the frame's size instead.
  uint32_t width = gif->SWidth > 0 ? static_cast<uint32_t>(gif->SWidth) : static_cast<uint32_t>(frame.Width);
  uint32_t height = gif->SHeight > 0 ? static_cast<uint32_t>(gif->SHeight) : static_cast<uint32_t>(frame.Height);
  // Both counts are checked before anything is allocated. For example, a 10000×10000 screen is
  // 10^8 pixels, which is above 2^26 (67,108,864), so it gives nullopt.
  if (framePixels > kMaxPixels || uint64_t{width} * height > kMaxPixels) return std::nullopt;

  std::vector<GifPixelType> indices(framePixels);
  auto row = [&](int y) { return indices.data() + size_t(y) * size_t(frame.Width); };
  if (frame.Interlace) {
    // Interlaced rows arrive in four passes, and row(y) stores each at its place. With height 5
    // the order is row 0, then 4, then 2, then 1 and 3.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < frame.Height; y += kStep[pass])
        if (DGifGetLine(gif.get(), row(y), frame.Width) == GIF_ERROR) return std::nullopt;
  } else {
    for (int y = 0; y < frame.Height; ++y)
      if (DGifGetLine(gif.get(), row(y), frame.Width) == GIF_ERROR) return std::nullopt;
  }

  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  // Zero-filled, so screen pixels outside the frame and skipped indices stay transparent black
  // (0,0,0,0).
  bitmap.pixels.assign(uint64_t{width} * height * 4, 0);
  for (int y = 0; y < frame.Height; ++y) {
    uint64_t cy = uint64_t(frame.Top) + uint64_t(y);
    // Parts of the frame past the screen's bottom or right edge are clipped.
    if (cy >= height) break;
    for (int x = 0; x < frame.Width; ++x) {
      uint64_t cx = uint64_t(frame.Left) + uint64_t(x);
      if (cx >= width) break;
      int index = row(y)[x];
      // The transparent index, and indices past the palette's end, leave the pixel transparent.
      if (index == transparent || index >= colors->ColorCount) continue;
      const GifColorType& c = colors->Colors[index];
      uint8_t* p = &bitmap.pixels[(cy * width + cx) * 4];
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
      p[3] = 255;
    }
  }
  return bitmap;
}

}  // namespace media
