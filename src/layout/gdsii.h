// GDSII stream files: a sequence of records, each a 2-byte big-endian length
// (its 4-byte head included), a record type and a data type, then its data.
// The reader walks them in order and tells a LayoutSink the unit, each
// structure (a cell), its boundaries (polygons), its boxes and paths (shapes
// that are not discs), its texts and nodes (drawing nothing) and its
// references to other structures (SREF, AREF). The encoder that writes the
// designer's discs is GdsiiEncoder (layoutwriter.h).
#pragma once

#include <cstdint>
#include <string>

#include "layout/celllayout.h"

namespace halvex {

class GdsiiReader final : public LayoutReader {
 public:
  // LayoutInvalid at the byte offset of the record that goes wrong: a record
  // shorter than its head, of odd length or past the end of the file; an
  // element outside a structure or an XY record whose points do not fit it;
  // an AREF of no columns or rows; a reference with absolute magnification
  // or angle (STRANS bits 0x0004, 0x0002); a file that ends before ENDLIB.
  // Bytes after ENDLIB (the padding of tapes) are not read.
  [[nodiscard]] Error Walk(const std::string& path, LayoutSink& sink) const override;
  bool OnGrid() const override { return true; }
};

// GDSII's 8-byte real: a sign bit, a 7-bit exponent of 16 in excess 64, and
// a 56-bit fraction in [1/16, 1) (all zero for 0). Every such value is a
// finite double (to 53 bits).
double DoubleOfGdsiiReal(const std::uint8_t bytes[8]);
// The real of `value`, exactly (a double's 53 bits fit the fraction); false
// when it is not finite or beyond 16^63. Values below 16^-65 become 0.
bool GdsiiRealOfDouble(double value, std::uint8_t bytes[8]);

}  // namespace halvex
