// How faithfully the pixel rule draws each disc: its white pixel count
// against the ideal area pi r^2 and the offset of its drawn centroid from the
// ideal centre, and the discs that touch or overlap a neighbour in the
// raster. Worked out from the rasterizer's spans, without painting.
#pragma once

#include <string>
#include <vector>

#include "layout/disclist.h"
#include "layout/outputsettings.h"
#include "output/tileplan.h"
#include "platform/error.h"

namespace halvex {

// One disc, in raster pixels with y up.
struct DiscFidelity {
  long long nDisc = 0;           // its place in the list, from 1
  double dIdealX = 0, dIdealY = 0;  // (x + fOffsetX) * dScale, (y + fOffsetY) * dScale
  double dRadius = 0;            // |r| * dScale
  double dIdealArea = 0;         // pi * radius^2
  long long nPixels = 0;         // covered by the pixel rule
  double dCentroidX = 0, dCentroidY = 0;  // mean of the covered pixels' centres
  bool bMerged = false;          // a pixel of it touches (8 neighbours) or is a pixel of another disc
};

struct FidelitySummary {
  long long nDiscs = 0;    // placed discs
  long long nNoPixel = 0;  // placed, but no pixel is covered
  long long nMerged = 0;   // touching or overlapping a neighbour
  long long nMeasured = 0; // discs with a positive ideal area, in the figures below
  // Relative area error (pixels - ideal) / ideal.
  double dAreaErrorMin = 0, dAreaErrorMedian = 0, dAreaErrorP99 = 0, dAreaErrorMax = 0;
  double dMaxCentroidOffset = 0;  // pixels, over discs with pixels
};

// The memory a measure of `discs` discs takes, about: each disc's drawn
// state, its area error, its cells in the search for touching neighbours
// (a few each), and with `detail` its figures and their line of the table.
std::size_t FidelityBytesFor(std::size_t discs, bool detail);

// Each disc is placed as the renderer places it in the render block that
// holds its centre. `detail`, when given, receives every placed disc.
FidelitySummary MeasureFidelity(const DiscList& discs, const OutputSettings& s, const TilePlan& plan,
                                std::vector<DiscFidelity>* detail);

// The detail as a CSV table, one line a disc.
[[nodiscard]] Error WriteFidelityCsv(const std::string& path, const std::vector<DiscFidelity>& detail);

}  // namespace halvex
