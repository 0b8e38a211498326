// The circle list file: one disc per line, "x y r" in layout units.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace halvex {

// Circle-list lines that did not yield a disc (three finite numbers; blank
// lines included): their count and the first few line numbers (from 1).
struct SkippedLines {
  static constexpr std::size_t kKeep = 10;
  long long nCount = 0;
  long long nTooLong = 0;  // of them, lines too long to read (CStdioFile::kMaxLineBytes)
  std::vector<long long> firstLines;
  void Add(long long lineNumber) {
    ++nCount;
    if (firstLines.size() < kKeep) firstLines.push_back(lineNumber);
  }
  void Clear() {
    nCount = nTooLong = 0;
    firstLines.clear();
  }
};

// What a read of the list found: the discs it gave and the lines it skipped.
struct ListTally {
  long long nDiscs = 0;
  SkippedLines skipped;
};

// Whether three numbers read from a line give a disc: all of them finite.
// sscanf reads "nan", "inf" and numbers beyond a float (1e39) as numbers,
// but no disc can be placed from them; such a line is skipped and reported
// as one that is not three numbers.
inline bool IsDisc(float x, float y, float r) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(r); }

// A line as sscanf(line, "%f %f %f") reads it; true when it yields all three
// numbers and they give a disc (IsDisc). Outputs that were not matched keep
// their values.
bool ParseCircleLine(const char* line, float& x, float& y, float& r);

}  // namespace halvex
