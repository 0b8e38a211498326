/*
 * Draws on small in-memory surfaces through a CDC and reads the pixels back, to pin down mapping,
 * clipping, fills, ellipses, block copies, one-bit read-back and text placement. Each CDC draws
 * into the surface it was given, and coordinates pass through its mapping first; without one,
 * logical and device points coincide. Ellipses are compared with the spans of EllipseRows, so a
 * fault in those spans would show in its own tests and not here.
 */
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "platform/ellipse.h"

namespace halvex {
namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Sets the y-up mapping the renderer uses: logical (x, y) on device (x, H - y).
void MapYUp(CDC& dc, int w, int h) {
  // The negative viewport height turns the y axis and the origin h moves it to the bottom edge, so
  // device y = h - y. For h = 7, logical 5 lands on row 2 and logical 0 on 7, one past the last
  // row.
  dc.SetMapMode(MM_ISOTROPIC);
  dc.SetWindowExt(w, h);
  dc.SetViewportExt(w, -h);
  dc.SetViewportOrg(0, h);
}

TEST(SurfaceTest, CreateGivesBlackPaddedRows) {
  CSurface s;
  ASSERT_TRUE(s.Create(5, 3));
  EXPECT_EQ(s.Stride(), 16u);  // 15 bytes padded to 16
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(s.GetPixel(x, y), kBlack);
  // A refused size also drops the 5 x 3 surface made before, which leaves s empty.
  EXPECT_FALSE(s.Create(0, 3));
  EXPECT_FALSE(s.Create(3, -1));
  EXPECT_TRUE(s.IsEmpty());
}

TEST(MappingTest, YUpMappingPutsLogicalOriginAtBottomLeft) {
  CSurface s;
  ASSERT_TRUE(s.Create(10, 7));
  CDC dc(&s);
  MapYUp(dc, 10, 7);
  EXPECT_EQ(dc.LPtoDP(0, 0).x, 0);
  EXPECT_EQ(dc.LPtoDP(0, 0).y, 7);
  EXPECT_EQ(dc.LPtoDP(3, 5).x, 3);
  EXPECT_EQ(dc.LPtoDP(3, 5).y, 2);
}

TEST(DrawingObjectsTest, SelectObjectReturnsThePreviousPen) {
  CDC dc;
  CPen white(PS_SOLID, 0, kWhite);
  CPen* stock = dc.SelectObject(&white);
  EXPECT_EQ(stock, CDC::StockBlackPen());
  // The context keeps the caller's pointer, not a copy, so a pen has to outlive its selection.
  // Putting the returned one back ends it.
  EXPECT_EQ(dc.SelectObject(stock), &white);
  EXPECT_EQ(dc.GetCurrentPen(), CDC::StockBlackPen());
  EXPECT_EQ(dc.GetCurrentBrush(), CDC::StockWhiteBrush());
}

TEST(FillRectTest, FillsMappedRectangleClipped) {
  CSurface s;
  ASSERT_TRUE(s.Create(6, 4));
  CDC dc(&s);
  CBrush red(RGB(255, 0, 0));
  // Right and bottom edges are exclusive: on a 6 x 4 surface columns 0 to 1 and rows 1 to 3 remain
  // after clipping.
  dc.FillRect(CRect{-3, 1, 2, 100}, &red);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(s.GetPixel(x, y), (x < 2 && y >= 1) ? RGB(255, 0, 0) : kBlack) << x << "," << y;
}

// Every device pixel of the surface against the rule, for rectangles that
// cross each edge of the surface.
struct ClipCase {
  std::int64_t l, t, r, b;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClipCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
  *os << "(" << c.l << ", " << c.t << ", " << c.r << ", " << c.b << ")";
}

class EllipseClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(EllipseClipTest, SurfaceHoldsExactlyTheCoveredPixels) {
  const ClipCase c = GetParam();
  CSurface s;
  ASSERT_TRUE(s.Create(23, 17));
  CDC dc(&s);
  // The default pen is black and the default brush white. A white pen makes outline and inside
  // alike, so white means covered and black means untouched.
  CPen pen(PS_SOLID, 0, kWhite);
  dc.SelectObject(&pen);
  dc.Ellipse(c.l, c.t, c.r, c.b);
  // Ellipse accepts corners in either order, while EllipseRows treats an inverted rectangle as
  // empty, so the reference has to sort them first.
  const halvex::EllipseRows rows(std::min(c.l, c.r), std::min(c.t, c.b), std::max(c.l, c.r),
                                 std::max(c.t, c.b));
  for (int y = 0; y < 17; ++y) {
    std::int64_t a = 1, b = 0;
    const bool any = rows.Span(y, a, b);
    for (int x = 0; x < 23; ++x) {
      const bool covered = any && x >= a && x <= b;
      EXPECT_EQ(s.GetPixel(x, y), covered ? kWhite : kBlack) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EllipseClipTest,
    ::testing::Values(ClipCase{-6, 3, 6, 15}, ClipCase{17, 2, 30, 15}, ClipCase{4, -7, 16, 5},
                      ClipCase{3, 10, 15, 25}, ClipCase{-10, -10, 40, 40},
                      ClipCase{20, 14, 26, 20}, ClipCase{12, 9, 2, 1} /* inverted */));

TEST(EllipseTest, RandomDiscsMatchTheRule) {
  std::mt19937 rng(21);
  CSurface s;
  ASSERT_TRUE(s.Create(40, 30));
  for (int n = 0; n < 3000; ++n) {
    s.Fill(RGB(0, 0, 0));
    CDC dc(&s);
    CPen pen(PS_SOLID, 0, kWhite);
    dc.SelectObject(&pen);
    const int d = 1 + static_cast<int>(rng() % (n % 10 == 0 ? 200 : 40));
    // One case in ten may be up to 200 pixels across; moving it back by half its diameter keeps
    // its centre near the surface, so that its inside and its rim are both met.
    const int x0 = static_cast<int>(rng() % 60) - 10 - (n % 10 == 0 ? d / 2 : 0);
    const int y0 = static_cast<int>(rng() % 50) - 10 - (n % 10 == 0 ? d / 2 : 0);
    const int w = n % 3 == 0 ? d + static_cast<int>(rng() % 5) : d;  // mostly circles
    dc.Ellipse(x0, y0, x0 + w, y0 + d);
    const halvex::EllipseRows rows(x0, y0, x0 + w, y0 + d);
    for (int y = 0; y < 30; ++y) {
      std::int64_t a = 1, b = 0;
      const bool any = rows.Span(y, a, b);
      for (int x = 0; x < 40; ++x) {
        const bool covered = any && x >= a && x <= b;
        ASSERT_EQ(s.GetPixel(x, y), covered ? kWhite : RGB(0, 0, 0))
            << "case " << n << " rect " << x0 << "," << y0 << " " << w << "x" << d << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(EllipseTest, HugeAndExtremeCoordinatesAreHarmless) {
  CSurface s;
  ASSERT_TRUE(s.Create(8, 8));
  CDC dc(&s);
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  // The width of this rectangle does not fit in 64 signed bits. A call that has nothing to show
  // must still report success.
  EXPECT_TRUE(dc.Ellipse(small, small, big, big));
  EXPECT_TRUE(dc.Ellipse(big - 5, big - 5, big, big));
  EXPECT_TRUE(dc.Ellipse(small, 0, small + 3, 3));
  EXPECT_TRUE(dc.Ellipse(1LL << 40, 1LL << 40, (1LL << 40) + 10, (1LL << 40) + 10));
  // A disc of 2^31 - 1 pixels around the surface covers all of it.
  const int lo = std::numeric_limits<int>::min() / 2, hi = std::numeric_limits<int>::max() / 2;
  // No pen is selected here, so the white comes from the default brush; the black outline lies
  // about 2^30 pixels away.
  EXPECT_TRUE(dc.Ellipse(CRect{lo, lo, hi, hi}));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.GetPixel(x, y), kWhite);
}

TEST(EllipseTest, OutlineTakesThePenAndTheInsideTheBrush) {
  CSurface s;
  ASSERT_TRUE(s.Create(12, 12));
  CDC dc(&s);
  CPen red(PS_SOLID, 0, RGB(255, 0, 0));
  dc.SelectObject(&red);
  dc.Ellipse(1, 1, 11, 11);
  const halvex::EllipseRows rows(1, 1, 11, 11);
  auto covered = [&](int x, int y) {
    std::int64_t a, b;
    // Span comes first because a and b are unset until it returns true.
    return rows.Span(y, a, b) && x >= a && x <= b;
  };
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      COLORREF expected = kBlack;
      if (covered(x, y)) {
        // A covered pixel belongs to the outline when one of its four direct neighbours is not
        // covered; diagonal neighbours do not count.
        const bool edge = !covered(x - 1, y) || !covered(x + 1, y) || !covered(x, y - 1) ||
                          !covered(x, y + 1);
        expected = edge ? RGB(255, 0, 0) : kWhite;
      }
      EXPECT_EQ(s.GetPixel(x, y), expected) << x << "," << y;
    }
  }
}

// An "F" of odd size: catches flips and swaps.
//   row 0  #####
//   row 1  #....
//   row 2  ###..
//   row 3  #....
//   row 4  #....
//   row 5  #....
const char* kF[] = {"#####", "#....", "###..", "#....", "#....", "#...."};

void PaintF(CSurface& s, int ox, int oy) {
  // Paints the strokes alone and relies on the ground being black already.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x)
      if (kF[y][x] == '#') s.SetPixel(ox + x, oy + y, kWhite);
}

TEST(StretchBltTest, CopyFromYUpSourceIsUpright) {
  // Source 9 x 10, y-up mapping; the F sits with its top-left at device (2, 3).
  CSurface src, dst;
  ASSERT_TRUE(src.Create(9, 10));
  ASSERT_TRUE(dst.Create(5, 6));
  PaintF(src, 2, 3);
  CDC srcDC(&src), dstDC(&dst);
  // Only the source is mapped. The copy starts at logical y = 7, which is device row 10 - 7 = 3,
  // and its height of -6 ends at y = 1, device row 9, exclusive. Both sides therefore run down the
  // device, and the F stays upright.
  MapYUp(srcDC, 9, 10);
  // Device rows 3..8 are logical y 1..6 (y up): the window starts at y = 1.
  ASSERT_TRUE(dstDC.StretchBlt(0, 0, 5, 6, &srcDC, 2, 1 + 6, 5, -6, SRCCOPY));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(dst.GetPixel(x, y), kF[y][x] == '#' ? kWhite : kBlack) << x << "," << y;
}

TEST(StretchBltTest, OppositeRowDirectionsMirror) {
  CSurface src, dst;
  ASSERT_TRUE(src.Create(5, 6));
  ASSERT_TRUE(dst.Create(5, 6));
  PaintF(src, 0, 0);
  CDC srcDC(&src), dstDC(&dst);
  // With no mapping, a start of 6 and a height of -6 read the source from row 5 up to row 0 while
  // the destination fills downwards, so the rows swap.
  ASSERT_TRUE(dstDC.StretchBlt(0, 0, 5, 6, &srcDC, 0, 6, 5, -6, SRCCOPY));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(dst.GetPixel(x, y), kF[5 - y][x] == '#' ? kWhite : kBlack) << x << "," << y;
  EXPECT_FALSE(dstDC.StretchBlt(0, 0, 5, 6, &srcDC, 0, 0, 4, 6, SRCCOPY));  // would scale
}

TEST(ReadBackMonoTest, BottomUpRowsMsbFirstZeroPadding) {
  CSurface s;
  ASSERT_TRUE(s.Create(5, 6));
  PaintF(s, 0, 0);
  const std::size_t row = MonoRowBytes(5);
  ASSERT_EQ(row, 4u);
  // Filled with a pattern beforehand, so padding bytes that are left unwritten show up.
  std::vector<std::uint8_t> bits(row * 6, 0xAA);
  EXPECT_TRUE(ReadBackMono(s, bits.data()));
  // Stored row 0 is the bottom row ("#...."), stored row 5 the top ("#####").
  const std::uint8_t expected[6] = {0x80, 0x80, 0x80, 0xE0, 0x80, 0xF8};
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(bits[r * row], expected[r]) << "row " << r;
    for (std::size_t i = 1; i < row; ++i) EXPECT_EQ(bits[r * row + i], 0) << "pad, row " << r;
  }
  CSurface black;
  // 33 pixels need one bit more than a 32-bit word holds. The return value tells whether a white
  // pixel was met, and the buffer must be cleared even when none was.
  ASSERT_TRUE(black.Create(33, 2));
  std::vector<std::uint8_t> none(MonoRowBytes(33) * 2, 0xFF);
  EXPECT_FALSE(ReadBackMono(black, none.data()));
  for (auto b : none) EXPECT_EQ(b, 0);
}

TEST(TextOutTest, PainterGetsTheMappedPoint) {
  CSurface s;
  // The odd height matters: y = 300 maps to 601 - 300 = 301, whereas a height of 600 would give
  // 300 again and hide a mapping that was not applied.
  ASSERT_TRUE(s.Create(800, 601));
  CDC dc(&s);
  std::int64_t gx = -1, gy = -1;
  dc.SetTextPainter([&](CSurface&, std::int64_t x, std::int64_t y, std::string_view) {
    gx = x;
    gy = y;
  });
  dc.TextOut(400, 300, "hint");
  EXPECT_EQ(gx, 400);
  EXPECT_EQ(gy, 300);
  MapYUp(dc, 800, 601);
  dc.TextOut(400, 300, "hint");
  EXPECT_EQ(gy, 301);
}

}  // namespace
}  // namespace halvex
