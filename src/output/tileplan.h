// The tile plan, the one place of the tile geometry: tile and block counts,
// surface sizes, block offsets and tile windows, tile numbers and their rows
// and columns, tile files' names, the tiles of a block and the walk over
// them, the tiles of a set of blocks (a shard's).
//
// Raster coordinates have X to the right and Y upward. Tiles are s x s pixels
// (s = nTileSize) with a margin ring of m pixels; render blocks hold gX x gY
// tiles. Tiles are numbered row by row from 1 at the top-left; blocks and the
// tiles within a block are addressed from the bottom-left (by and ty count
// upward).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/outputsettings.h"
#include "layout/placement.h"
#include "platform/box.h"
#include "platform/error.h"

namespace halvex {

// ceil(quotient) truncated to 64 bits, low 32 bits kept; an infinite, NaN or
// out-of-range quotient gives 0.
std::int32_t CountOf(double quotient);

struct TilePlan {
  int nTileSize = 0, nMargin = 0, nBlockTilesX = 0, nBlockTilesY = 0;
  std::int32_t nTilesX = 0, nTilesY = 0;
  std::int32_t nBlocksX = 0, nBlocksY = 0;
  // gX*s + 2m, gY*s + 2m, s + 2m, in 64 bits so that unchecked settings
  // cannot overflow; CheckTilePlan makes sure they fit an int before a run.
  std::int64_t nBlockWidth = 0, nBlockHeight = 0, nTileEdge = 0;
};

// The plan from loaded settings; no checks of its own.
TilePlan ComputeTilePlan(const OutputSettings& s);

// Refuses settings that cannot give a sound run: an error naming the field
// and its value, or none when the plan is sound. Every count, offset and size
// of a sound plan fits a 32-bit int, and a tile file stays below 4 GB.
[[nodiscard]] Error CheckTilePlan(const OutputSettings& s, const TilePlan& plan);

// The size of a tile file, 62 header bytes and the rows.
std::size_t TileFileBytes(const TilePlan& plan);

// The raster's extent in layout units, the outer tiles' margins included:
// a disc at layout (x, y) lands at raster pixel ((x + fOffsetX) * dScale +
// nMargin, ...), and the raster's pixels span [0, nTilesX * s + 2m) along X.
struct LayoutExtent {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
LayoutExtent RasterExtentOf(const OutputSettings& s, const TilePlan& plan);

// The extent of a list's discs in layout units, gathered disc by disc: what
// a run that finds no disc on its raster says of where they lie.
class DiscExtent {
 public:
  void Add(float x, float y, float r) {
    const double X = x, Y = y, R = std::fabs(static_cast<double>(r));
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(R)) return;
    e_.x0 = any_ ? std::min(e_.x0, X - R) : X - R;
    e_.x1 = any_ ? std::max(e_.x1, X + R) : X + R;
    e_.y0 = any_ ? std::min(e_.y0, Y - R) : Y - R;
    e_.y1 = any_ ? std::max(e_.y1, Y + R) : Y + R;
    any_ = true;
  }
  // NoDiscOnRaster for the `discs` discs of `path`.
  [[nodiscard]] Error NoneOnRaster(const std::string& path, long long discs, const OutputSettings& s,
                                   const TilePlan& plan) const {
    const LayoutExtent r = RasterExtentOf(s, plan);
    return Error::NoDiscOnRaster(path, discs, any_, {e_.x0, e_.x1, e_.y0, e_.y1}, {r.x0, r.x1, r.y0, r.y1});
  }

