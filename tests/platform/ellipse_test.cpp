/*
 * Compares the spans EllipseRows gives with a slow reference that decides one pixel at a time in
 * 128-bit arithmetic, and checks ISqrt64 at and just below perfect squares. Span answers for a
 * single row and is held against the reference; ForEachSpan walks a window of rows and is held
 * against Span. Rectangles are half open, while both ends of a span belong to it. The generators
 * have fixed seeds, so a failing case repeats.
 */
#include "platform/ellipse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>

namespace halvex {
namespace {

using u128 = unsigned __int128;

// The pixel rule evaluated pixel by pixel, as a reference for the spans.
bool CoveredRef(std::int64_t i, std::int64_t j, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                std::int64_t y1) {
  const std::int64_t w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0 || i < x0 || i >= x1 || j < y0 || j >= y1) return false;
  // u and v are twice the distance from the pixel's centre to the rectangle's, so half pixels stay
  // whole numbers. The rule (u/w)^2 + (v/h)^2 <= 1 is multiplied out to avoid division. In a 4 x 4
  // rectangle at 0, pixel 0,0 has u = v = -3 and 144 + 144 > 256, so it is out; in a 3 x 3 one 36
  // + 36 <= 81 keeps it in. With sides near 2^31 a product nears 2^124, hence the 128 bits.
  const __int128 u = 2 * i + 1 - x0 - x1, v = 2 * j + 1 - y0 - y1;
  return u * u * h * h + v * v * w * w <= static_cast<__int128>(w) * w * h * h;
}

TEST(EllipseRowsTest, MatchesPixelRuleOnRandomRectangles) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(-40, 40), size(0, 45);
  for (int n = 0; n < 2000; ++n) {
    const std::int64_t x0 = pos(rng), y0 = pos(rng);
    const std::int64_t x1 = x0 + size(rng), y1 = y0 + size(rng);
    EllipseRows rows(x0, y0, x1, y1);
    // Rows and columns run from one before the rectangle to one behind it, so a span leaking over
    // an edge is caught. Size 0 occurs too and must cover nothing.
    for (std::int64_t j = y0 - 1; j <= y1; ++j) {
      std::int64_t a = 0, b = -1;
      const bool any = rows.Span(j, a, b);
      for (std::int64_t i = x0 - 1; i <= x1; ++i) {
        const bool inSpan = any && i >= a && i <= b;
        ASSERT_EQ(inSpan, CoveredRef(i, j, x0, y0, x1, y1))
            << "rect " << x0 << "," << y0 << "," << x1 << "," << y1 << " pixel " << i << "," << j;
      }
    }
  }
}

TEST(EllipseRowsTest, ForEachSpanGivesEveryRowOfTheWindowOnceWithItsSpan) {
  // Circles (the carried square root) and ellipses, windows cutting them
  // anywhere, including windows that hold only mirrored rows.
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> pos(-60, 60), size(0, 70);
  for (int n = 0; n < 3000; ++n) {
    const std::int64_t x0 = pos(rng), y0 = pos(rng);
    const std::int64_t w = size(rng), h = n % 2 ? w : size(rng);
    const EllipseRows rows(x0, y0, x0 + w, y0 + h);
    const std::int64_t jBegin = pos(rng), jEnd = jBegin + size(rng);
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> seen;
    // The order of the rows is left open; the map demands only that none comes twice. An ASSERT in
    // the lambda ends that call, not the test.
    rows.ForEachSpan(jBegin, jEnd, [&](std::int64_t j, std::int64_t a, std::int64_t b) {
      ASSERT_TRUE(seen.emplace(j, std::pair{a, b}).second) << "row " << j << " twice";
    });
    for (std::int64_t j = jBegin; j < jEnd; ++j) {
      std::int64_t a, b;
      const bool any = rows.Span(j, a, b);
      const auto it = seen.find(j);
      ASSERT_EQ(any, it != seen.end()) << "rect " << x0 << "," << y0 << " " << w << "x" << h << " row " << j;
      if (any) {
        EXPECT_EQ(it->second, (std::pair{a, b}));
      }
    }
    for (const auto& [j, span] : seen) ASSERT_TRUE(j >= jBegin && j < jEnd) << "row " << j << " outside";
  }
}

