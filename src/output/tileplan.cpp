/*
 * Does the arithmetic that turns layout settings into tile and block counts, and converts between
 * tile numbers, raster columns and rows, and render blocks. ComputeTilePlan accepts unchecked
 * settings. The later functions divide by the plan's sizes and narrow 64-bit results to int, so
 * they rely on CheckTilePlan having passed. Tile rows count down from the top while blocks count
 * up from the bottom, hence the recurring nTilesY + 1 - row. A disc's path through
 * TilesReachedOnBlock runs from block offset to pixel rectangle, clipped device pixels, tile
 * windows and finally the tiles inside the raster.
 */
#include "output/tileplan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "output/bitmapwriter.h"

namespace halvex {

std::int32_t CountOf(double quotient) {
  const double c = std::ceil(quotient);
  // Beyond the 64-bit range the conversion yields 0x8000000000000000, whose
  // low 32 bits are 0.
  if (!(c > -9223372036854775808.0 && c < 9223372036854775808.0)) return 0;
  const auto wide = static_cast<std::int64_t>(c);
  // Only the low 32 bits survive, so 4294967297 comes back as 1. A wrapped count can look
  // plausible, which is why CheckCount tests the double quotient instead.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

// Dividing in double lets a tile size of 0 yield a count of 0 instead of an integer division by
// zero, so the plan can be computed before it is checked.
TilePlan ComputeTilePlan(const OutputSettings& s) {
  TilePlan p;
  p.nTileSize = s.nTileSize;
  p.nMargin = s.nMargin;
  p.nBlockTilesX = s.nBlockTilesX;
  p.nBlockTilesY = s.nBlockTilesY;
  const double size = static_cast<double>(s.nTileSize);
  p.nTilesX = CountOf(static_cast<double>(s.fLayoutWidth) * s.dScale / size);
  p.nTilesY = CountOf(static_cast<double>(s.fLayoutHeight) * s.dScale / size);
  // Blocks are counted from the rounded tile count: 4 tiles in blocks of 3 give 2 blocks, the
  // second only partly filled.
  p.nBlocksX = CountOf(static_cast<double>(p.nTilesX) / static_cast<double>(s.nBlockTilesX));
  p.nBlocksY = CountOf(static_cast<double>(p.nTilesY) / static_cast<double>(s.nBlockTilesY));
  const std::int64_t m2 = 2 * std::int64_t{s.nMargin};
  p.nBlockWidth = std::int64_t{s.nBlockTilesX} * s.nTileSize + m2;
  p.nBlockHeight = std::int64_t{s.nBlockTilesY} * s.nTileSize + m2;
  p.nTileEdge = std::int64_t{s.nTileSize} + m2;
  return p;
}

namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// A tile count check: the exact quotient the count comes from.
Error CheckCount(int axis, const char* field, float extent, double scale, int size) {
  const double value = static_cast<double>(extent);
  const double q = value * scale / static_cast<double>(size);
  if (!std::isfinite(extent)) return Error::ExtentNotFinite(field, value);
  // Written as a negation so that a NaN quotient is refused along with zero and negative ones.
  if (!(q > 0)) return Error::NoTiles(field, value, axis);
  if (std::ceil(q) > static_cast<double>(kIntMax)) return Error::TooManyTiles(field, value, std::ceil(q), axis);
  return {};
}

}  // namespace

std::size_t TileFileBytes(const TilePlan& p) {
  // The clamp keeps the cast in range for an unchecked plan; CheckTilePlan calls this only once
  // the edge is known to fit.
  const int edge = static_cast<int>(std::min<std::int64_t>(p.nTileEdge, kIntMax));
  return kMonoBmpHeaderBytes + MonoImageBytes(edge, edge);
}

LayoutExtent RasterExtentOf(const OutputSettings& s, const TilePlan& plan) {
  const double m = static_cast<double>(plan.nMargin);
  // Inverts the disc placement: with margin 8, scale 2 and offset 10, pixel 0 lies at (0 - 8) / 2
  // - 10 = -14.
  auto layout = [&](double pixel, float offset) { return (pixel - m) / s.dScale - static_cast<double>(offset); };
  const double w = static_cast<double>(plan.nTilesX) * plan.nTileSize + 2 * m;
  const double h = static_cast<double>(plan.nTilesY) * plan.nTileSize + 2 * m;
  return {layout(0, s.fOffsetX), layout(w, s.fOffsetX), layout(0, s.fOffsetY), layout(h, s.fOffsetY)};
}

Error CheckTilePlan(const OutputSettings& s, const TilePlan& p) {
  // Sizes and scale come first because the quotients in CheckCount divide by the tile size and
  // multiply by the scale.
  if (s.nTileSize <= 0) return Error::SettingsField(ErrorCode::TileSizeNotPositive, "nTileSize", s.nTileSize);
  if (s.nBlockTilesX <= 0) return Error::SettingsField(ErrorCode::BlockTilesNotPositive, "nBlockTilesX", s.nBlockTilesX);
  if (s.nBlockTilesY <= 0) return Error::SettingsField(ErrorCode::BlockTilesNotPositive, "nBlockTilesY", s.nBlockTilesY);
  if (s.nMargin < 0) return Error::SettingsField(ErrorCode::MarginNegative, "nMargin", s.nMargin);
  if (!std::isfinite(s.dScale) || !(s.dScale > 0)) {
    return Error::ScaleNotPositive(s.dScale, static_cast<double>(s.fRefPixels), static_cast<double>(s.fRefLength));
  }
  if (Error e = CheckCount(0, "fLayoutWidth", s.fLayoutWidth, s.dScale, s.nTileSize)) return e;
  if (Error e = CheckCount(1, "fLayoutHeight", s.fLayoutHeight, s.dScale, s.nTileSize)) return e;
  if (std::int64_t{p.nTilesX} * p.nTilesY > kIntMax) {
    return Error::TileNumbersOverflow(p.nTilesX, p.nTilesY);
  }
  // Block offsets and the raster extent, with the margins, are pixel
  // coordinates of 32-bit ints.
  const std::int64_t rasterX = std::int64_t{p.nBlocksX} * s.nBlockTilesX * s.nTileSize + 2 * std::int64_t{s.nMargin};
  // Both extents cover whole blocks, so a partly filled last block counts in full.
  const std::int64_t rasterY = std::int64_t{p.nBlocksY} * s.nBlockTilesY * s.nTileSize + 2 * std::int64_t{s.nMargin};
  if (rasterX > kIntMax || rasterY > kIntMax || p.nBlockWidth > kIntMax || p.nBlockHeight > kIntMax ||
      p.nTileEdge > kIntMax) {
    return Error::RasterTooLarge(rasterX, rasterY, p.nBlockWidth, p.nBlockHeight, p.nTileEdge);
  }
  if (TileFileBytes(p) > std::numeric_limits<std::uint32_t>::max()) {
    return Error::TileFileTooLarge(p.nTileEdge);
  }
  return {};
}

BlockOffset BlockOffsetOf(const TilePlan& p, int bx, int by) {
  return {static_cast<int>(-std::int64_t{bx - 1} * p.nBlockTilesX * p.nTileSize),
          static_cast<int>(-std::int64_t{by - 1} * p.nBlockTilesY * p.nTileSize)};
}

// With 5 tile rows in blocks of 4, by = 2 and ty = 1 give rb = 5 and row 1, the top row; ty = 2
// gives row 0, and the cut keeps its default bSkipped = true.
TileCut TileOf(const TilePlan& p, int bx, int by, int tx, int ty) {
  TileCut t;
  const std::int64_t col = std::int64_t{bx - 1} * p.nBlockTilesX + tx;
  const std::int64_t rb = std::int64_t{by - 1} * p.nBlockTilesY + ty;
  const std::int64_t row = std::int64_t{p.nTilesY} + 1 - rb;
  if (col < 1 || col > p.nTilesX || row < 1 || row > p.nTilesY) return t;
  t.bSkipped = false;
  t.col = static_cast<int>(col);
  t.row = static_cast<int>(row);
  t.number = static_cast<int>(TileNumberAt(p, t.col, t.row));
  return t;
}

// Reverses the addressing of TileOf: of 5 tile rows in blocks of 4, row 1 has rb = 5 and so by =
// 2.
BlockPosition BlockOfTile(const TilePlan& p, int col, int row) {
  const std::int64_t rb = std::int64_t{p.nTilesY} + 1 - row;  // rows counted up from the bottom
  return {static_cast<int>((col - 1) / p.nBlockTilesX + 1), static_cast<int>((rb - 1) / p.nBlockTilesY + 1)};
}

// Zero is the inner edge of the first tile, so its window starts at -m, whereas RasterExtentOf
// counts from the margin's outer edge. Neighbouring windows overlap by 2m: for s = 512 and m = 8,
// columns 1 and 2 span [-8, 520) and [504, 1032).
PixelBox TileWindowOf(const TilePlan& plan, int col, int row) {
  const std::int64_t s = plan.nTileSize, m = plan.nMargin;
  const std::int64_t rb = std::int64_t{plan.nTilesY} + 1 - row;
  return {(col - 1) * s - m, (rb - 1) * s - m, col * s + m, rb * s + m};
}

bool BlockPixelsOf(const TilePlan& plan, const DiscRect& rect, Box<int>& pixels) {
  const std::int64_t width = plan.nBlockWidth, height = plan.nBlockHeight;
  // Device y = height - logical y: the rectangle's logical rows flip.
  const PixelBox device = BoxBetween(rect.left, height - rect.top, rect.right, height - rect.bottom);
  const std::int64_t x0 = std::max<std::int64_t>(device.x0, 0), x1 = std::min(device.x1, width);
  const std::int64_t y0 = std::max<std::int64_t>(device.y0, 0), y1 = std::min(device.y1, height);
  // An empty intersection leaves pixels untouched. Otherwise the clipped bounds lie within the
  // block and fit an int.
  if (x0 >= x1 || y0 >= y1) return false;
  pixels = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
  return true;
}

// Expects a non-empty box with no negative bounds, as BlockPixelsOf delivers. For s = 512 and edge
// = 528, x0 = 527 starts at tile 0 and x0 = 528 at tile 1. The separate case for v0 < edge is
// needed because integer division truncates toward zero: -1 / 512 + 1 would give 1 and lose tile
// 0.
Box<int> TilesMet(const TilePlan& plan, const Box<int>& pixels) {
  const int size = plan.nTileSize;
  const int edge = static_cast<int>(plan.nTileEdge);
  // A window [c * s, c * s + edge) meets [x0, x1) when c * s < x1 and
  // c * s + edge > x0.
  auto first = [&](int v0) { return v0 - edge < 0 ? 0 : (v0 - edge) / size + 1; };
  return {first(pixels.x0), first(pixels.y0), std::min((pixels.x1 - 1) / size + 1, plan.nBlockTilesX),
          std::min((pixels.y1 - 1) / size + 1, plan.nBlockTilesY)};
}

bool TilesReachedOnBlock(const TilePlan& plan, const OutputSettings& s, int bx, int by, float x, float y, float r,
                         Box<int>& tiles) {
  const BlockOffset off = BlockOffsetOf(plan, bx, by);
  DiscRect rect;
  if (!PlaceDisc(x, y, r, s, off.offX, off.offY, rect)) {
    // A square past the int's range: the pixels its circle covers.
    const CentreRows rows = ClassicFarRows(x, y, r, s, off.offX, off.offY, 1, 0);
    if (!rows.Drawable()) return false;
    rect = DiscRect{rows.Left(), rows.Top(), rows.Right(), rows.Bottom()};
  }
  Box<int> pixels;
  if (!BlockPixelsOf(plan, rect, pixels)) return false;
  const Box<int> met = TilesMet(plan, pixels);
  const BlockTiles in = TilesOfBlock(plan, bx, by);
  // Rows here count from the top, but a partly filled block has its tiles at the bottom, so the
  // first nBlockTilesY - in.rows rows are cut. With 4 rows of which 1 is in the raster, y0 is at
  // least 3.
  tiles = {met.x0, std::max(met.y0, plan.nBlockTilesY - in.rows), std::min(met.x1, in.columns), met.y1};
  return tiles.x0 < tiles.x1 && tiles.y0 < tiles.y1;
}

std::string TileFileName(long long number, const char* extension) {
  return std::to_string(number) + "." + extension;
}

// The last block gets the remainder, such as min(3, 4 - 3) = 1 column; a block wholly past the
// raster gets 0 instead of a negative count.
BlockTiles TilesOfBlock(const TilePlan& p, int bx, int by) {
  const std::int64_t columns = std::min<std::int64_t>(p.nBlockTilesX, p.nTilesX - std::int64_t{bx - 1} * p.nBlockTilesX);
  const std::int64_t rows = std::min<std::int64_t>(p.nBlockTilesY, p.nTilesY - std::int64_t{by - 1} * p.nBlockTilesY);
  return {static_cast<int>(std::max<std::int64_t>(columns, 0)), static_cast<int>(std::max<std::int64_t>(rows, 0))};
}

// Leaves mine_ empty, which HoldsTile reads as every block.
BlockSet::BlockSet(const TilePlan& plan) : plan_(plan) {}

BlockSet::BlockSet(const TilePlan& plan, const std::vector<int>& slots)
    : plan_(plan), mine_(static_cast<std::size_t>(BlockCount(plan)), 0) {
  // Slots must lie in 0 .. BlockCount - 1, as no bounds are checked; duplicates do no harm. An
  // empty slot list still leaves mine_ sized by the block count, so for a plan with blocks it
  // holds no tile.
  for (const int b : slots) mine_[static_cast<std::size_t>(b)] = 1;
}

bool BlockSet::HoldsTile(long long number) const {
  if (mine_.empty()) return true;
  const TilePlace at = TilePlaceOf(plan_, number);
  const BlockPosition block = BlockOfTile(plan_, at.col, at.row);
  return mine_[static_cast<std::size_t>(BlockSlot(plan_, block.bx, block.by))] != 0;
}

// Tests every tile number of the plan, so the cost follows the whole raster even for a few blocks,
// and the result comes out ascending without a sort.
std::vector<long long> BlockSet::TileNumbers() const {
  std::vector<long long> numbers;
  const long long total = TileCount(plan_);
  if (mine_.empty()) numbers.reserve(static_cast<std::size_t>(total));
  for (long long n = 1; n <= total; ++n) {
    if (HoldsTile(n)) numbers.push_back(n);
  }
  return numbers;
}

}  // namespace halvex
