// Pixel coverage of an ellipse inscribed in an axis-aligned rectangle.
//
// The rectangle is in device pixels, already normalised: it spans columns
// x0..x1-1 and rows y0..y1-1 (right and bottom edges excluded), w = x1-x0,
// h = y1-y0. Pixel (i, j) is covered when its centre (i+0.5, j+0.5) lies in the
// closed inscribed ellipse; multiplied out by 2wh that is
//
//     (2i+1-x0-x1)^2 * h^2 + (2j+1-y0-y1)^2 * w^2  <=  w^2 * h^2
//
// evaluated exactly in integers. For one row j with dy = 2j+1-y0-y1 the covered
// columns are those with |u| <= t, u = 2i+1-(x0+x1), where t is the largest
// integer with t^2 * h^2 <= w^2 * (h^2 - dy^2), i.e. t = isqrt(floor(w^2 (h^2-dy^2) / h^2)).
// u takes only values of one parity, so t is lowered to that parity. Each row is
// one span, rows are symmetric about the centre, and a rectangle of D x D pixels
// gives a disc exactly D pixels wide and tall.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace halvex {

// Largest t with t*t <= q.
inline std::uint64_t ISqrt64(std::uint64_t q) {
  auto t = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(q)));
  using u128 = unsigned __int128;
  while (t > 0 && static_cast<u128>(t) * t > q) --t;
  while (static_cast<u128>(t + 1) * (t + 1) <= q) ++t;
  return t;
}

class EllipseRows {
 public:
  // Sides of 2^32 pixels or more are not drawn (no surface is that large and
  // the exact products would not fit 128 bits).
  static constexpr std::int64_t kMaxSide = (std::int64_t{1} << 32) - 1;

