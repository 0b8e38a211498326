#include "layout/discrender.h"

#include <algorithm>
#include <limits>

#include "layout/placement.h"

namespace halvex {

namespace {

// A one-pixel white pen selected for the life of the object; the previous pen
// goes back in before this one is deleted.
class WhitePen {
 public:
  explicit WhitePen(CDC& dc) : dc_(dc) {
    pen_.CreatePen(PS_SOLID, 0, RGB(255, 255, 255));
    previous_ = dc_.SelectObject(&pen_);
  }
  ~WhitePen() {
    dc_.SelectObject(previous_);
    pen_.DeleteObject();
  }
  WhitePen(const WhitePen&) = delete;
  WhitePen& operator=(const WhitePen&) = delete;

 private:
  CDC& dc_;
  CPen pen_;
  CPen* previous_ = nullptr;
};

// Paints a disc's rows of the area's logical frame (y up): a span of row j
// is the one-pixel-high rectangle from (a, j) to (b + 1, j + 1).
void PaintRows(CDC& dc, const CentreRows& rows, const std::function<void(const DiscRect&)>& placed) {
  if (!rows.Drawable()) return;
  // Logical coordinates of the area are not negative, and all of it lies
  // within an int: what lies beyond is not drawn anyway. Its rows end at
  // its height, where PrepareArea put the device's row 0: a disc far larger
  // than the area is asked for the area's rows only.
  constexpr std::int64_t kMost = std::numeric_limits<int>::max() - 1;
  const std::int64_t height = std::clamp<std::int64_t>(dc.LPtoDP(0, 0).y, 0, kMost);
  rows.ForEachSpan(std::max<std::int64_t>(rows.Top(), 0), std::min(rows.Bottom(), height),
                   [&](std::int64_t j, std::int64_t a, std::int64_t b) {
                     a = std::max<std::int64_t>(a, 0);
                     b = std::min(b, kMost - 1);
                     if (a > b) return;
                     const CRect span{static_cast<int>(a), static_cast<int>(j), static_cast<int>(b + 1),
                                      static_cast<int>(j + 1)};
                     dc.FillRect(span, CDC::StockWhiteBrush());
                   });
  if (placed) placed(DiscRect{rows.Left(), rows.Top(), rows.Right(), rows.Bottom()});
}

void Paint(CDC& dc, float x, float y, float r, const OutputSettings& s, int xOffset, int yOffset,
           const std::function<void(const DiscRect&)>& placed = {}) {
  DiscRect rect;
  if (s.pixelRule == PixelRule::Centre) {
    PaintRows(dc, CentreDiscRows(x, y, r, s, -std::int64_t{xOffset}, 1, -std::int64_t{yOffset}), placed);
    return;
  }
  if (!PlaceDisc(x, y, r, s, xOffset, yOffset, rect)) {
    // A square past the int's range: its circle, in the area's frame.
    PaintRows(dc, ClassicFarRows(x, y, r, s, xOffset, yOffset, 1, 0), placed);
    return;
  }
  dc.Ellipse(rect.left, rect.top, rect.right, rect.bottom);
  if (placed) placed(rect);
}

}  // namespace

void PrepareArea(CDC& dc, CRect area) {
  const int width = area.Width();
  const int height = area.Height();
  dc.SetMapMode(MM_ISOTROPIC);
  dc.SetWindowExt(width, height);
  dc.SetViewportExt(width, -height);
  dc.SetViewportOrg(0, height);

  CBrush black;
  black.CreateSolidBrush(RGB(0, 0, 0));
  dc.FillRect(area, &black);
  black.DeleteObject();
}

void PaintDiscs(CDC& dc, const DiscList& list, const OutputSettings& s, int xOffset, int yOffset) {
  WhitePen pen(dc);
  for (std::size_t i = 0; i < list.Size(); ++i) Paint(dc, list.x[i], list.y[i], list.r[i], s, xOffset, yOffset);
}

Error PaintDiscSource(CDC& dc, const DiscSource& source, const OutputSettings& s, int xOffset, int yOffset,
                      ListTally& tally, const std::function<void(const DiscRect&)>& placed) {
  WhitePen pen(dc);
  return source.ForEachDisc(tally, [&](float x, float y, float r) {
    Paint(dc, x, y, r, s, xOffset, yOffset, placed);
    return true;
  });
}

}  // namespace halvex
