// PNG through libpng: the overviews (8-bit grey or RGB, at the fastest
// compression: mostly smooth pictures) and the 1-bit tiles (greyscale of bit
// depth 1, 1 white, with their physical pixel size), bytes in memory for the
// platform's file writes to store, and the tiles read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex {

// Encodes `width` x `height` pixels of `channels` bytes each (1 grey, 3 RGB),
// rows top first, tightly packed. False when the encoder fails.
bool EncodePng(int width, int height, int channels, const std::uint8_t* pixels, std::vector<std::uint8_t>& out);

// A 1-bit picture in memory: `height` rows of `width` pixels, the leftmost
// pixel in the most significant bit of a row's first byte, 1 white; the top
// row at `top`, each next row `stride` bytes on (negative for rows stored
// bottom-up). The bits behind a row's last pixel are zero.
template <typename Byte>
struct MonoRowsOf {
  int width = 0, height = 0;
  Byte* top = nullptr;
  std::ptrdiff_t stride = 0;

  Byte* Row(int y) const { return top + stride * y; }
};
using MonoRows = MonoRowsOf<const std::uint8_t>;   // to encode
using MonoCanvas = MonoRowsOf<std::uint8_t>;       // to decode into

// The picture as a 1-bit greyscale PNG with a pHYs chunk of `pixelsPerMetre`
// on both axes (none when 0). False when the encoder fails.
bool EncodeMonoPng(const MonoRows& rows, std::uint32_t pixelsPerMetre, std::vector<std::uint8_t>& out);

// What a 1-bit PNG says of itself besides its pixels.
struct MonoPngInfo {
  bool bPhysical = false;  // a pHYs chunk in metres
  std::uint32_t nPixelsPerMetreX = 0, nPixelsPerMetreY = 0;
};

// Decodes a 1-bit greyscale, non-interlaced PNG of exactly rows.width x
// rows.height pixels into `rows` (the bits behind a row's last pixel
// cleared). False for any other picture, a damaged file or one that ends
// early; nothing beyond the picture's own size is allocated.
bool DecodeMonoPng(const std::uint8_t* bytes, std::size_t size, const MonoCanvas& rows, MonoPngInfo* info = nullptr);

}  // namespace halvex
