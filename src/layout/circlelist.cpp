#include "layout/circlelist.h"

#include "layout/placement.h"
#include "layout/scan.h"
#include "platform/surface.h"
#include "platform/textfile.h"

namespace halvex {

bool ParseCircleLine(const char* line, float& x, float& y, float& r) {
  return ScanFloat3(line, x, y, r) == 3;
}

bool PaintCircleList(CDC& dc, const std::string& path, const OutputSettings& s, int xOffset,
                     int yOffset, SkippedLines& skipped) {
  CStdioFile file;
  if (!file.Open(path)) return false;
  std::string line;
  long long lineNumber = 0;
  while (file.ReadString(line)) {
    ++lineNumber;
    float x = 0, y = 0, r = 0;
    if (!ParseCircleLine(line.c_str(), x, y, r)) {
      skipped.Add(lineNumber);
      continue;
    }
    DiscRect rect;
    if (PlaceDisc(x, y, r, s, xOffset, yOffset, rect)) {
      dc.Ellipse(rect.left, rect.top, rect.right, rect.bottom);
    }
  }
  file.Close();
  return true;
}

}  // namespace halvex