 private:
  LayoutExtent e_;
  bool any_ = false;
};

// Offsets handed to the renderer for block (bx, by): minus the block's pixel
// position in the raster.
struct BlockOffset {
  int offX = 0, offY = 0;
};
BlockOffset BlockOffsetOf(const TilePlan& plan, int bx, int by);

// Tile (tx, ty) of block (bx, by): its column (1 = left), row (1 = top) and
// number, or the verdict that it lies past the raster and is skipped.
struct TileCut {
  bool bSkipped = true;
  int col = 0, row = 0, number = 0;
};
TileCut TileOf(const TilePlan& plan, int bx, int by, int tx, int ty);

// The render block (bx, by) that holds the tile of column `col` and row `row`.
struct BlockPosition {
  int bx = 0, by = 0;
};
BlockPosition BlockOfTile(const TilePlan& plan, int col, int row);

// Blocks counted from 0 in walk order (bx outer, by inner): the slot of
// block (bx, by), and the block of a slot.
inline int BlockSlot(const TilePlan& plan, int bx, int by) { return (bx - 1) * plan.nBlocksY + by - 1; }
inline BlockPosition BlockAtSlot(const TilePlan& plan, int slot) {
  return {slot / plan.nBlocksY + 1, slot % plan.nBlocksY + 1};
}
inline int BlockCount(const TilePlan& plan) { return plan.nBlocksX * plan.nBlocksY; }

// Tiles are numbered 1 .. TileCount(plan), row by row from the top-left.
inline long long TileCount(const TilePlan& plan) { return static_cast<long long>(plan.nTilesX) * plan.nTilesY; }
// The column and row of tile `number`, and the number of a column and row.
struct TilePlace {
  int col = 0, row = 0;
};
inline TilePlace TilePlaceOf(const TilePlan& plan, long long number) {
  return {static_cast<int>((number - 1) % plan.nTilesX) + 1, static_cast<int>((number - 1) / plan.nTilesX) + 1};
}
inline long long TileNumberAt(const TilePlan& plan, int col, int row) {
  return static_cast<long long>(row - 1) * plan.nTilesX + col;
}

// The raster window of tile (col, row), margins included, in raster pixels
// with y up from the raster's bottom-left.
PixelBox TileWindowOf(const TilePlan& plan, int col, int row);

// The pixels of a disc's rectangle on the device of its render block (y
// down from the block's top, as the drawing surface maps the block), clipped
// to the block; false when none lie on it.
bool BlockPixelsOf(const TilePlan& plan, const DiscRect& rect, Box<int>& pixels);

// The block's tiles whose windows meet a box of its device pixels: columns
// from the left and rows from the top, from 0. A block's tile windows are
// [c * s, c * s + edge) on both axes; tile (tx, ty) is column tx - 1, row
// nBlockTilesY - ty.
Box<int> TilesMet(const TilePlan& plan, const Box<int>& pixels);

// The tiles of block (bx, by) that a disc placed on it reaches, of those
// that lie within the raster (columns from the left, rows from the top, as
// TilesMet); false when it reaches none. These are the tiles whose discs the
// fast walk counts, and the ones it may write.
bool TilesReachedOnBlock(const TilePlan& plan, const OutputSettings& s, int bx, int by, float x, float y, float r,
                         Box<int>& tiles);

// The file of tile `number` in its folder: "<number>.<extension>".
std::string TileFileName(long long number, const char* extension);

// The tiles of block (bx, by) that lie within the raster (a block of the
// last column or row may reach past it).
struct BlockTiles {
  int columns = 0, rows = 0;
  long long Count() const { return static_cast<long long>(columns) * rows; }
};
BlockTiles TilesOfBlock(const TilePlan& plan, int bx, int by);

// The walk over the tiles of one block: its tile rows from the bottom, each
// from the left, calling rowBegun(ty) before each row (every row of the
// block, even one past the raster) and visit(cut, tx, ty) for each tile
// within the raster. Either returning false ends the walk, and then so does
// this (false).
template <typename RowBegun, typename Visit>
bool WalkTilesOfBlock(const TilePlan& plan, int bx, int by, RowBegun&& rowBegun, Visit&& visit) {
  for (int ty = 1; ty <= plan.nBlockTilesY; ++ty) {
    if (!rowBegun(ty)) return false;
    for (int tx = 1; tx <= plan.nBlockTilesX; ++tx) {
      const TileCut cut = TileOf(plan, bx, by, tx, ty);
      if (!cut.bSkipped && !visit(cut, tx, ty)) return false;
    }
  }
  return true;
}
template <typename Visit>
bool WalkTilesOfBlock(const TilePlan& plan, int bx, int by, Visit&& visit) {
  return WalkTilesOfBlock(plan, bx, by, [](int) { return true; }, visit);
}

// The render blocks a disc may reach under each block's own rounding of the
// placement: its exact raster extent widened by a pad that covers the float
// roundings, so that no block it reaches is left out. Blocks are counted from
// 0 here (columns x0..x1, rows y0..y1, both ends in; slot x * nBlocksY + y).
class BlockReach {
 public:
  BlockReach(const OutputSettings& s, const TilePlan& plan)
      : offX_(s.fOffsetX), offY_(s.fOffsetY), scale_(s.dScale), margin_(plan.nMargin),
        perX_(1 / (static_cast<double>(plan.nBlockTilesX) * plan.nTileSize)),
        perY_(1 / (static_cast<double>(plan.nBlockTilesY) * plan.nTileSize)),
        // The largest block coordinate magnitude a disc can have is about its
        // raster position plus the raster extent; float roundings of the
        // placement stay within a few units in the last place of that.
        extent_(std::max(static_cast<double>(plan.nBlockTilesX) * plan.nTileSize * plan.nBlocksX,
                         static_cast<double>(plan.nBlockTilesY) * plan.nTileSize * plan.nBlocksY) +
                2 * static_cast<double>(plan.nMargin)),
        blocksX_(plan.nBlocksX), blocksY_(plan.nBlocksY) {}