  EllipseRows(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
      : x0_(x0), y0_(y0), x1_(x1), y1_(y1) {
    const bool overflow = __builtin_sub_overflow(x1, x0, &w_) || __builtin_sub_overflow(y1, y0, &h_);
    // x0 + x1 and 2j + 1 must not overflow either: keep clear of the ends.
    constexpr std::int64_t kLimit = std::int64_t{1} << 61;
    const bool inRange = x0 > -kLimit && x1 < kLimit && y0 > -kLimit && y1 < kLimit;
    drawable_ = !overflow && inRange && w_ > 0 && h_ > 0 && w_ <= kMaxSide && h_ <= kMaxSide;
  }

  bool Drawable() const { return drawable_; }
  std::int64_t Top() const { return y0_; }
  std::int64_t Bottom() const { return y1_; }  // excluded
  std::int64_t Left() const { return x0_; }
  std::int64_t Right() const { return x1_; }  // excluded

  // Covered columns a..b (inclusive) of row j; false when the row has none.
  bool Span(std::int64_t j, std::int64_t& a, std::int64_t& b) const {
    if (!drawable_ || j < y0_ || j >= y1_) return false;
    const std::int64_t dy = 2 * j + 1 - y0_ - y1_;  // |dy| < h
    if (IsSmallCircle()) {
      // q = h^2 - dy^2 < 2^52, where the correctly rounded double square
      // root floors to the integer one.
      const std::int64_t q = h_ * h_ - dy * dy;
      return FromT(static_cast<std::int64_t>(std::sqrt(static_cast<double>(q))), a, b);
    }
    std::uint64_t q;
    if (w_ < (1 << 16) && h_ < (1 << 16)) {
      const std::uint64_t w = static_cast<std::uint64_t>(w_);
      const std::uint64_t h = static_cast<std::uint64_t>(h_);
      const std::uint64_t ady = static_cast<std::uint64_t>(dy < 0 ? -dy : dy);
      q = (w * w * (h * h - ady * ady)) / (h * h);
    } else {
      using u128 = unsigned __int128;
      const u128 w = static_cast<u128>(w_);
      const u128 h = static_cast<u128>(h_);
      const u128 ady = static_cast<u128>(dy < 0 ? -dy : dy);
      q = static_cast<std::uint64_t>((w * w * ((h - ady) * (h + ady))) / (h * h));
    }
    return FromT(static_cast<std::int64_t>(ISqrt64(q)), a, b);
  }

  // Hands every covered row j of [jBegin, jEnd) to sink(j, a, b), columns a..b
  // inclusive, each row once and in no particular order. Rows mirrored about
  // the centre have the same span and are worked out once. For a circle
  // q = h^2 - dy^2 only grows from the top row down to the middle, so t is
  // carried from row to row instead of taking a square root each time.
  // Returns the number of rows worked out: never more than the window's.
  template <typename Sink>
  std::int64_t ForEachSpan(std::int64_t jBegin, std::int64_t jEnd, Sink&& sink) const {
    if (!drawable_) return 0;
    jBegin = std::max(jBegin, y0_);
    jEnd = std::min(jEnd, y1_);
    if (jBegin >= jEnd) return 0;
    const std::int64_t mirror = y0_ + y1_ - 1;  // row j mirrors to mirror - j
    if (IsSmallCircle()) {
      const std::int64_t middle = y0_ + (h_ - 1) / 2;  // last row of the top half
      // Top-half rows whose own row (a) or mirrored row (b) lies in
      // [jBegin, jEnd): two intervals of [y0, middle] that, where both are
      // not empty, overlap at the middle. Rows outside them cost nothing.
      const std::int64_t aFirst = jBegin, aLast = std::min(jEnd - 1, middle);
      const std::int64_t bFirst = std::max(y0_, mirror - (jEnd - 1)), bLast = std::min(middle, mirror - jBegin);
      const bool hasA = aFirst <= aLast, hasB = bFirst <= bLast;
      if (!hasA && !hasB) return 0;
      const std::int64_t first = hasA && hasB ? std::min(aFirst, bFirst) : hasA ? aFirst : bFirst;
      const std::int64_t last = hasA && hasB ? std::max(aLast, bLast) : hasA ? aLast : bLast;
      const std::int64_t dy0 = 2 * first + 1 - y0_ - y1_;
      std::int64_t t = static_cast<std::int64_t>(std::sqrt(static_cast<double>(h_ * h_ - dy0 * dy0)));
      for (std::int64_t j = first; j <= last; ++j) {
        const std::int64_t dy = 2 * j + 1 - y0_ - y1_;
        const std::int64_t q = h_ * h_ - dy * dy;
        while ((t + 1) * (t + 1) <= q) ++t;
        std::int64_t a, b;
        if (!FromT(t, a, b)) continue;
        const std::int64_t m = mirror - j;
        if (j >= jBegin && j < jEnd) sink(j, a, b);
        if (m != j && m >= jBegin && m < jEnd) sink(m, a, b);
      }
      return last - first + 1;
    }
    std::int64_t worked = 0;
    for (std::int64_t j = jBegin; j < jEnd; ++j) {
      const std::int64_t m = mirror - j;
      if (m < j && m >= jBegin) continue;  // done with its pair
      ++worked;
      std::int64_t a, b;
      if (!Span(j, a, b)) continue;
      sink(j, a, b);
      if (m > j && m < jEnd) sink(m, a, b);
    }
    return worked;
  }

 private:
  bool IsSmallCircle() const { return w_ == h_ && w_ < (std::int64_t{1} << 26); }

  // Columns of the row from t, the largest |u| with u^2 h^2 <= w^2 (h^2 - dy^2).
  bool FromT(std::int64_t t, std::int64_t& a, std::int64_t& b) const {
    const std::int64_t c = x0_ + x1_;
    const std::int64_t parity = (c & 1) ^ 1;  // parity of u = 2i+1-c
    if (((t ^ parity) & 1) != 0) --t;
    if (t < 0) return false;
    a = (c - 1 - t) / 2;  // exact: c-1-t is even
    b = (c - 1 + t) / 2;
    return true;
  }

  std::int64_t x0_, y0_, x1_, y1_, w_ = 0, h_ = 0;
  bool drawable_ = false;
};

// The pixels of a circle drawn at its true position: pixel (i, j) of the
// circle's own frame (columns right, rows up, pixel (i, j) the unit square
// from (i, j)) is covered when its centre lies in the closed circle,
//
//     (i + 0.5 - X)^2 + (j + 0.5 - Y)^2  <=  R^2
//
// evaluated in doubles as written (each square rounded, then the sum), with
// X, Y and R as given. The test is made in that frame whatever frame the
// caller counts in: column i of the caller's is the frame's i + colShift,
// row j the frame's rowSign * j + rowShift (rowSign -1 for rows counted
// down). So a circle covers the same pixels whichever surface or block
// draws it. Rows are single spans (the test is monotone in |i + 0.5 - X| and
// in |j + 0.5 - Y|); an empty row between covered ones does not occur.
//
// Only the frame's pixels within kMostCoordinate of its origin are looked
// at, where every pixel centre is exact in a double (a raster lies far
// within). A circle of any finite size and place is drawn there: one that
// reaches beyond (a radius of 2^50 pixels, a centre far off) has its rows
// and their ends found by halving instead of from the square root, which
// such magnitudes no longer give to the pixel, and its extent is what it
// covers of that window.
class CentreRows {
 public:
  static constexpr double kMostCoordinate = 0x1p50;

