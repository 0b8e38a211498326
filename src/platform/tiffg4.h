// Bilevel TIFF with CCITT Group 4 compression through libtiff, in memory:
// the 1-bit tiles for archives and large jobs. One strip; 1 bit a pixel;
// photometric MinIsBlack, so a set bit is white as in the BMP and PNG tiles
// (and the black background gives the coder its long runs of 0); the
// physical pixel size in the resolution tags, in pixels per centimetre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/png.h"

namespace halvex {

// The most bytes a Group 4 file of a width x height picture can take. A
// code word advances the coding position by at least a pixel and is at most
// 13 bits; over a row, the modes average at most 8 bits a pixel (a dot grid
// of single pixels, in horizontal and pass modes, takes 4 to 6), with a few
// words for the row's start: a byte a pixel, 8 a row, and room for the tags.
std::size_t MostG4TiffBytes(int width, int height);

// The picture as a TIFF (a BigTIFF when MostG4TiffBytes is beyond a classic
// TIFF's 4 GB, or when `big` asks for one), `pixelsPerCentimetre` in both
// resolution tags (none when 0). False, with libtiff's reason in `why` when
// given, when encoding fails.
bool EncodeG4Tiff(const MonoRows& rows, double pixelsPerCentimetre, std::vector<std::uint8_t>& out,
                  std::string* why = nullptr, bool big = false);

// What a TIFF tile says of itself besides its pixels.
struct G4TiffInfo {
  bool bCentimetres = false;  // resolution unit centimetre
  float fResolutionX = 0, fResolutionY = 0;
};

// Decodes a TIFF of exactly rows.width x rows.height pixels, 1 bit a pixel,
// one sample, MinIsBlack, Group 4, into `rows` (the bits behind a row's last
// pixel cleared). False for any other picture or a damaged file (libtiff
// takes a strip that ends early for a warning and fills the rest: any
// warning while decoding fails it); libtiff allocates no more than the
// file and the picture's own size at once.
bool DecodeG4Tiff(const std::uint8_t* bytes, std::size_t size, const MonoCanvas& rows, G4TiffInfo* info = nullptr,
                  std::string* why = nullptr);

}  // namespace halvex