  // False when the disc reaches no block (or is not finite, or of no size).
  bool Of(float x, float y, float r, int& x0, int& x1, int& y0, int& y1) const {
    const float sx = x + offX_;
    const float sy = y + offY_;
    const double X = static_cast<double>(sx) * scale_;
    const double Y = static_cast<double>(sy) * scale_;
    const double R = std::fabs(static_cast<double>(r) * scale_);
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(R) || R == 0) return false;
    const double pad = 3 + (std::max(std::fabs(X), std::fabs(Y)) + R + extent_) * 0x1p-20;
    return Range(X - R - pad, X + R + pad, perX_, blocksX_, x0, x1) &&
           Range(Y - R - pad, Y + R + pad, perY_, blocksY_, y0, y1);
  }

 private:
  // The floor of a block coordinate held to [-1, count] (where it is the
  // floor of the coordinate for every comparison made here), by truncation.
  static int BlockOf(double v, int count) {
    v = std::min(std::max(v, -1.0), static_cast<double>(count));
    return static_cast<int>(v + 1) - 1;
  }
  // Block indexes [lo, hi] (clamped to [0, count - 1]) whose windows
  // [i * span - m, (i + 1) * span + m) meet the raster interval [a, b].
  // Multiplying by the inverse span and truncating may put a bound a block
  // off where it falls within a few ulps of a window's edge; the pad keeps
  // the disc itself clear of such an edge.
  bool Range(double a, double b, double per, int count, int& lo, int& hi) const {
    const int first = BlockOf((a - margin_) * per, count);
    const int last = BlockOf((b + margin_) * per, count);
    if (last < 0 || first > count - 1) return false;
    lo = std::max(first, 0);
    hi = std::min(last, count - 1);
    return lo <= hi;
  }

  float offX_, offY_;
  double scale_, margin_, perX_, perY_, extent_;
  int blocksX_, blocksY_;
};

// A set of blocks (a shard's), and whether a tile lies in one of them.
class BlockSet {
 public:
  // Every block of the plan.
  explicit BlockSet(const TilePlan& plan);
  // The blocks of these slots.
  BlockSet(const TilePlan& plan, const std::vector<int>& slots);
  bool HoldsTile(long long number) const;
  // Their tiles in number order.
  std::vector<long long> TileNumbers() const;

 private:
  TilePlan plan_;
  std::vector<char> mine_;  // by slot; empty for every block
};

}  // namespace halvex
