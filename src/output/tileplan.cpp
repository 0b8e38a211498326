#include "output/tileplan.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/surface.h"

namespace halvex {

std::int32_t CountOf(double quotient) {
  const double c = std::ceil(quotient);
  // Beyond the 64-bit range the conversion yields 0x8000000000000000, whose
  // low 32 bits are 0.
  if (!(c > -9223372036854775808.0 && c < 9223372036854775808.0)) return 0;
  const auto wide = static_cast<std::int64_t>(c);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

TilePlan ComputeTilePlan(const OutputSettings& s) {
  TilePlan p;
  p.nTileSize = s.nTileSize;
  p.nMargin = s.nMargin;
  p.nBlockTilesX = s.nBlockTilesX;
  p.nBlockTilesY = s.nBlockTilesY;
  const double size = static_cast<double>(s.nTileSize);
  p.nTilesX = CountOf(static_cast<double>(s.fLayoutWidth) * s.dScale / size);
  p.nTilesY = CountOf(static_cast<double>(s.fLayoutHeight) * s.dScale / size);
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

std::string Format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// A tile count check: the exact quotient the count comes from.
std::string CheckCount(const char* axis, const char* field, float extent, double scale, int size) {
  const double q = static_cast<double>(extent) * scale / static_cast<double>(size);
  if (!std::isfinite(extent)) {
    return Format("输出设置无效：%s = %g 不是有限数。", field, static_cast<double>(extent));
  }
  if (!(q > 0)) {
    return Format("输出设置无效：%s = %g 在 %s 方向上得不到任何分块。", field,
                  static_cast<double>(extent), axis);
  }
  if (std::ceil(q) > static_cast<double>(kIntMax)) {
    return Format("输出设置无效：%s = %g 在 %s 方向上给出 %.0f 个分块，超出 32 位整数范围。", field,
                  static_cast<double>(extent), axis, std::ceil(q));
  }
  return {};
}

}  // namespace

std::string CheckTilePlan(const OutputSettings& s, const TilePlan& p, std::size_t memoryCap, bool bWholeBlock) {
  if (s.nTileSize <= 0) return Format("输出设置无效：分块大小 nTileSize = %d，必须大于 0。", s.nTileSize);
  if (s.nBlockTilesX <= 0) {
    return Format("输出设置无效：块内 X 分块数 nBlockTilesX = %d，必须大于 0。", s.nBlockTilesX);
  }
  if (s.nBlockTilesY <= 0) {
    return Format("输出设置无效：块内 Y 分块数 nBlockTilesY = %d，必须大于 0。", s.nBlockTilesY);
  }
  if (s.nMargin < 0) return Format("输出设置无效：边距 nMargin = %d，不能小于 0。", s.nMargin);
  if (!std::isfinite(s.dScale) || !(s.dScale > 0)) {
    return Format("输出设置无效：比例 dScale = %g（fRefPixels = %g，fRefLength = %g），必须为正的有限数。",
                  s.dScale, static_cast<double>(s.fRefPixels), static_cast<double>(s.fRefLength));
  }
  if (auto e = CheckCount("X", "fLayoutWidth", s.fLayoutWidth, s.dScale, s.nTileSize); !e.empty()) {
    return e;
  }
  if (auto e = CheckCount("Y", "fLayoutHeight", s.fLayoutHeight, s.dScale, s.nTileSize); !e.empty()) {
    return e;
  }
  if (std::int64_t{p.nTilesX} * p.nTilesY > kIntMax) {
    return Format("输出设置无效：共 %d x %d 个分块，分块编号超出 32 位整数范围。", p.nTilesX, p.nTilesY);
  }
  // Block offsets and the raster extent, with the margins, are pixel
  // coordinates of 32-bit ints.
  const std::int64_t rasterX = std::int64_t{p.nBlocksX} * s.nBlockTilesX * s.nTileSize + 2 * std::int64_t{s.nMargin};
  const std::int64_t rasterY = std::int64_t{p.nBlocksY} * s.nBlockTilesY * s.nTileSize + 2 * std::int64_t{s.nMargin};
  if (rasterX > kIntMax || rasterY > kIntMax || p.nBlockWidth > kIntMax || p.nBlockHeight > kIntMax ||
      p.nTileEdge > kIntMax) {
    return Format("输出设置无效：光栅 %lld x %lld 像素（块 %lld x %lld，分块边长 %lld）超出 32 位整数范围。",
                  static_cast<long long>(rasterX), static_cast<long long>(rasterY),
                  static_cast<long long>(p.nBlockWidth), static_cast<long long>(p.nBlockHeight),
                  static_cast<long long>(p.nTileEdge));
  }
  const std::size_t tileFile = MonoRowBytes(static_cast<int>(p.nTileEdge)) * static_cast<std::size_t>(p.nTileEdge) + 62;
  if (tileFile > std::numeric_limits<std::uint32_t>::max()) {
    return Format("输出设置无效：分块边长 %lld 像素，位图文件将超过 4 GB。", static_cast<long long>(p.nTileEdge));
  }
  const std::size_t tile = CSurface::BytesFor(static_cast<int>(p.nTileEdge), static_cast<int>(p.nTileEdge));
  const std::size_t block =
      bWholeBlock ? CSurface::BytesFor(static_cast<int>(p.nBlockWidth), static_cast<int>(p.nBlockHeight)) : tile;
  if (block == 0 || tile == 0 || block + tile + tileFile > memoryCap) {
    const long long w = bWholeBlock ? p.nBlockWidth : p.nTileEdge, h = bWholeBlock ? p.nBlockHeight : p.nTileEdge;
    return Format("输出设置无效：%s %lld x %lld 像素需要 %.0f MB 内存，超过上限 %.0f MB（减小 nBlockTilesX、nBlockTilesY 或 nTileSize）。",
                  bWholeBlock ? "块表面" : "分块表面", w, h, static_cast<double>(block + tile + tileFile) / 1e6,
                  static_cast<double>(memoryCap) / 1e6);
  }
  return {};
}

BlockOffset BlockOffsetOf(const TilePlan& p, int bx, int by) {
  return {static_cast<int>(-std::int64_t{bx - 1} * p.nBlockTilesX * p.nTileSize),
          static_cast<int>(-std::int64_t{by - 1} * p.nBlockTilesY * p.nTileSize)};
}

TileCut TileOf(const TilePlan& p, int bx, int by, int tx, int ty) {
  TileCut t;
  const std::int64_t col = std::int64_t{bx - 1} * p.nBlockTilesX + tx;
  const std::int64_t rb = std::int64_t{by - 1} * p.nBlockTilesY + ty;
  const std::int64_t row = std::int64_t{p.nTilesY} + 1 - rb;
  if (col < 1 || col > p.nTilesX || row < 1 || row > p.nTilesY) return t;
  t.bSkipped = false;
  t.col = static_cast<int>(col);
  t.row = static_cast<int>(row);
  t.number = static_cast<int>((row - 1) * p.nTilesX + col);
  t.srcLeft = static_cast<int>(std::int64_t{tx - 1} * p.nTileSize);
  t.srcTop = static_cast<int>(std::int64_t{p.nBlockTilesY - ty} * p.nTileSize);
  return t;
}

}  // namespace halvex
