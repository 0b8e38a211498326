#include "output/blockpainter.h"

#include "layout/discrender.h"
#include "output/bitmapwriter.h"

namespace halvex {

ReferencePainter::ReferencePainter(const TilePlan& plan, const OutputSettings& s, std::string circleListPath)
    : plan_(plan), settings_(s), path_(std::move(circleListPath)) {}

Error ReferencePainter::Init() {
  const int width = static_cast<int>(plan_.nBlockWidth), height = static_cast<int>(plan_.nBlockHeight);
  const int edge = static_cast<int>(plan_.nTileEdge);
  if (!block_.Create(width, height) || !tile_.Create(edge, edge)) {
    Error e;
    e.code = ErrorCode::NoMemory;
    e.n[0] = block_.IsEmpty() ? width : edge;
    e.n[1] = block_.IsEmpty() ? height : edge;
    return e;
  }
  blockDC_.Attach(&block_);
  tileDC_.Attach(&tile_);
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
  skipped_.Clear();
  return PaintCircleFile(blockDC_, path_, settings_, off.offX, off.offY, skipped_);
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
