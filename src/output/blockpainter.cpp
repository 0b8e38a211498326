/*
 * Paints one block of the plan at a time on a large surface and copies its tiles out as bitmap
 * files. Init must succeed first; PaintBlock then fills the surface and the disc counts per tile,
 * which CutTile and DiscsReaching read until the next block replaces them.
 */
#include "output/blockpainter.h"

#include <algorithm>

#include "layout/discrender.h"
#include "output/bitmapwriter.h"

namespace halvex {

ReferencePainter::ReferencePainter(const TilePlan& plan, const OutputSettings& s, const DiscSource& source)
    : plan_(plan), settings_(s), source_(source) {}

Error ReferencePainter::Init() {
  const int width = static_cast<int>(plan_.nBlockWidth), height = static_cast<int>(plan_.nBlockHeight);
  const int edge = static_cast<int>(plan_.nTileEdge);
  if (!block_.Create(width, height) || !tile_.Create(edge, edge)) {
    // The tile surface is not tried once the block surface fails, so an empty block means its size
    // is the one to report.
    return Error::NoMemory(block_.IsEmpty() ? width : edge, block_.IsEmpty() ? height : edge);
  }
  blockDC_.Attach(&block_);
  tileDC_.Attach(&tile_);
  reaching_.assign(static_cast<std::size_t>(plan_.nBlockTilesX) * plan_.nBlockTilesY, 0);
  return {};
}

std::size_t ReferencePainter::BytesFor(const TilePlan& plan) {
  const int edge = static_cast<int>(plan.nTileEdge);
  return CSurface::BytesFor(static_cast<int>(plan.nBlockWidth), static_cast<int>(plan.nBlockHeight)) +
         CSurface::BytesFor(edge, edge) + TileFileBytes(plan);
}

Error ReferencePainter::PaintBlock(int bx, int by) {
  const BlockOffset off = BlockOffsetOf(plan_, bx, by);
  PrepareArea(blockDC_, CRect{0, 0, static_cast<int>(plan_.nBlockWidth), static_cast<int>(plan_.nBlockHeight)});
  tally_ = ListTally{};
  std::fill(reaching_.begin(), reaching_.end(), 0);
  return PaintDiscSource(blockDC_, source_, settings_, off.offX, off.offY, tally_, [&](const DiscRect& rect) {
    Box<int> pixels;
    if (!BlockPixelsOf(plan_, rect, pixels)) return;
    const Box<int> t = TilesMet(plan_, pixels);
    // A disc counts once in each tile its pixels' box meets, so one lying across a border adds to
    // both sides.
    for (int r = t.y0; r < t.y1; ++r)
      for (int c = t.x0; c < t.x1; ++c) ++reaching_[static_cast<std::size_t>(r) * plan_.nBlockTilesX + c];
  });
}

// Tiles are numbered from 1 at the bottom left, the counters from row 0 at the top: in a block of
// 4 x 3 tiles, tile (2, 1) is counter 2 * 4 + 1 = 9.
long long ReferencePainter::DiscsReaching(int tx, int ty) const {
  return reaching_[static_cast<std::size_t>(plan_.nBlockTilesY - ty) * plan_.nBlockTilesX + (tx - 1)];
}

bool ReferencePainter::CutTile(int tx, int ty, std::vector<std::uint8_t>& file) {
  // The source window in the block's y-up logical units: a negative height
  // under that mapping runs downward on the device, as the tile surface does,
  // so the copy is one to one, neither scaled nor mirrored.
  const int edge = static_cast<int>(plan_.nTileEdge);
  tileDC_.StretchBlt(0, 0, edge, edge, &blockDC_, (tx - 1) * plan_.nTileSize, (ty - 1) * plan_.nTileSize + edge,
                     edge, -edge, SRCCOPY);
  return EncodeMonoBmp(tile_, file);
}

}  // namespace halvex
