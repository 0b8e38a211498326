// The tile plan: tile and block counts, surface sizes, block and tile windows,
// tile numbers and the walk order.
//
// Raster coordinates have X to the right and Y upward. Tiles are s x s pixels
// (s = nTileSize) with a margin ring of m pixels; render blocks hold gX x gY
// tiles. Tiles are numbered row by row from 1 at the top-left; blocks and the
// tiles within a block are addressed from the bottom-left (by and ty count
// upward).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "layout/outputsettings.h"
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

}  // namespace halvex
