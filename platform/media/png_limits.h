// The bounds of every PNG read (the decoder's and the metadata reader's),
// set before libpng reads a byte, so that a small file cannot make it
// allocate much: a side longer than kMaxPNGSide fails the header, an
// ancillary chunk longer than kMaxPNGChunkBytes is not kept, and no single
// allocation of libpng's own may pass kMaxPNGChunkBytes (libpng takes the
// declared length of some chunks, eXIf among them, before it reads their
// data, whatever the chunk limit says). Pixel memory is the caller's and is
// bounded by kMaxPixels.
#pragma once

#include <png.h>

#include <cstdlib>

namespace media::detail {

inline constexpr png_uint_32 kMaxPNGSide = png_uint_32{1} << 16;
inline constexpr png_alloc_size_t kMaxPNGChunkBytes = png_alloc_size_t{8} << 20;
inline constexpr png_uint_32 kMaxPNGAncillaryChunks = 1000;

inline png_voidp boundedPNGAlloc(png_structp, png_alloc_size_t size) {
  return size <= kMaxPNGChunkBytes ? std::malloc(size) : nullptr;  // libpng reports the refusal
}
inline void pngFree(png_structp, png_voidp p) { std::free(p); }

// A read struct with the bounds set; nullptr when libpng cannot make one.
inline png_structp createBoundedPNGReader(png_error_ptr onError, png_error_ptr onWarning) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning, nullptr,
                                             boundedPNGAlloc, pngFree);
  if (!png) return nullptr;
  png_set_user_limits(png, kMaxPNGSide, kMaxPNGSide);
  png_set_chunk_malloc_max(png, kMaxPNGChunkBytes);
  png_set_chunk_cache_max(png, kMaxPNGAncillaryChunks);
  return png;
}

}  // namespace media::detail
