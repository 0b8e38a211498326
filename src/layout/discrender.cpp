#include "layout/discrender.h"

#include <cerrno>

#include "layout/placement.h"
#include "platform/textfile.h"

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

Error PaintCircleFile(CDC& dc, const std::string& path, const OutputSettings& s, int xOffset, int yOffset,
                      ListTally& tally, const std::function<void(const DiscRect&)>& placed) {
  CStdioFile file;
  if (!file.Open(path)) return SystemError(ErrorCode::CircleListUnreadable, path, errno);
  WhitePen pen(dc);
  std::string line;
  long long lineNumber = 0;
  while (file.ReadString(line)) {
    ++lineNumber;
    float x = 0, y = 0, r = 0;
    if (!ParseCircleLine(line.c_str(), x, y, r)) {
      tally.skipped.Add(lineNumber);
      if (file.LastLineTooLong()) ++tally.skipped.nTooLong;
      continue;
    }
    ++tally.nDiscs;
    Paint(dc, x, y, r, s, xOffset, yOffset, placed);
  }
  if (file.ReadErrno()) return SystemError(ErrorCode::CircleListUnreadable, path, file.ReadErrno());
  return {};
}

}  // namespace halvex
