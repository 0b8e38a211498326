// The output run's fast road: the discs are indexed by the render blocks they
// can reach, a block paints only those, clears only what the previous block
// painted, and a tile window that no disc reaches is known to be blank
// without looking at it. The pixels are those of painting every disc on every
// block: a disc outside a block's window is clipped away there anyway.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/disclist.h"
#include "layout/outputsettings.h"
#include "output/tileplan.h"
#include "platform/surface.h"

namespace halvex {

// Disc numbers per render block, block (bx, by) at (bx - 1) * nBlocksY + by - 1.
class BlockIndex {
 public:
  // A disc goes to every block whose window its rectangle may reach under
  // that block's own rounding: its exact raster extent widened by a margin
  // that covers the float roundings of the placement.
  void Build(const DiscList& discs, const OutputSettings& s, const TilePlan& plan);
  const std::uint32_t* Begin(int bx, int by) const { return ids_.data() + start_[Slot(bx, by)]; }
  std::size_t Count(int bx, int by) const { return start_[Slot(bx, by) + 1] - start_[Slot(bx, by)]; }
  std::size_t Entries() const { return ids_.size(); }

 private:
  std::size_t Slot(int bx, int by) const {
    return static_cast<std::size_t>(bx - 1) * static_cast<std::size_t>(blocksY_) + static_cast<std::size_t>(by - 1);
  }
  int blocksY_ = 0;
  std::vector<std::size_t> start_;
  std::vector<std::uint32_t> ids_;
};

// One worker's block and tile surfaces.
class BlockRenderer {
 public:
  // Creates the two surfaces; false when memory is short.
  bool Init(const TilePlan& plan);

  // Paints block (bx, by) with the given discs, white on black, as the disc
  // renderer would with the block's offsets.
  void Render(const DiscList& discs, const std::uint32_t* ids, std::size_t count,
              const OutputSettings& s, int bx, int by);

  // Whether some painted disc's rectangle meets the window of tile (tx, ty).
  bool Reached(int tx, int ty) const {
    return reached_[static_cast<std::size_t>(plan_.nBlockTilesY - ty) * plan_.nBlockTilesX + (tx - 1)] != 0;
  }

  // Copies tile (tx, ty) onto the tile surface and packs it behind the bitmap
  // header into `file` (62 + S bytes). Returns whether any pixel is white.
  bool CutAndPack(int tx, int ty, std::vector<std::uint8_t>& file);

  CSurface& Block() { return block_; }
  CSurface& Tile() { return tile_; }

 private:
  struct Box {
    int x0, y0, x1, y1;  // device pixels, clipped, right and bottom excluded
  };

  TilePlan plan_;
  CSurface block_, tile_;
  std::vector<Box> painted_;
  std::vector<std::uint8_t> reached_;
};

}  // namespace halvex
