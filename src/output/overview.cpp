#include "output/overview.h"

#include <stb_easy_font.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <string>

#include "output/bitmapwriter.h"
#include "platform/fileio.h"
#include "platform/hugealloc.h"
#include "platform/monopack.h"
#include "platform/png.h"

namespace halvex {

namespace {



}  // namespace

OverviewImage::OverviewImage(const TilePlan& plan, int longestSide) : plan_(plan) {
  rasterWidth_ = static_cast<long long>(plan.nTilesX) * plan.nTileSize;
  rasterHeight_ = static_cast<long long>(plan.nTilesY) * plan.nTileSize;
  const long long longest = std::max({rasterWidth_, rasterHeight_, 1LL});
  const long long side = std::max(1, longestSide);
  factor_ = static_cast<int>(std::min<long long>((longest + side - 1) / side, 65535));
  width_ = static_cast<int>((rasterWidth_ + factor_ - 1) / factor_);
  height_ = static_cast<int>((rasterHeight_ + factor_ - 1) / factor_);
  const std::size_t bytes = sizeof(std::uint32_t) * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  white_ = std::unique_ptr<std::uint32_t[], Free>(static_cast<std::uint32_t*>(AllocateZeroed(bytes)), Free{bytes});
  if (!white_) width_ = height_ = 0;
}

std::size_t OverviewImage::BytesFor(const TilePlan& plan, int longestSide, bool grid) {
  const long long rasterWidth = static_cast<long long>(plan.nTilesX) * plan.nTileSize;
  const long long rasterHeight = static_cast<long long>(plan.nTilesY) * plan.nTileSize;
  const long long longest = std::max({rasterWidth, rasterHeight, 1LL});
  const long long side = std::max(1, longestSide);
  const long long factor = std::min<long long>((longest + side - 1) / side, 65535);
  const auto pixels = static_cast<std::size_t>((rasterWidth + factor - 1) / factor) *
                      static_cast<std::size_t>((rasterHeight + factor - 1) / factor);
  // The counts; the grey picture (and the coloured one made from it); the
  // encoded file, at most about the size of what it encodes, and the
  // encoder's own state.
  const std::size_t picture = grid ? 4 * pixels : pixels;
  return sizeof(std::uint32_t) * pixels + picture + (grid ? 3 : 1) * pixels + (std::size_t{1} << 20);
}

void OverviewImage::Free::operator()(std::uint32_t* p) const { FreeZeroed(p, bytes); }

void OverviewImage::AddTile(int col, int row, const std::uint8_t* file) {
  if (!white_) return;
  const int s = plan_.nTileSize, m = plan_.nMargin, f = factor_;
  const int edge = static_cast<int>(plan_.nTileEdge);
  const std::size_t rowBytes = MonoRowBytes(edge);
  const long long x0 = static_cast<long long>(col - 1) * s;              // raster X of the tile's own first column
  const long long rb = static_cast<long long>(plan_.nTilesY) + 1 - row;  // row from the bottom
  // Tile columns m .. m + s - 1 are the tile's own; column t is raster
  // x0 + t - m. They fall into overview columns in runs of at most f, cut
  // further to at most 56 bits, so that each run is read with one 64-bit load.
  struct Run {
    int box, first, bits;
  };
  std::vector<Run> runs;
  for (int t = m; t < m + s;) {
    const long long x = x0 + t - m;
    const int end = static_cast<int>(std::min<long long>({m + s - 1LL, t + (x / f + 1) * f - x - 1, t + 55LL}));
    runs.push_back({static_cast<int>(x / f), t, end - t + 1});
    t = end + 1;
  }
  std::vector<std::uint8_t> padded(rowBytes + 8, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  for (int k = m; k < m + s; ++k) {
    // File row k (0 = the tile's bottom row) is raster row Y, y up.
    const long long y = (rb - 1) * s + (k - m);
    std::uint32_t* out = white_.get() + static_cast<std::size_t>((rasterHeight_ - 1 - y) / f) * width_;
    const std::uint8_t* bits = file + kMonoBmpHeaderBytes + rowBytes * static_cast<std::size_t>(k);
    if (!CountBits(bits, rowBytes)) continue;
    std::memcpy(padded.data(), bits, rowBytes);
    for (const Run& r : runs) {
      // Bit 7 of byte i is column 8i: big-endian words put column `first`
      // at the top once shifted by first % 8.
      std::uint64_t word;
      std::memcpy(&word, padded.data() + r.first / 8, 8);
      word = __builtin_bswap64(word) << (r.first % 8);
      out[r.box] += static_cast<std::uint32_t>(PopCount64(word >> (64 - r.bits)));
    }
  }
}

std::vector<std::uint8_t> OverviewImage::Grey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  const long long f = factor_;
  for (int oy = 0; oy < height_; ++oy) {
    const long long h = std::min(f, rasterHeight_ - oy * f);
    for (int ox = 0; ox < width_; ++ox) {
      const long long w = std::min(f, rasterWidth_ - ox * f);
      const unsigned long long area = static_cast<unsigned long long>(w * h);
      const std::size_t i = static_cast<std::size_t>(oy) * width_ + ox;
      grey[i] = static_cast<std::uint8_t>((255ULL * white_[i] + area / 2) / area);
    }
  }
  return grey;
}

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

void Fill(std::vector<std::uint8_t>& rgb, int width, int height, int x0, int y0, int x1, int y1, Rgb c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
}

// Text in stb's easy font, `scale` times its size, on a dark box: quads of
// four vertices (x, y, z, colour), drawn as the rectangles they are.
void Text(std::vector<std::uint8_t>& rgb, int width, int height, int x, int y, int scale, const std::string& text,
          Rgb c) {
  struct Vertex {
    float x, y, z;
    unsigned char colour[4];
  };
  Vertex vertices[4 * 64];
  std::string copy = text;
  const int textWidth = stb_easy_font_width(copy.data()), textHeight = stb_easy_font_height(copy.data());
  Fill(rgb, width, height, x - scale, y - scale, x + scale * (textWidth + 1), y + scale * (textHeight + 1), Rgb{0, 0, 0});
  const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, vertices, sizeof vertices);
  for (int q = 0; q < quads; ++q) {
    const Vertex* v = vertices + 4 * q;
    Fill(rgb, width, height, x + scale * static_cast<int>(v[0].x), y + scale * static_cast<int>(v[0].y),
         x + scale * static_cast<int>(v[2].x), y + scale * static_cast<int>(v[2].y), c);
  }
}

}  // namespace

