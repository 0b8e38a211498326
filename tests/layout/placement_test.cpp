/*
 * Pins down the arithmetic that turns a disc's centre and radius into a whole-number rectangle.
 * PlaceCentre scales and shifts the disc into a PlacedDisc held in floats, and RectOf rounds that
 * to edges or returns false when the values cannot be used. The expected numbers depend on which
 * steps run in float, which in double and where rounding happens, so reordering the sums can break
 * these tests.
 */
#include "layout/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>

namespace halvex {
namespace {

struct RoundCase {
  double v;
  double r;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundCase.
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.v << " -> " << c.r; }

class RoundRuleTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundRuleTest, HalfAwayFromZero) { EXPECT_EQ(RoundHalfAway(GetParam().v), GetParam().r); }

// 16.5 to 17 rules out rounding half to even, and -2.5 to -3 rules out floor(v + 0.5), which gives
// -2.
INSTANTIATE_TEST_SUITE_P(Cases, RoundRuleTest,
                         ::testing::Values(RoundCase{16.5, 17}, RoundCase{-2.5, -3},
                                           RoundCase{2.49, 2}, RoundCase{-0.4, 0},
                                           RoundCase{0.5, 1}, RoundCase{-0.5, -1},
                                           RoundCase{0, 0}, RoundCase{24.0, 24}));

TEST(RoundRuleTest, UnconvertibleValuesAreRefused) {
  std::int32_t out = 0;
  EXPECT_FALSE(RoundToInt32(std::nan(""), out));
  EXPECT_FALSE(RoundToInt32(std::numeric_limits<double>::infinity(), out));
  // The range applies to the rounded value: this one would become 2147483648, one past the limit,
  // while 2147483647.4 rounds back into range.
  EXPECT_FALSE(RoundToInt32(2147483647.5, out));
  EXPECT_TRUE(RoundToInt32(2147483647.4, out));
  EXPECT_EQ(out, 2147483647);
  EXPECT_TRUE(RoundToInt32(-2147483648.4, out));
  EXPECT_EQ(out, -2147483647 - 1);
  EXPECT_FALSE(RoundToInt32(-2147483648.5, out));
}

OutputSettings ExampleSettings() {
  OutputSettings s;
  s.dScale = 2.0;
  s.fOffsetX = 10;
  s.fOffsetY = 5;
  s.nMargin = 3;
  return s;
}

TEST(PlaceDiscTest, WorkedExample) {
  // xc = (1.25 + 10) * 2 + 3 = 25.5 and yc = (2.5 + 5) * 2 + 3 = 18. The top edge 18 - 1.5 = 16.5
  // rounds to 17, and the diameter 3 puts the bottom at 20.
  const PlacedDisc p = PlaceCentre(1.25f, 2.5f, 0.75f, ExampleSettings(), 0, 0);
  EXPECT_EQ(p.xc, 25.5f);
  EXPECT_EQ(p.yc, 18.0f);
  EXPECT_EQ(p.rc, 1.5f);
  DiscRect r;
  ASSERT_TRUE(RectOf(p, r));
  EXPECT_EQ(r.left, 24);
  EXPECT_EQ(r.top, 17);
  EXPECT_EQ(r.right, 27);
  EXPECT_EQ(r.bottom, 20);
}

TEST(PlaceDiscTest, RightEdgeFromRoundedDiameter) {
  DiscRect r;
  // left rounds -1.5 to -2 and right is left plus the diameter 2; rounding the right edge 0.5 by
  // itself would give 1 and a width of 3.
  ASSERT_TRUE(RectOf(PlacedDisc{-0.5f, 0.0f, 1.0f}, r));
  EXPECT_EQ(r.left, -2);
  EXPECT_EQ(r.right, 0);
  ASSERT_TRUE(RectOf(PlacedDisc{3.0f, 4.0f, 0.0f}, r));  // radius 0: empty
  EXPECT_EQ(r.left, r.right);
  EXPECT_EQ(r.top, r.bottom);
}

TEST(PlaceDiscTest, EqualRadiiGiveEqualWidthsAnywhere) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-1000, 1000);
  for (float radius : {0.3f, 0.5f, 1.0f, 1.25f, 7.5f, 9.7f}) {
    DiscRect first;
    ASSERT_TRUE(RectOf(PlacedDisc{0, 0, radius}, first));
    for (int i = 0; i < 500; ++i) {
      DiscRect r;
      ASSERT_TRUE(RectOf(PlacedDisc{pos(rng), pos(rng), radius}, r));
      EXPECT_EQ(r.right - r.left, first.right - first.left);
      EXPECT_EQ(r.bottom - r.top, first.bottom - first.top);
    }
  }
}

TEST(PlaceDiscTest, ProductsInDoubleSumsInFloat) {
  // 16777216 + 1 is not representable in float: the sum rounds before scaling.
  OutputSettings s;
  s.dScale = 1.0;
  s.fOffsetX = 1.0f;
  const PlacedDisc p = PlaceCentre(16777216.0f, 0, 1, s, 0, 0);
  EXPECT_EQ(p.xc, 16777216.0f);
  // Margin and offset are added in double before the rounding to float.
  s.fOffsetX = 0;
  s.nMargin = 1;
  const PlacedDisc q = PlaceCentre(16777216.0f, 0, 1, s, 1, 0);
  // Adding the two ones singly in float would round back to 16777216 each time.
  EXPECT_EQ(q.xc, 16777218.0f);
}

TEST(PlaceDiscTest, NaNAndHugeValuesAreNotDrawn) {
  DiscRect r;
  EXPECT_FALSE(RectOf(PlacedDisc{std::nanf(""), 0, 1}, r));
  EXPECT_FALSE(RectOf(PlacedDisc{0, 0, std::nanf("")}, r));
  EXPECT_FALSE(RectOf(PlacedDisc{3e9f, 0, 1}, r));
  // The left edge -2e9 would fit in 32 bits; the diameter 4e9 does not.
  EXPECT_FALSE(RectOf(PlacedDisc{0, 0, 2e9f}, r));
  // left and D fit, left + D passes the int range: kept in 64 bits.
  ASSERT_TRUE(RectOf(PlacedDisc{2.0e9f, 0, 1.0e9f}, r));
  EXPECT_EQ(r.right, r.left + 2000000000LL);
  // A negative radius: the rectangle is inverted.
  ASSERT_TRUE(RectOf(PlacedDisc{10, 10, -2}, r));
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.right, 8);
}

}  // namespace
}  // namespace halvex
