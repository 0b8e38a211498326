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
#include "output/blockpainter.h"
#include "output/discstore.h"
#include "output/tileplan.h"
#include "platform/ellipse.h"
#include "platform/hugealloc.h"
#include "platform/surface.h"

namespace halvex {

// Disc numbers per render block, block (bx, by) at (bx - 1) * nBlocksY + by - 1.
class BlockIndex {
 public:
  // A disc goes to every block whose window its rectangle may reach under
  // that block's own rounding: its exact raster extent widened by a margin
  // that covers the float roundings of the placement. MemoryBoundIndex, with
  // nothing kept, when the index would take more than `budget` bytes (the
  // entries are counted before any is stored). Long lists are split among up
  // to `threads` threads; the entries of a block are in list order.
  [[nodiscard]] Error Build(const DiscList& discs, const OutputSettings& s, const TilePlan& plan, std::size_t budget,
                            int threads = 1);
  // Bytes the index keeps.
  std::size_t Bytes() const { return start_.size() * sizeof(std::size_t) + ids_.size() * sizeof(std::uint32_t); }
  // The most discs one block has: what a renderer places at once.
  std::size_t MostInABlock() const { return most_; }
  // The entries over every block: 0 when no disc reaches the raster.
  std::size_t Entries() const { return ids_.size(); }
  // Bytes of the renderers' per-disc state for a block of `discs` discs
  // drawn by `rule`.
  static std::size_t RendererBytesFor(std::size_t discs, PixelRule rule);
  const std::uint32_t* Begin(int bx, int by) const { return ids_.data() + start_[Slot(bx, by)]; }
  std::size_t Count(int bx, int by) const { return start_[Slot(bx, by) + 1] - start_[Slot(bx, by)]; }

 private:
  std::size_t Slot(int bx, int by) const {
    return static_cast<std::size_t>(bx - 1) * static_cast<std::size_t>(blocksY_) + static_cast<std::size_t>(by - 1);
  }
  int blocksY_ = 0;
  std::size_t most_ = 0;
  std::vector<std::size_t> start_;
  std::vector<std::uint32_t, HugeAllocator<std::uint32_t>> ids_;
};

// One worker's state in the fast walk.
//
// A block's discs are placed once, with the block's offsets, and sorted into
// the tile windows they reach. Each tile is then painted straight into the
// packed 1-bit rows of its file: every disc's spans, from the one row
// routine the drawing surface uses, cut to the tile window, set the bits of
// their columns. No 24-bit pixel is made; the pixels are those the reference
// walk paints on its block surface and reads back. A tile window that no
// disc reaches is blank without a look, and one that a disc covers whole is
// all white without painting.
class BlockRenderer : public BlockPainter {
 public:
  // The discs of a block from the parsed list by its index, or read from a
  // disc store when the block is painted; either must outlive the renderer.
  BlockRenderer(const DiscList& discs, const BlockIndex& index, const OutputSettings& s, const TilePlan& plan);
  BlockRenderer(const DiscStore& store, const OutputSettings& s, const TilePlan& plan);
  // Sizes the per-tile state.
  [[nodiscard]] Error Init();

  // Places the block's discs and sorts them into its tiles.
  [[nodiscard]] Error PaintBlock(int bx, int by) override;
  bool CutTile(int tx, int ty, std::vector<std::uint8_t>& file) override;
  long long DiscsReaching(int tx, int ty) const override;

  // Memory one renderer takes: a tile file and the tile tables.
  static std::size_t BytesFor(const TilePlan& plan);

 private:
  // A disc placed on the block: the rule's rectangle in device pixels (rows
  // down from the top), a square of columns x0 .. x0 + d - 1 and rows
  // y0 .. y0 + d - 1, and the block's tiles of the plan it meets (as
  // TilesMet counts them). Under the centre rule x0, y0 is the corner of the
  // pixels it covers and d its rows' place in centres_; so it is for a disc
  // of the classic rule whose square passes an int (ClassicFarRows), whose
  // d is -1 - that place.
  struct Placed {
    std::int64_t x0, y0, d;
    Box<int> tiles;
  };
  // A disc in the list of a tile it reaches.
  struct Drawn {
    std::int64_t x0, y0, d;
  };
  // For a circle of diameter d up to kTabledDiameter: the first covered
  // column of each row of its top half, from the rectangle's left (-1 for a
  // row with none); worked out once from the row routine and kept.
  static constexpr std::int64_t kTabledDiameter = 4096;
  const std::vector<std::int32_t>& RowOffsets(std::int64_t d);
  // For a circle of diameter d up to kWordDiameter: each row's covered
  // columns as bits of a word, column 0 in the top bit (0 for a row with
  // none). Moved right by up to 7 they still fit in the word.
  static constexpr std::int64_t kWordDiameter = 56;
  const std::vector<std::uint64_t>& RowMasks(std::int64_t d);
  // The place in centres_ of a disc's rows, from its d.
  static std::size_t CentreSlot(std::int64_t d) { return static_cast<std::size_t>(d < 0 ? -1 - d : d); }
  std::size_t Slot(int tx, int ty) const {
    return static_cast<std::size_t>(plan_.nBlockTilesY - ty) * plan_.nBlockTilesX + (tx - 1);
  }
  // Whether some disc's rectangle meets the window of tile (tx, ty).
  bool Reached(int tx, int ty) const { return reaching_[Slot(tx, ty)] > 0; }
  // Paints tile (tx, ty) into `file`; whether any pixel is white.
  bool CutAndPack(int tx, int ty, std::vector<std::uint8_t>& file);

  const DiscList* discs_ = nullptr;
  const BlockIndex* index_ = nullptr;
  const DiscStore* store_ = nullptr;
  std::vector<StoredDisc> stored_;  // the block's discs, read from the store
  const OutputSettings& settings_;
  TilePlan plan_;
  std::vector<Placed, HugeAllocator<Placed>> placed_;
  // Under the centre rule, the rows of each placed disc (its d is its place
  // here).
  std::vector<CentreRows, HugeAllocator<CentreRows>> centres_;
  // Per tile slot of the block: its discs (those that do not cover it
  // whole), how many discs reach it, and whether one covers it whole (then
  // it is all white, and what else reaches it does not matter).
  std::vector<std::size_t> tileStart_, fill_;
  std::vector<Drawn, HugeAllocator<Drawn>> drawn_;
  std::vector<std::size_t> reaching_;
  std::vector<std::uint8_t> full_;
  std::vector<std::vector<std::int32_t>> rowOffsets_;  // by diameter
  std::vector<std::vector<std::uint64_t>> rowMasks_;   // by diameter
  // By device column and row of the block: the first tile column (row) whose
  // window holds it, and one past the last; empty for blocks wider or taller
  // than this.
  static constexpr std::int64_t kMostTabledPixels = std::int64_t{1} << 16;
  std::vector<std::int32_t> firstColumn_, lastColumn_, firstRow_, lastRow_;
};

}  // namespace halvex
