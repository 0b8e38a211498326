// Placement of one disc: layout units to the pixel rectangle it is drawn in.
#pragma once

#include <cmath>
#include <cstdint>

#include "layout/outputsettings.h"

namespace halvex {

// Rounding rule R: half away from zero. A NaN takes the second branch.
inline double RoundHalfAway(double v) { return v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5); }

// R(v) as a 32-bit int; false when the value is NaN or beyond the int range.
inline bool RoundToInt32(double v, std::int32_t& out) {
  const double r = RoundHalfAway(v);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  out = static_cast<std::int32_t>(r);
  return true;
}

// Disc rectangle in logical pixels of the area (y upward: top is the lower
// edge). right = left + D and bottom = top + D come from the rounded diameter
// D, so they are 64-bit: left + D may pass the int range.
struct DiscRect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// Centre and radius in pixels of the area, as the renderer computes them:
//   xc = (x + fOffsetX) * dScale + nMargin + xOffset, the sum in float, the
//   product and the two additions in double (left to right), rounded to float;
//   the same for yc; rc = r * dScale in double, rounded to float.
struct PlacedDisc {
  float xc, yc, rc;
};

inline PlacedDisc PlaceCentre(float x, float y, float r, const OutputSettings& s, int xOffset,
                              int yOffset) {
  const float sx = x + s.fOffsetX;
  const float sy = y + s.fOffsetY;
  PlacedDisc p;
  p.xc = static_cast<float>(static_cast<double>(sx) * s.dScale + static_cast<double>(s.nMargin) +
                            static_cast<double>(xOffset));
  p.yc = static_cast<float>(static_cast<double>(sy) * s.dScale + static_cast<double>(s.nMargin) +
                            static_cast<double>(yOffset));
  p.rc = static_cast<float>(static_cast<double>(r) * s.dScale);
  return p;
}

// left = R(xc - rc), top = R(yc - rc) (differences in float, then widened),
// D = R(rc * 2.0) (in double), right = left + D, bottom = top + D. False when
// left, top or D is NaN or beyond a 32-bit int: such a disc lies outside every
// surface and is not drawn.
inline bool RectOf(const PlacedDisc& p, DiscRect& out) {
  std::int32_t left, top, d;
  if (!RoundToInt32(static_cast<double>(p.xc - p.rc), left)) return false;
  if (!RoundToInt32(static_cast<double>(p.yc - p.rc), top)) return false;
  if (!RoundToInt32(static_cast<double>(p.rc) * 2.0, d)) return false;
  out.left = left;
  out.top = top;
  out.right = std::int64_t{left} + d;
  out.bottom = std::int64_t{top} + d;
  return true;
}

inline bool PlaceDisc(float x, float y, float r, const OutputSettings& s, int xOffset, int yOffset,
                      DiscRect& out) {
  return RectOf(PlaceCentre(x, y, r, s, xOffset, yOffset), out);
}

}  // namespace halvex
