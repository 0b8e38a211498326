// The circle list file: one disc per line, "x y r" in layout units.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "layout/outputsettings.h"

class CDC;

// Circle-list lines that did not yield three numbers (blank lines included):
// their count and the first few line numbers (from 1).
struct SkippedLines {
  static constexpr std::size_t kKeep = 10;
  long long nCount = 0;
  std::vector<long long> firstLines;
  void Add(long long lineNumber) {
    ++nCount;
    if (firstLines.size() < kKeep) firstLines.push_back(lineNumber);
  }
  void Clear() {
    nCount = 0;
    firstLines.clear();
  }
};

namespace halvex {

// A line as sscanf(line, "%f %f %f") reads it; true when it yields all three
// numbers. Outputs that were not matched keep their values.
bool ParseCircleLine(const char* line, float& x, float& y, float& r);

// Reads the file line by line and draws each disc on the context (its current
// mapping, pen and brush) through the placement of the settings, shifted by
// (xOffset, yOffset) pixels. Lines that do not yield three numbers draw nothing
// and are counted in `skipped`. Returns false when the file cannot be opened.
bool PaintCircleList(CDC& dc, const std::string& path, const OutputSettings& s, int xOffset,
                     int yOffset, SkippedLines& skipped);

}  // namespace halvex
