#include "output/fidelity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <span>

#include "layout/placement.h"
#include "platform/box.h"
#include "platform/ellipse.h"
#include "platform/fileio.h"
#include "platform/hugealloc.h"

namespace halvex {

namespace {

// A disc as the rule covers it: the classic rule's rectangle in raster
// pixels (rows y up; the rule is symmetric, so the y-up rectangle covers the
// same pixels as the device one), the disc itself for the centre rule, and
// the box of the pixels it covers (empty for none).
struct Drawn {
  PixelBox rect, covered;
  float x = 0, y = 0, r = 0;
};

// A drawn disc's rows under the settings' rule, in raster pixels y up (the
// raster's frame without its first margin).
class Rows {
 public:
  Rows(const Drawn& d, const OutputSettings& s)
      : centre_(s.pixelRule == PixelRule::Centre),
        ellipse_(d.rect.x0, d.rect.y0, d.rect.x1, d.rect.y1),
        circle_(centre_ ? CentreDiscRows(d.x, d.y, d.r, s, s.nMargin, 1, s.nMargin) : CentreRows(0, 0, 0, 0, 1, 0)) {}
  std::int64_t Top() const { return centre_ ? circle_.Top() : ellipse_.Top(); }
  std::int64_t Bottom() const { return centre_ ? circle_.Bottom() : ellipse_.Bottom(); }
  bool Span(std::int64_t j, std::int64_t& a, std::int64_t& b) const {
    return centre_ ? circle_.Span(j, a, b) : ellipse_.Span(j, a, b);
  }
  template <typename Sink>
  void ForEachSpan(std::int64_t jBegin, std::int64_t jEnd, Sink&& sink) const {
    if (centre_) {
      circle_.ForEachSpan(jBegin, jEnd, sink);
    } else {
      ellipse_.ForEachSpan(jBegin, jEnd, sink);
    }
  }

 private:
  bool centre_;
  EllipseRows ellipse_;
  CentreRows circle_;
};

// Whether two covered pixel sets touch (a pixel of one among the eight
// neighbours of a pixel of the other) or overlap.
bool Touch(const Drawn& a, const Drawn& b, const OutputSettings& s) {
  const Rows ra(a, s), rb(b, s);
  const std::int64_t yBegin = std::max(a.covered.y0, b.covered.y0 - 1);
  const std::int64_t yEnd = std::min(a.covered.y1, b.covered.y1 + 1);
  for (std::int64_t y = yBegin; y < yEnd; ++y) {
    std::int64_t aa, ab;
    if (!ra.Span(y, aa, ab)) continue;
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      std::int64_t ba, bb;
      if (rb.Span(y + dy, ba, bb) && ba <= ab + 1 && bb >= aa - 1) return true;
    }
  }
  return false;
}

// Whether the boxes of two discs' covered pixels, grown by one pixel, meet.
bool GrownBoxesMeet(const Drawn& a, const Drawn& b) {
  const PixelBox &ca = a.covered, &cb = b.covered;
  return std::max(ca.x0, cb.x0) - 1 <= std::min(ca.x1, cb.x1) && std::max(ca.y0, cb.y0) - 1 <= std::min(ca.y1, cb.y1);
}

// Marks the discs whose covered pixels touch another's. Boxes grown by one
// pixel go into square cells; two discs are compared in the first cell their
// grown boxes share. A disc that would fill more than kMostCellsAcross cells
// on a side (one far larger than the typical disc, whose cells could number
// in the billions) is compared with every other disc directly instead.
template <typename Drawns>
void MarkMerged(const Drawns& drawn, std::vector<bool>& merged, std::int64_t cell, const OutputSettings& s) {
  constexpr std::int64_t kMostCellsAcross = 64;
  // A cell of a disc: the cell's row and column in the key's high and low
  // halves (offset to stay unsigned), so that one comparison orders them.
  struct Entry {
    std::uint64_t key;
    std::uint32_t id;
  };
  auto keyOf = [](std::int64_t cx, std::int64_t cy) {
    return static_cast<std::uint64_t>(cy + (std::int64_t{1} << 31)) << 32 |
           static_cast<std::uint32_t>(cx + (std::int64_t{1} << 31));
  };
  std::size_t count = 0;
  auto cellOf = [cell](std::int64_t v) { return v >= 0 ? v / cell : -((-v + cell - 1) / cell); };
  auto forEachCell = [&](const Drawn& d, auto&& visit) {
    const PixelBox& c = d.covered;
    for (std::int64_t cy = cellOf(c.y0 - 1); cy <= cellOf(c.y1); ++cy)
      for (std::int64_t cx = cellOf(c.x0 - 1); cx <= cellOf(c.x1); ++cx) visit(cx, cy);
  };
  auto large = [&](const Drawn& d) {
    const PixelBox& c = d.covered;
    return cellOf(c.x1) - cellOf(c.x0 - 1) >= kMostCellsAcross || cellOf(c.y1) - cellOf(c.y0 - 1) >= kMostCellsAcross;
  };
  std::vector<std::uint32_t> larges;
  std::vector<bool> isLarge(drawn.size(), false);
  for (std::uint32_t i = 0; i < drawn.size(); ++i) {
    const Drawn& d = drawn[i];
    if (d.covered.Empty()) continue;
    if (large(d)) {
      larges.push_back(i);
      isLarge[i] = true;
    } else {
      forEachCell(d, [&](std::int64_t, std::int64_t) { ++count; });
    }
  }
  std::vector<Entry, HugeAllocator<Entry>> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < drawn.size(); ++i) {
    if (!drawn[i].covered.Empty() && !isLarge[i]) {
      forEachCell(drawn[i], [&](std::int64_t cx, std::int64_t cy) { entries.push_back({keyOf(cx, cy), i}); });
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.id < b.id; });
  for (std::size_t begin = 0; begin < entries.size();) {
    std::size_t end = begin + 1;
    while (end < entries.size() && entries[end].key == entries[begin].key) ++end;
    for (std::size_t p = begin; p < end; ++p) {
      const Drawn& a = drawn[entries[p].id];
      for (std::size_t q = p + 1; q < end; ++q) {
        const Drawn& b = drawn[entries[q].id];
        // Grown boxes: do they meet, and is this their first shared cell?
        if (!GrownBoxesMeet(a, b)) continue;
        const std::int64_t ix0 = std::max(a.covered.x0, b.covered.x0) - 1;
        const std::int64_t iy0 = std::max(a.covered.y0, b.covered.y0) - 1;
        if (keyOf(cellOf(ix0), cellOf(iy0)) != entries[p].key) continue;
        if (merged[entries[p].id] && merged[entries[q].id]) continue;
        if (Touch(a, b, s)) merged[entries[p].id] = merged[entries[q].id] = true;
      }
    }
    begin = end;
  }
  // Each large disc against every other disc (a pair of large ones once).
  for (const std::uint32_t i : larges) {
    for (std::uint32_t j = 0; j < drawn.size(); ++j) {
      if (j == i || drawn[j].covered.Empty() || (isLarge[j] && j < i)) continue;
      if (merged[i] && merged[j]) continue;
      if (GrownBoxesMeet(drawn[i], drawn[j]) && Touch(drawn[i], drawn[j], s)) merged[i] = merged[j] = true;
    }
  }
}

