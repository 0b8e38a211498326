// A downscaled picture of the whole layout: each overview pixel is the grey
// level of the fraction of white raster pixels under it. Its memory is that
// of the overview, whatever the size of the raster.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/tileplan.h"
#include "platform/error.h"

namespace halvex {

class OverviewImage {
 public:
  // The raster (nTilesX * s by nTilesY * s pixels, margins left out) shrunk
  // by the smallest whole factor that brings its longer side to at most
  // `longestSide` pixels (and no more than 65535); each overview pixel covers
  // factor x factor raster pixels (fewer along the right and bottom edges).
  OverviewImage(const TilePlan& plan, int longestSide);

  // The most memory an overview of the plan takes from its first tile to
  // its PNG: the counts of white pixels, and the picture and its encoding
  // made at the end (in colour with `grid`).
  static std::size_t BytesFor(const TilePlan& plan, int longestSide, bool grid);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Factor() const { return factor_; }
  const TilePlan& Plan() const { return plan_; }

  // Adds the white pixels of tile (col, row)'s own square (its margins belong
  // to its neighbours) from the tile file's bytes: the 62 header bytes, then
  // the rows bottom-up. Safe to call from several threads.
  void AddTile(int col, int row, const std::uint8_t* file);

  // Grey levels, top row first: 255 x white / pixels, rounded.
  std::vector<std::uint8_t> Grey() const;

  // The picture with the tile borders and numbers drawn over the grey:
  // 8-bit RGB, top row first.
  std::vector<std::uint8_t> GridRgb() const;

  // Stores the picture as a PNG: grey, or with `grid` in colour with the tile
  // borders and numbers drawn over it.
  [[nodiscard]] Error WritePng(const std::string& path, bool grid) const;

 private:
  TilePlan plan_;
  long long rasterWidth_ = 0, rasterHeight_ = 0;
  int factor_ = 1, width_ = 0, height_ = 0;
  mutable std::mutex mutex_;
  // White raster pixels per overview pixel (at most factor^2 < 2^32), zeroed
  // memory touched only where a tile adds.
  struct Free {
    std::size_t bytes;
    void operator()(std::uint32_t* p) const;
  };
  std::unique_ptr<std::uint32_t[], Free> white_;
};

}  // namespace halvex
