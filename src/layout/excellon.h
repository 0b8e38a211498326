// Excellon drill files, as PCB tools write them for drilling machines: a
// layout of one cell ("<drill>"), each hit a disc on the layer of its tool
// ("T1", layer number 1), its diameter the tool's.
//
// The header (from M48 to % or M95) gives the unit (METRIC or INCH, M71 or
// M72), how numbers without a decimal point are written (",LZ" keeps the
// leading zeros and drops the trailing ones; ",TZ" the other way round; a
// digit format such as "000.000", or an Altium comment ";FILE_FORMAT=3:3"),
// ICI,ON for incremental coordinates, and the tools ("T1C0.5", the diameter
// a decimal in the unit of the moment; F, S, B, H and Z after it are feeds
// and speeds, not read). A file without a header is read as a body.
//
// In the body T<n> chooses a tool (T0 puts it away), G90 and G91 switch
// absolute and incremental coordinates, G05 (or G81) is the drill mode, and
// a line X..Y.. drills a hole there (an axis not given keeps its value).
// R<n>X..Y.. drills the last hole n more times, each shifted by the offset.
// G85 slots and routed paths (G00 positions, G01 to G03 cut, M15 plunges,
// M16 and M17 lift) are shapes that are not discs: "slot" at a slot's first
// point, "route" at a path's first point. Pattern repeats (M02X..Y..) and
// canned text (M97, M98) are the shapes "pattern" and "text"; other canned
// cycles (G32, G84, ...) the shape named by their code ("G84"). G93 moves
// the zero. M30 or M00 ends the program: nothing after it is read.
//
// Numbers without a decimal point are read by the zero mode and the digit
// format: LZ pads on the right to the format's digits, TZ takes the last
// `decimal` digits as the fraction. When the file does not say, the zero
// mode is TZ and the format 2.4 for inches and 3.3 for millimetres (under
// FMAT,1 too). The unit is inches when the file never names one. The unit
// may change in the body (M71, M72): the sink is told the unit in effect at
// the first shape and later values are converted into it.
#pragma once

#include <cstddef>
#include <string>

#include "layout/celllayout.h"

namespace halvex {

class ExcellonReader final : public LayoutReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 4096;
  static constexpr long long kMaxRepeats = 1000000000;
  static constexpr long long kMaxTool = 9999;

  // Unit(1000) for millimetres, Unit(25400) for inches, then TopCell and
  // BeginCell "<drill>", then the holes and shapes in file order. A file that
  // is not a regular file is refused (ListNotRegular). LayoutInvalid, with
  // the line, for a hole without a tool (none chosen, T0, or one never given
  // a diameter), a number that is not one, a coordinate of more digits than
  // an LZ format holds, a line over kMaxLineBytes, a tool number over
  // kMaxTool, a repeat count over kMaxRepeats, a word this reader does not
  // know.
  [[nodiscard]] Error Walk(const std::string& path, LayoutSink& sink) const override;
  bool OnGrid() const override { return false; }
};

}  // namespace halvex
