// The second half of the layout readers' fuzz targets: whatever a reader
// made of the bytes, flattening it either refuses it or gives exactly the
// count it learnt first, never more than the bound, without recursion.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "layout/celllayout.h"

namespace halvex::fuzz {

inline void CheckFlattened(const std::string& path, std::unique_ptr<LayoutReader> reader) {
  CellReadOptions options;
  options.nMaxDiscs = 100000;
  options.bSkipNonCircles = true;
  CellDiscSource source(path, std::move(reader), options);
  long double count = -1;
  if (source.Count(count)) return;  // refused: a cycle, an undefined cell, too many discs, a bad file
  if (count < 0 || count > options.nMaxDiscs) std::abort();
  ListTally tally;
  long long given = 0;
  if (source.ForEachDisc(tally, [&given](float, float, float) { return ++given <= 100000; })) std::abort();
  if (static_cast<long double>(given) != count || tally.nDiscs != given) std::abort();
}

}  // namespace halvex::fuzz
