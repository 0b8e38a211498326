// DXF drawings (ASCII, any release) as cell layouts. The file is read as
// group code / value line pairs, streamed: nothing grows with the file but
// the vertices of one polyline. The HEADER's $INSUNITS gives the unit, each
// BLOCK is a cell whose coordinates are taken relative to its base point,
// and the ENTITIES section is the cell "<entities>", the one drawn (no DXF
// block name holds a '<'). CIRCLEs are discs, closed straight polylines are
// polygons, INSERTs are placements (MINSERT arrays as repetitions), texts
// and points draw nothing, and everything else is a shape reported by its
// kind and a point of it. Nothing is flattened here.
#pragma once

#include <string>
#include <string_view>

#include "layout/celllayout.h"

namespace halvex {

// The cell that DXF's model space (the ENTITIES section) is told as.
inline constexpr std::string_view kDxfEntitiesCell = "<entities>";

class DxfReader final : public LayoutReader {
 public:
  // The longest line read, in bytes without its line end; longer is
  // LayoutInvalid.
  static constexpr std::size_t kMaxLine = 64 * 1024;
  // The most vertices one polyline may have.
  static constexpr std::size_t kMaxVertices = 1000000;

  // LayoutInvalid with the line for a binary DXF, a group code that is not a
  // whole number, a number that is not a finite one where one is due, a
  // section, block or polyline that does not end, a file without its EOF,
  // an ENDBLK without its BLOCK; SystemError ListNotRegular for a pipe or
  // device, CircleListUnreadable when reading fails.
  [[nodiscard]] Error Walk(const std::string& path, LayoutSink& sink) const override;
  bool OnGrid() const override { return false; }
};

// Micrometres in the unit that $INSUNITS `code` names; 0 for 0 (no unit),
// -1 for a code DXF does not define.
double DxfUnitMicrometres(long long code);

}  // namespace halvex
