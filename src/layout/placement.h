// Placement of one disc: layout units to the pixel rectangle it is drawn in.
#pragma once

#include <cmath>
#include <cstdint>

#include "layout/outputsettings.h"
#include "platform/ellipse.h"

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

// A disc of the classic rule whose square RectOf refuses: one whose
// diameter in pixels passes a 32-bit int (or whose corner lies that far
// off, where it reaches no surface). It is the circle inscribed in its
// square all the same, R(xc - rc), R(yc - rc), R(rc * 2.0) as RectOf works
// them out, without the int's bound: a pixel is covered when its centre lies
// in it, the centre rule's test in doubles (CentreRows) on that circle, in
// the area's logical frame (rowSign and rowShift as CentreRows takes them,
// from that frame). Where a float of the placement passes a float's range,
// the centre and radius are taken in doubles. So a disc larger than the
// raster covers the raster, or the part of it that lies within it, in every
// walk alike, instead of vanishing.
inline CentreRows ClassicFarRows(float x, float y, float r, const OutputSettings& s, int xOffset, int yOffset,
                                 int rowSign, std::int64_t rowShift) {
  const PlacedDisc p = PlaceCentre(x, y, r, s, xOffset, yOffset);
  double left = RoundHalfAway(static_cast<double>(p.xc - p.rc));
  double top = RoundHalfAway(static_cast<double>(p.yc - p.rc));
  double d = RoundHalfAway(static_cast<double>(p.rc) * 2.0);
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(d)) {
    const double margin = static_cast<double>(s.nMargin);
    const double rc = static_cast<double>(r) * s.dScale;
    left = (static_cast<double>(x + s.fOffsetX) * s.dScale + margin + xOffset) - rc;
    top = (static_cast<double>(y + s.fOffsetY) * s.dScale + margin + yOffset) - rc;
    d = rc * 2.0;
  }
  // A negative radius gives a square that runs the other way: the same
  // pixels as its mirror.
  const double x0 = d < 0 ? left + d : left, y0 = d < 0 ? top + d : top, side = std::fabs(d);
  return CentreRows(x0 + side / 2, y0 + side / 2, side / 2, 0, rowSign, rowShift);
}

// The pixels a disc covers under the centre rule, in a frame of the
// caller's that lies `colShift` columns and `rowShift` rows off the raster
// (see CentreRows: rowSign -1 for rows counted down). The raster's frame has
// its origin at the corner of its first margin, y up: the centre is at
//   X = (x + fOffsetX) * dScale + nMargin, Y the same, R = |r| * dScale,
// the sum, the product and the addition in double; so a block that lies
// offX, offY off the raster (the offsets PlaceDisc takes) draws in its own
// logical frame with colShift = -offX, rowSign 1, rowShift = -offY.
inline CentreRows CentreDiscRows(float x, float y, float r, const OutputSettings& s, std::int64_t colShift,
                                 int rowSign, std::int64_t rowShift) {
  const double margin = static_cast<double>(s.nMargin);
  const double cx = (static_cast<double>(x) + static_cast<double>(s.fOffsetX)) * s.dScale + margin;
  const double cy = (static_cast<double>(y) + static_cast<double>(s.fOffsetY)) * s.dScale + margin;
  return CentreRows(cx, cy, std::fabs(static_cast<double>(r) * s.dScale), colShift, rowSign, rowShift);
}

// The rectangle of the pixels a disc covers under the centre rule, in the
// logical frame of a block that lies xOffset, yOffset off the raster (as
// PlaceDisc gives the classic rule's); false when it covers none.
inline bool CentreDiscRect(float x, float y, float r, const OutputSettings& s, int xOffset, int yOffset,
                           DiscRect& out) {
  const CentreRows rows = CentreDiscRows(x, y, r, s, -std::int64_t{xOffset}, 1, -std::int64_t{yOffset});
  if (!rows.Drawable()) return false;
  out.left = rows.Left();
  out.top = rows.Top();
  out.right = rows.Right();
  out.bottom = rows.Bottom();
  return true;
}

// The disc's rectangle under the settings' pixel rule: the classic rule's
// square, or the pixels the centre rule covers.
inline bool PlaceDiscByRule(float x, float y, float r, const OutputSettings& s, int xOffset, int yOffset,
                            DiscRect& out) {
  return s.pixelRule == PixelRule::Centre ? CentreDiscRect(x, y, r, s, xOffset, yOffset, out)
                                          : PlaceDisc(x, y, r, s, xOffset, yOffset, out);
}

}  // namespace halvex
