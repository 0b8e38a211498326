#include "output/blockrender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "layout/placement.h"
#include "output/bitmapwriter.h"
#include "platform/monopack.h"

namespace halvex {

namespace {

// Block indexes [lo, hi] (0-based, clamped to [0, count - 1]) whose windows
// [i * span - m, (i + 1) * span + m) meet the raster interval [a, b].
bool BlockRange(double a, double b, double span, double m, int count, int& lo, int& hi) {
  const double first = std::floor((a - m) / span);
  const double last = std::floor((b + m) / span);
  if (last < 0 || first > count - 1) return false;
  lo = first < 0 ? 0 : static_cast<int>(first);
  hi = last > count - 1 ? count - 1 : static_cast<int>(last);
  return lo <= hi;
}

}  // namespace

void BlockIndex::Build(const DiscList& discs, const OutputSettings& s, const TilePlan& plan) {
  blocksY_ = plan.nBlocksY;
  const std::size_t blocks = static_cast<std::size_t>(plan.nBlocksX) * static_cast<std::size_t>(plan.nBlocksY);
  start_.assign(blocks + 1, 0);
  ids_.clear();
  const double spanX = static_cast<double>(plan.nBlockTilesX) * plan.nTileSize;
  const double spanY = static_cast<double>(plan.nBlockTilesY) * plan.nTileSize;
  const double m = plan.nMargin;
  // The largest block coordinate magnitude a disc can have is about its
  // raster position plus the raster extent; float roundings of the placement
  // stay within a few units in the last place of that.
  const double extent = std::max(spanX * plan.nBlocksX, spanY * plan.nBlocksY) + 2 * m;

  auto forEachBlock = [&](std::size_t i, auto&& visit) {
    const float sx = discs.x[i] + s.fOffsetX;
    const float sy = discs.y[i] + s.fOffsetY;
    const double X = static_cast<double>(sx) * s.dScale;
    const double Y = static_cast<double>(sy) * s.dScale;
    const double R = std::fabs(static_cast<double>(discs.r[i]) * s.dScale);
    if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(R) || R == 0) return;
    const double pad = 3 + (std::max(std::fabs(X), std::fabs(Y)) + R + extent) * 0x1p-20;
    int x0, x1, y0, y1;
    if (!BlockRange(X - R - pad, X + R + pad, spanX, m, plan.nBlocksX, x0, x1)) return;
    if (!BlockRange(Y - R - pad, Y + R + pad, spanY, m, plan.nBlocksY, y0, y1)) return;
    for (int bx = x0; bx <= x1; ++bx)
      for (int by = y0; by <= y1; ++by) visit(static_cast<std::size_t>(bx) * plan.nBlocksY + by);
  };

  const std::size_t n = discs.Size();
  for (std::size_t i = 0; i < n; ++i) forEachBlock(i, [&](std::size_t slot) { ++start_[slot + 1]; });
  for (std::size_t b = 0; b < blocks; ++b) start_[b + 1] += start_[b];
  ids_.resize(start_[blocks]);
  std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    forEachBlock(i, [&](std::size_t slot) { ids_[fill[slot]++] = static_cast<std::uint32_t>(i); });
  }
}

bool BlockRenderer::Init(const TilePlan& plan) {
  plan_ = plan;
  reached_.assign(static_cast<std::size_t>(plan.nBlockTilesX) * plan.nBlockTilesY, 0);
  painted_.clear();
  return block_.Create(static_cast<int>(plan.nBlockWidth), static_cast<int>(plan.nBlockHeight)) &&
         tile_.Create(static_cast<int>(plan.nTileEdge), static_cast<int>(plan.nTileEdge));
}

void BlockRenderer::Render(const DiscList& discs, const std::uint32_t* ids, std::size_t count,
                           const OutputSettings& s, int bx, int by) {
  const int width = block_.Width(), height = block_.Height();
  // What the previous block painted is all that is not black.
  for (const Box& b : painted_) {
    for (int y = b.y0; y < b.y1; ++y) {
      std::memset(block_.Row(y) + 3 * static_cast<std::size_t>(b.x0), 0, 3 * static_cast<std::size_t>(b.x1 - b.x0));
    }
  }
  painted_.clear();
  std::fill(reached_.begin(), reached_.end(), 0);

  // The renderer's mapping (y up from the bottom edge) and its white pen on
  // the stock white brush.
  CDC dc(&block_);
  dc.SetMapMode(MM_ISOTROPIC);
  dc.SetWindowExt(width, height);
  dc.SetViewportExt(width, -height);
  dc.SetViewportOrg(0, height);
  CPen pen(PS_SOLID, 0, RGB(255, 255, 255));
  CPen* oldPen = dc.SelectObject(&pen);

  const BlockOffset off = BlockOffsetOf(plan_, bx, by);
  const int size = plan_.nTileSize;
  const int edge = static_cast<int>(plan_.nTileEdge);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t i = ids[k];
    DiscRect rect;
    if (!PlaceDisc(discs.x[i], discs.y[i], discs.r[i], s, off.offX, off.offY, rect)) continue;
    dc.Ellipse(rect.left, rect.top, rect.right, rect.bottom);
    // The device box the ellipse can touch, clipped to the surface.
    const std::int64_t x0 = std::max<std::int64_t>(std::min(rect.left, rect.right), 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::max(rect.left, rect.right), width);
    const std::int64_t y0 = std::max<std::int64_t>(height - std::max(rect.top, rect.bottom), 0);
    const std::int64_t y1 = std::min<std::int64_t>(height - std::min(rect.top, rect.bottom), height);
    if (x0 >= x1 || y0 >= y1) continue;
    const Box box{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
    painted_.push_back(box);
    // Tile windows: columns [c * size, c * size + edge), rows likewise.
    const int c0 = box.x0 - edge < 0 ? 0 : (box.x0 - edge) / size + 1;
    const int c1 = std::min((box.x1 - 1) / size, plan_.nBlockTilesX - 1);
    const int r0 = box.y0 - edge < 0 ? 0 : (box.y0 - edge) / size + 1;
    const int r1 = std::min((box.y1 - 1) / size, plan_.nBlockTilesY - 1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) reached_[static_cast<std::size_t>(r) * plan_.nBlockTilesX + c] = 1;
  }
  dc.SelectObject(oldPen);
}

bool BlockRenderer::CutAndPack(int tx, int ty, std::vector<std::uint8_t>& file) {
  const int edge = static_cast<int>(plan_.nTileEdge);
  const int left = (tx - 1) * plan_.nTileSize;
  const int top = (plan_.nBlockTilesY - ty) * plan_.nTileSize;
  const std::size_t rowBytes = MonoRowBytes(edge);
  file.resize(kMonoBmpHeaderBytes + rowBytes * static_cast<std::size_t>(edge));
  FillMonoBmpHeader(edge, edge, file.data());
  std::uint8_t any = 0;
  for (int r = 0; r < edge; ++r) {
    // Rows are stored bottom-up.
    std::uint8_t* bits = file.data() + kMonoBmpHeaderBytes + rowBytes * static_cast<std::size_t>(edge - 1 - r);
    any |= CopyAndPackRow(block_.Row(top + r) + 3 * static_cast<std::size_t>(left), tile_.Row(r), edge, bits,
                          rowBytes);
  }
  return any != 0;
}

}  // namespace halvex