TEST(EllipseRowsTest, RowsOutsideTheWindowCostNothing) {
  // A circle of diameter 66,002,000 seen through 64-row windows near its top,
  // its middle and its bottom edge: only the window's rows are worked out.
  const std::int64_t d = 66002000;
  const EllipseRows rows(0, 0, d, d);
  // The second window straddles the middle, so its rows form mirrored pairs; the last one ends
  // exactly on the bottom edge.
  for (const std::int64_t at : {std::int64_t{10}, d / 2 - 32, d - 100, d - 64}) {
    std::int64_t seen = 0;
    const std::int64_t worked = rows.ForEachSpan(at, at + 64, [&](std::int64_t, std::int64_t, std::int64_t) { ++seen; });
    EXPECT_EQ(seen, 64) << at;
    EXPECT_LE(worked, 64) << at;
  }
}

TEST(EllipseRowsTest, CircleSpansEndExactlyAtTheRuleBoundary) {
  // Circles take a square-root shortcut; its ends must sit exactly where the
  // rule puts them, up to diameters of 2^26 - 1.
  std::mt19937_64 rng(11);
  for (int n = 0; n < 20000; ++n) {
    const std::int64_t d = 1 + static_cast<std::int64_t>(rng() % ((n % 4 == 0) ? 67108863 : 5000));
    const std::int64_t x0 = static_cast<std::int64_t>(rng() % 2001) - 1000;
    const std::int64_t y0 = static_cast<std::int64_t>(rng() % 2001) - 1000;
    EllipseRows rows(x0, y0, x0 + d, y0 + d);
    const std::int64_t j = y0 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(d));
    std::int64_t a, b;
    if (!rows.Span(j, a, b)) {
      // The centre columns have the smallest u, so if they are out the whole row is. An even
      // diameter has two, mid - 1 and mid; for an odd one both expressions give mid.
      const std::int64_t mid = x0 + d / 2;
      EXPECT_FALSE(CoveredRef(mid, j, x0, y0, x0 + d, y0 + d));
      EXPECT_FALSE(CoveredRef(mid - 1 + (d % 2), j, x0, y0, x0 + d, y0 + d));
      continue;
    }
    // A covered row is one unbroken run, so these four pixels settle both ends without scanning up
    // to 67 million columns.
    ASSERT_TRUE(CoveredRef(a, j, x0, y0, x0 + d, y0 + d)) << d << " row " << j;
    ASSERT_TRUE(CoveredRef(b, j, x0, y0, x0 + d, y0 + d)) << d << " row " << j;
    ASSERT_FALSE(CoveredRef(a - 1, j, x0, y0, x0 + d, y0 + d)) << d << " row " << j;
    ASSERT_FALSE(CoveredRef(b + 1, j, x0, y0, x0 + d, y0 + d)) << d << " row " << j;
  }
}

class DiscOfDiameter : public ::testing::TestWithParam<int> {};

