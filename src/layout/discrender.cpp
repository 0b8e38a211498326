#include "layout/discrender.h"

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

void Paint(CDC& dc, float x, float y, float r, const OutputSettings& s, int xOffset, int yOffset,
           const std::function<void(const DiscRect&)>& placed = {}) {
  DiscRect rect;
  if (!PlaceDisc(x, y, r, s, xOffset, yOffset, rect)) return;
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
