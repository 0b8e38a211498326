/*
 * Parses a circle-list line, refusing fewer than three numbers or non-finite ones.
 */
#include "layout/circlelist.h"

#include "layout/scan.h"

namespace halvex {

bool ParseCircleLine(const char* line, float& x, float& y, float& r) {
  return ScanFloat3(line, x, y, r) == 3 && IsDisc(x, y, r);
}

}  // namespace halvex