  CentreRows(double x, double y, double r, std::int64_t colShift, int rowSign, std::int64_t rowShift)
      : x_(x), y_(y), r2_(r * r), colShift_(colShift), rowShift_(rowShift), rowSign_(rowSign < 0 ? -1 : 1) {
    drawable_ = std::isfinite(x) && std::isfinite(y) && std::isfinite(r) && r > 0 && std::isfinite(r2_) &&
                std::fabs(static_cast<double>(colShift)) < kMostCoordinate &&
                std::fabs(static_cast<double>(rowShift)) < kMostCoordinate;
    if (!drawable_) return;
    far_ = !(std::fabs(x) + r < kMostCoordinate && std::fabs(y) + r < kMostCoordinate);
    if (far_) {
      nearestColumn_ = Nearest(x_);
      drawable_ = FarExtent();
    } else {
      drawable_ = Extent(r);
    }
  }

  // Whether any pixel is covered; then the rows [Top(), Bottom()) and
  // columns [Left(), Right()) in the caller's frame hold them all, and
  // each of those rows and columns holds one at least.
  bool Drawable() const { return drawable_; }
  std::int64_t Top() const { return top_; }
  std::int64_t Bottom() const { return bottom_; }  // excluded
  std::int64_t Left() const { return left_; }
  std::int64_t Right() const { return right_; }  // excluded

  // Covered columns a..b (inclusive, the caller's frame) of row j.
  bool Span(std::int64_t j, std::int64_t& a, std::int64_t& b) const {
    if (!drawable_ || j < top_ || j >= bottom_) return false;
    return FrameSpan(rowSign_ * j + rowShift_, a, b) && ((a -= colShift_), (b -= colShift_), true);
  }

  template <typename Sink>
  void ForEachSpan(std::int64_t jBegin, std::int64_t jEnd, Sink&& sink) const {
    jBegin = std::max(jBegin, top_);
    jEnd = std::min(jEnd, bottom_);
    for (std::int64_t j = jBegin; j < jEnd; ++j) {
      std::int64_t a, b;
      if (Span(j, a, b)) sink(j, a, b);
    }
  }

 private:
  static double Offset(std::int64_t i, double centre) { return (static_cast<double>(i) + 0.5) - centre; }
  bool Covered(std::int64_t i, double dy2) const {
    const double dx = Offset(i, x_);
    return dx * dx + dy2 <= r2_;
  }
  // Covered columns of frame row jf, in the frame.
  bool FrameSpan(std::int64_t jf, std::int64_t& a, std::int64_t& b) const {
    if (far_) return FarSpan(jf, a, b);
    const double dy = Offset(jf, y_), dy2 = dy * dy;
    if (dy2 > r2_) return false;
    // From the square root's columns, moved to where the test itself puts
    // the ends: the root is within a column of them.
    const double h = std::sqrt(r2_ - dy2);
    a = static_cast<std::int64_t>(std::ceil(x_ - h - 0.5));
    b = static_cast<std::int64_t>(std::floor(x_ + h - 0.5));
    while (Covered(a - 1, dy2)) --a;
    while (a <= b && !Covered(a, dy2)) ++a;
    while (Covered(b + 1, dy2)) ++b;
    while (b >= a && !Covered(b, dy2)) --b;
    return a <= b;
  }
  // The frame's covered rows, as caller rows [top_, bottom_), and columns.
  bool Extent(double r) {
    // Rows: those nearest the centre first (where any row is covered, the
    // nearest is), then out to the last covered ones each way.
    std::int64_t a, b;
    const auto near = static_cast<std::int64_t>(std::floor(y_ - 0.5));
    std::int64_t first = near, last = near;
    if (!FrameSpan(first, a, b)) {
      if (!FrameSpan(near + 1, a, b)) return false;
      first = last = near + 1;
    }
    std::int64_t lo = static_cast<std::int64_t>(std::ceil(y_ - r - 0.5));
    std::int64_t hi = static_cast<std::int64_t>(std::floor(y_ + r - 0.5));
    lo = std::min(lo, first);
    hi = std::max(hi, last);
    while (FrameSpan(lo - 1, a, b)) --lo;
    while (!FrameSpan(lo, a, b)) ++lo;
    while (FrameSpan(hi + 1, a, b)) ++hi;
    while (!FrameSpan(hi, a, b)) --hi;
    // Columns: the widest row is the one nearest the centre.
    std::int64_t c0 = 0, c1 = -1;
    for (const std::int64_t jf : {near, near + 1}) {
      if (jf < lo || jf > hi || !FrameSpan(jf, a, b)) continue;
      c0 = c1 < c0 ? a : std::min(c0, a);
      c1 = std::max(c1, b);
    }
    left_ = c0 - colShift_;
    right_ = c1 + 1 - colShift_;
    // Caller rows from frame rows: j = (jf - rowShift) * rowSign.
    const std::int64_t j0 = (lo - rowShift_) * rowSign_, j1 = (hi - rowShift_) * rowSign_;
    top_ = std::min(j0, j1);
    bottom_ = std::max(j0, j1) + 1;
    return true;
  }