template <typename Floats>
double Quantile(Floats& v, double q) {
  if (v.empty()) return 0;
  const std::size_t k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - (q > 0 ? 1 : 0);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

std::size_t FidelityBytesFor(std::size_t discs, bool detail) {
  // Four cells a disc of the typical size; the table's line is at most
  // about 100 characters.
  constexpr std::size_t kCellEntryBytes = 16;
  const std::size_t perDisc = sizeof(Drawn) + sizeof(float) + 4 * kCellEntryBytes + 1 +
                              (detail ? sizeof(DiscFidelity) + 100 : 0);
  return discs * perDisc;
}

FidelitySummary MeasureFidelity(const DiscList& discs, const OutputSettings& s, const TilePlan& plan,
                                std::vector<DiscFidelity>* detail) {
  FidelitySummary summary;
  if (detail) {
    detail->clear();
    detail->reserve(discs.Size());
  }
  std::vector<Drawn, HugeAllocator<Drawn>> drawn;
  drawn.reserve(discs.Size());
  std::vector<float, HugeAllocator<float>> errors;
  errors.reserve(discs.Size());
  std::vector<std::int64_t> diameters;
  const double spanX = static_cast<double>(plan.nBlockTilesX) * plan.nTileSize;
  const double spanY = static_cast<double>(plan.nBlockTilesY) * plan.nTileSize;
  for (std::size_t i = 0; i < discs.Size(); ++i) {
    DiscFidelity f;
    f.nDisc = static_cast<long long>(i) + 1;
    f.dIdealX = static_cast<double>(discs.x[i] + s.fOffsetX) * s.dScale;
    f.dIdealY = static_cast<double>(discs.y[i] + s.fOffsetY) * s.dScale;
    f.dRadius = std::fabs(static_cast<double>(discs.r[i]) * s.dScale);
    f.dIdealArea = std::numbers::pi * f.dRadius * f.dRadius;
    if (!std::isfinite(f.dIdealX) || !std::isfinite(f.dIdealY) || !std::isfinite(f.dRadius)) continue;
    // The block that holds the centre, and the placement the renderer uses there.
    const int bx = static_cast<int>(std::clamp(std::floor(f.dIdealX / spanX) + 1, 1.0, double(plan.nBlocksX)));
    const int by = static_cast<int>(std::clamp(std::floor(f.dIdealY / spanY) + 1, 1.0, double(plan.nBlocksY)));
    const BlockOffset off = BlockOffsetOf(plan, bx, by);
    DiscRect rect;
    // Placed or not as the classic rule places it (a disc the centre rule
    // gives no pixel is placed all the same, and counted with no pixel).
    if (!PlaceDisc(discs.x[i], discs.y[i], discs.r[i], s, off.offX, off.offY, rect)) continue;
    const std::int64_t dx = -std::int64_t{plan.nMargin} - off.offX, dy = -std::int64_t{plan.nMargin} - off.offY;
    Drawn d;
    d.rect = BoxBetween(rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy);
    d.x = discs.x[i];
    d.y = discs.y[i];
    d.r = discs.r[i];
    PixelBox& c = d.covered;
    c.x0 = c.y0 = std::numeric_limits<std::int64_t>::max();
    c.x1 = c.y1 = std::numeric_limits<std::int64_t>::min();
    double sumX = 0, sumY = 0;
    const Rows rows(d, s);
    rows.ForEachSpan(rows.Top(), rows.Bottom(), [&](std::int64_t y, std::int64_t a, std::int64_t b) {
      const std::int64_t n = b - a + 1;
      f.nPixels += n;
      sumX += static_cast<double>(n) * (static_cast<double>(a + b + 1) / 2);
      sumY += static_cast<double>(n) * (static_cast<double>(y) + 0.5);
      c.x0 = std::min(c.x0, a);
      c.x1 = std::max(c.x1, b + 1);
      c.y0 = std::min(c.y0, y);
      c.y1 = std::max(c.y1, y + 1);
    });
    ++summary.nDiscs;
    if (f.nPixels == 0) {
      ++summary.nNoPixel;
      c = {};
    } else {
      f.dCentroidX = sumX / static_cast<double>(f.nPixels);
      f.dCentroidY = sumY / static_cast<double>(f.nPixels);
      summary.dMaxCentroidOffset =
          std::max(summary.dMaxCentroidOffset, std::hypot(f.dCentroidX - f.dIdealX, f.dCentroidY - f.dIdealY));
      if (diameters.size() < 4096) diameters.push_back(c.Width());
    }
    if (f.dIdealArea > 0) {
      errors.push_back(static_cast<float>((static_cast<double>(f.nPixels) - f.dIdealArea) / f.dIdealArea));
    }
    drawn.push_back(d);
    if (detail) detail->push_back(f);
  }

  // Cells of about twice the typical diameter keep the comparisons few.
  std::int64_t cell = 64;
  if (!diameters.empty()) {
    std::nth_element(diameters.begin(), diameters.begin() + static_cast<std::ptrdiff_t>(diameters.size() / 2),
                     diameters.end());
    cell = std::max<std::int64_t>(8, 2 * diameters[diameters.size() / 2]);
  }
  std::vector<bool> merged(drawn.size(), false);
  MarkMerged(drawn, merged, cell, s);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    summary.nMerged += merged[i];
    if (detail) (*detail)[i].bMerged = merged[i];
  }

  summary.nMeasured = static_cast<long long>(errors.size());
  if (!errors.empty()) {
    summary.dAreaErrorMin = *std::min_element(errors.begin(), errors.end());
    summary.dAreaErrorMax = *std::max_element(errors.begin(), errors.end());
    summary.dAreaErrorMedian = Quantile(errors, 0.5);
    summary.dAreaErrorP99 = Quantile(errors, 0.99);
  }
  return summary;
}