std::vector<std::uint8_t> OverviewImage::GridRgb() const {
  const std::vector<std::uint8_t> grey = Grey();
  std::vector<std::uint8_t> rgb(3 * grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
  const Rgb line{255, 96, 0}, number{255, 224, 0};
  const long long s = plan_.nTileSize;
  for (int c = 0; c <= plan_.nTilesX; ++c) {
    const int x = static_cast<int>(std::min<long long>(c * s / factor_, width_ - 1));
    Fill(rgb, width_, height_, x, 0, x + 1, height_, line);
  }
  for (int r = 0; r <= plan_.nTilesY; ++r) {
    const int y = static_cast<int>(std::min<long long>(r * s / factor_, height_ - 1));
    Fill(rgb, width_, height_, 0, y, width_, y + 1, line);
  }
  // Numbers where a tile is wide enough to hold its own, larger in larger tiles.
  const int tileWidth = static_cast<int>(s / factor_);
  for (int r = 1; r <= plan_.nTilesY; ++r) {
    for (int c = 1; c <= plan_.nTilesX; ++c) {
      std::string n = std::to_string(TileNumberAt(plan_, c, r));
      const int textWidth = stb_easy_font_width(n.data());
      const int scale = std::clamp(tileWidth / (4 * (textWidth + 2)), 1, 4);
      if (scale * (textWidth + 2) + 4 > tileWidth) continue;
      const int x = static_cast<int>((c - 1) * s / factor_), y = static_cast<int>((r - 1) * s / factor_);
      Text(rgb, width_, height_, x + 2 + scale, y + 2 + scale, scale, n, number);
    }
  }
  return rgb;
}

Error OverviewImage::WritePng(const std::string& path, bool grid) const {
  std::vector<std::uint8_t> png;
  bool encoded = false;
  if (!grid) {
    const std::vector<std::uint8_t> grey = Grey();
    encoded = EncodePng(width_, height_, 1, grey.data(), png);
  } else {
    const std::vector<std::uint8_t> rgb = GridRgb();
    encoded = EncodePng(width_, height_, 3, rgb.data(), png);
  }
  if (!encoded) return SystemError(ErrorCode::ReportWriteFailed, path, ENOMEM);
  return WriteReportFile(path, png);
}

}  // namespace halvex