  // The window of frame pixels looked at, both ends in.
  static constexpr std::int64_t kFirst = -(std::int64_t{1} << 50), kLast = (std::int64_t{1} << 50) - 1;
  // The pixel of the window whose centre is nearest `centre` (along one
  // axis): where the test's rounded offset changes sign, or an end.
  static std::int64_t Nearest(double centre) {
    if (!(centre - 0.5 > static_cast<double>(kFirst))) return kFirst;
    if (!(centre - 0.5 < static_cast<double>(kLast))) return kLast;
    const auto i = static_cast<std::int64_t>(std::floor(centre - 0.5));
    return std::fabs(Offset(i + 1, centre)) < std::fabs(Offset(i, centre)) ? i + 1 : i;
  }
  // The last of [lo, hi] for which `in` holds, `in(lo)` holding and `in`
  // holding on a prefix of the range; or, with `first`, the first of them,
  // `in(hi)` holding and `in` holding on a suffix.
  template <typename In>
  static std::int64_t Edge(std::int64_t lo, std::int64_t hi, bool first, In&& in) {
    if (first ? in(lo) : in(hi)) return first ? lo : hi;
    // Now the answer lies strictly inside the end that fails.
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (in(mid) == first) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    return first ? hi : lo;
  }
  // FrameSpan of a circle that reaches beyond the window: from the column
  // nearest its centre, which is covered when any is, out to each end.
  bool FarSpan(std::int64_t jf, std::int64_t& a, std::int64_t& b) const {
    const double dy = Offset(jf, y_), dy2 = dy * dy;
    if (!(dy2 <= r2_) || !Covered(nearestColumn_, dy2)) return false;
    const auto in = [&](std::int64_t i) { return Covered(i, dy2); };
    a = Edge(kFirst, nearestColumn_, true, in);
    b = Edge(nearestColumn_, kLast, false, in);
    return true;
  }
  // Extent of a circle that reaches beyond the window: a row holds a covered
  // pixel when its pixel in the column nearest the centre is covered, so
  // the rows are those out from the one nearest the centre; that row is the
  // widest.
  bool FarExtent() {
    const std::int64_t nearest = Nearest(y_);
    const auto row = [&](std::int64_t jf) {
      const double dy = Offset(jf, y_);
      return Covered(nearestColumn_, dy * dy);
    };
    if (!row(nearest)) return false;
    const std::int64_t lo = Edge(kFirst, nearest, true, row), hi = Edge(nearest, kLast, false, row);
    std::int64_t c0 = 0, c1 = 0;
    FarSpan(nearest, c0, c1);
    left_ = c0 - colShift_;
    right_ = c1 + 1 - colShift_;
    const std::int64_t j0 = (lo - rowShift_) * rowSign_, j1 = (hi - rowShift_) * rowSign_;
    top_ = std::min(j0, j1);
    bottom_ = std::max(j0, j1) + 1;
    return true;
  }

  double x_, y_, r2_;
  std::int64_t colShift_, rowShift_;
  std::int64_t top_ = 0, bottom_ = 0, left_ = 0, right_ = 0;
  std::int64_t nearestColumn_ = 0;
  int rowSign_;
  bool drawable_ = false;
  bool far_ = false;  // reaches beyond the window: FarSpan, FarExtent
};

}  // namespace halvex
