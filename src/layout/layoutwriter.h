// Layouts written for mask shops and layout tools: a design's discs, in
// micrometres, as GDSII, OASIS or DXF. An encoder makes the file's bytes in
// pieces (its head, then the discs as they come, then its end), so a design
// of any size is written as it is made.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/error.h"

namespace halvex {

struct DiscUm {
  double x = 0, y = 0, r = 0;  // centre and radius, micrometres
};

class LayoutEncoder {
 public:
  virtual ~LayoutEncoder() = default;
  // The file's first bytes.
  virtual std::string Begin() = 0;
  // The bytes of `count` discs, appended to `out`; LayoutUnwritable (sText
  // why) for a disc the format cannot hold (a coordinate past its range).
  [[nodiscard]] virtual Error Discs(const DiscUm* discs, std::size_t count, std::string& out) = 0;
  // The file's last bytes.
  virtual std::string End() = 0;
};

// The database unit of the files the designer writes, in micrometres:
// 0.1 nm, so that the text list's centres (1 nm) and radii (0.1 nm) are
// held exactly.
inline constexpr double kDesignDatabaseUnitUm = 1e-4;

// GDSII: one cell "SIEVE", each disc a BOUNDARY of `vertices` vertices on
// its circle (layer 1, datatype 0).
std::unique_ptr<LayoutEncoder> GdsiiEncoder(int vertices, double databaseUnitUm = kDesignDatabaseUnitUm);
// OASIS: one cell "SIEVE", each disc a CIRCLE (layer 1, datatype 0).
std::unique_ptr<LayoutEncoder> OasisEncoder(double databaseUnitUm = kDesignDatabaseUnitUm);
// DXF (R12 ASCII): each disc a CIRCLE on layer "0", $INSUNITS micrometres.
std::unique_ptr<LayoutEncoder> DxfEncoder();

}  // namespace halvex
