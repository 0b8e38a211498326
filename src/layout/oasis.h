// OASIS (SEMI P39) layouts: a binary stream of records after the magic
// "%SEMI-OASIS\r\n", from START to END, with CBLOCKs of DEFLATE-compressed
// records among them. Coordinates are whole grid steps; START gives the grid
// steps in a micrometre.
#pragma once

#include <string>

#include "layout/celllayout.h"

namespace halvex {

// Walks an OASIS file into a LayoutSink: the unit, each CELL, CIRCLEs as
// discs, POLYGONs (their vertices absolute), RECTANGLE, PATH, TRAPEZOID and
// CTRAPEZOID as shapes at their (x, y), TEXT and XGEOMETRY as others, and
// PLACEMENTs, each with its repetition. Coordinates are given in grid units
// as the file has them. A cell named by a reference number whose CELLNAME
// record has not come yet (one at the end of the file, or in a table) is
// looked up by a walk of the whole file that keeps only the names, done
// once, when the first such number is met.
class OasisReader final : public LayoutReader {
 public:
  [[nodiscard]] Error Walk(const std::string& path, LayoutSink& sink) const override;
  bool OnGrid() const override { return true; }
};

}  // namespace halvex
