// Small GIF files made by the tests with giflib's encoder, independent of
// the decoder under test.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fixtures {

struct GifOptions {
  int width = 3, height = 2;           // of the first frame
  int screenWidth = 0, screenHeight = 0;  // the logical screen; the frame's size when 0
  int left = 0, top = 0;
  bool interlace = false;
  int transparentIndex = -1;  // a graphics control block when not -1
  bool secondFrame = false;
};

// A 4-colour palette: black, red, green, blue. Pixel (x, y) has the colour
// (x + y) % 4.
inline std::vector<uint8_t> makeGIF(const GifOptions& o = {}) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* g, const GifByteType* data, int size) {
                                auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
                                v->insert(v->end(), data, data + size);
                                return size;
                              },
                              &error);
  if (!gif) {
    ADD_FAILURE() << "giflib could not open the encoder";
    return {};
  }
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  int sw = o.screenWidth ? o.screenWidth : o.width, sh = o.screenHeight ? o.screenHeight : o.height;
  EGifPutScreenDesc(gif, sw, sh, 2, 0, map);
  int frames = o.secondFrame ? 2 : 1;
  for (int f = 0; f < frames; ++f) {
    if (o.transparentIndex >= 0) {
      GraphicsControlBlock control{};
      control.TransparentColor = o.transparentIndex;
      GifByteType block[4];
      size_t n = EGifGCBToExtension(&control, block);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), block);
    }
    EGifPutImageDesc(gif, o.left, o.top, o.width, o.height, o.interlace, nullptr);
    // The encoder takes rows in file order: for an interlaced frame, the
    // passes' rows one after another.
    std::vector<int> order;
    if (o.interlace) {
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < o.height; y += step[p]) order.push_back(y);
    } else {
      for (int y = 0; y < o.height; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> row(o.width);
    for (int y : order) {
      for (int x = 0; x < o.width; ++x) row[x] = static_cast<GifPixelType>((x + y + f) % 4);
      EGifPutLine(gif, row.data(), o.width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

}  // namespace fixtures