TEST_P(DiscOfDiameter, SpansExactlyDPixelsSymmetricWithDiscArea) {
  const int d = GetParam();
  const std::int64_t x0 = 5, y0 = -3;  // an arbitrary position
  EllipseRows rows(x0, y0, x0 + d, y0 + d);
  std::int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  long long count = 0;
  for (std::int64_t j = y0; j < y0 + d; ++j) {
    std::int64_t a, b;
    if (!rows.Span(j, a, b)) continue;
    minX = std::min(minX, a);
    maxX = std::max(maxX, b);
    minY = std::min(minY, j);
    maxY = std::max(maxY, j);
    count += b - a + 1;
    // Left-right symmetry about the centre.
    EXPECT_EQ(a - x0, x0 + d - 1 - b) << "row " << j;
    // Top-bottom symmetry: the mirrored row has the same span.
    std::int64_t ma, mb;
    // For d = 4 the rows are -3 to 0, and row -3 maps to -6 + 4 - 1 + 3 = 0.
    ASSERT_TRUE(rows.Span(2 * y0 + d - 1 - j, ma, mb));
    EXPECT_EQ(a, ma);
    EXPECT_EQ(b, mb);
  }
  EXPECT_EQ(maxX - minX + 1, d);
  EXPECT_EQ(maxY - minY + 1, d);
  const double area = M_PI * d * d / 4;
  // The allowance grows with d because the difference arises along the rim. For d = 3 the rule
  // covers all 9 pixels against an area of 7.07, within the 2.9 allowed.
  EXPECT_NEAR(static_cast<double>(count), area, 0.5 + 0.8 * d) << "D = " << d;
}

INSTANTIATE_TEST_SUITE_P(D1to64, DiscOfDiameter, ::testing::Range(1, 65));

TEST(EllipseRowsTest, EmptyAndInvertedRectanglesCoverNothing) {
  std::int64_t a, b;
  EXPECT_FALSE(EllipseRows(3, 3, 3, 10).Span(5, a, b));
  EXPECT_FALSE(EllipseRows(3, 3, 10, 3).Span(3, a, b));
  // Both sides are -7, so their product is positive and would not reveal the inversion.
  EXPECT_FALSE(EllipseRows(10, 10, 3, 3).Drawable());
}

TEST(EllipseRowsTest, HugeRectanglesStayExact) {
  // Sides near 2^31: the products need 128 bits; the centre row spans the
  // whole width and the rows near the ends are narrow.
  const std::int64_t lo = -(std::int64_t{1} << 30), hi = (std::int64_t{1} << 30) - 1;
  // The sides are 2^31 - 1, an odd number, so there is one middle row: lo + hi = -1 makes v = 2j +
  // 2, which is 0 at j = -1.
  EllipseRows rows(lo, lo, hi, hi);
  ASSERT_TRUE(rows.Drawable());
  std::int64_t a, b;
  ASSERT_TRUE(rows.Span(-1, a, b));  // the middle row
  EXPECT_EQ(a, lo);
  EXPECT_EQ(b, hi - 1);
  ASSERT_TRUE(rows.Span(lo, a, b));
  // In the top row |v| = w - 1 leaves u * u <= 2w - 1, just under 2^32. So |u| < 2^16, and at 2
  // per pixel the row is 65,535 pixels wide.
  EXPECT_LT(b - a, std::int64_t{1} << 18);
  EXPECT_TRUE(CoveredRef(a, lo, lo, lo, hi, hi));
  EXPECT_FALSE(CoveredRef(a - 1, lo, lo, lo, hi, hi));
  // Wider than 2^32: not drawn, and no overflow.
  EXPECT_FALSE(EllipseRows(-(std::int64_t{1} << 40), 0, std::int64_t{1} << 40, 10).Drawable());
}

TEST(ISqrtTest, ExactAroundSquares) {
  for (std::uint64_t t : {0ull, 1ull, 2ull, 3ull, 1000ull, 4294967295ull, 3037000499ull}) {
    const u128 sq = static_cast<u128>(t) * t;
    if (sq > UINT64_MAX) continue;
    // One less than a square must give the root below. A double holds 53 bits, so a floating-point
    // root of the larger values here can round up to t.
    EXPECT_EQ(ISqrt64(static_cast<std::uint64_t>(sq)), t);
    if (sq > 0) {
      EXPECT_EQ(ISqrt64(static_cast<std::uint64_t>(sq) - 1), t - 1);
    }
  }
  EXPECT_EQ(ISqrt64(UINT64_MAX), 4294967295ull);
}

}  // namespace
}  // namespace halvex