namespace {

void Append(std::string& out, double v, int digits) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits);
  out.append(text, r.ptr);
}

void Append(std::string& out, long long v) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

}  // namespace

Error WriteFidelityCsv(const std::string& path, const std::vector<DiscFidelity>& detail) {
  std::string text =
      "disc,ideal_x_px,ideal_y_px,radius_px,ideal_area_px,pixels,area_error,centroid_dx_px,centroid_dy_px,merged\n";
  text.reserve(text.size() + detail.size() * 96);
  for (const DiscFidelity& f : detail) {
    const double error = f.dIdealArea > 0 ? (static_cast<double>(f.nPixels) - f.dIdealArea) / f.dIdealArea : 0;
    const double cdx = f.nPixels ? f.dCentroidX - f.dIdealX : 0, cdy = f.nPixels ? f.dCentroidY - f.dIdealY : 0;
    Append(text, f.nDisc);
    for (const auto& [v, digits] : {std::pair{f.dIdealX, 4}, {f.dIdealY, 4}, {f.dRadius, 4}, {f.dIdealArea, 4}}) {
      text += ',';
      Append(text, v, digits);
    }
    text += ',';
    Append(text, f.nPixels);
    for (const auto& [v, digits] : {std::pair{error, 6}, {cdx, 4}, {cdy, 4}}) {
      text += ',';
      Append(text, v, digits);
    }
    text += f.bMerged ? ",1\n" : ",0\n";
  }
  return WriteReportFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace halvex
