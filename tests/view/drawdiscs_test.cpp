/*
 * Draws circle lists onto a 40 x 100 surface in memory and checks the result pixel by pixel, along
 * with the device context's state and the messages shown. Choose writes the list and marks both
 * inputs as chosen, Draw renders it, and the counting helpers read the surface back. OnDrawTest
 * adds a larger screen to follow the redraw flag from one paint to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "view/halvexview.h"
#include "support/recordinghost.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using test::RecordingHost;
using test::TempDir;
using test::WriteText;

constexpr COLORREF kWhite = RGB(255, 255, 255);

class DrawDiscsTest : public ::testing::Test {
 protected:
  // The settings are put straight into the view, so most tests need no settings file.
  DrawDiscsTest() : view(host) {
    view.settings.dScale = 2.0;
    view.settings.fOffsetX = 10;
    view.settings.fOffsetY = 5;
    view.settings.nMargin = 3;
    EXPECT_TRUE(surface.Create(40, 100));
    surface.Fill(RGB(10, 20, 30));  // anything but black
    dc.Attach(&surface);
  }

  void Choose(const std::string& text) {
    WriteText(dir / "c.txt", text);
    view.sCircleListPath = dir / "c.txt";
    view.bCircleListChosen = true;
    view.bSettingsChosen = true;
  }

  int Draw() { return view.DrawDiscs(&dc, CRect{0, 0, 40, 100}, 0, 0); }

  long long WhiteCount() const {
    long long n = 0;
    for (int y = 0; y < surface.Height(); ++y)
      for (int x = 0; x < surface.Width(); ++x) n += surface.GetPixel(x, y) == kWhite;
    return n;
  }
  // Since the surface starts in another colour, true also shows that the whole area was painted
  // over.
  bool AllBlack() const {
    for (int y = 0; y < surface.Height(); ++y)
      for (int x = 0; x < surface.Width(); ++x)
        if (surface.GetPixel(x, y) != 0) return false;
    return true;
  }

  // The order matters: `view` is constructed from `host`, so `host` has to be declared before it.
  TempDir dir;
  RecordingHost host;
  CHalvexView view;
  CSurface surface;
  CDC dc;
};

TEST_F(DrawDiscsTest, WorkedExampleLandsNearTheBottom) {
  // Across: (1.25 + 10) * 2 + 3 = 25.5, and with a radius of 0.75 * 2 = 1.5 that spans 24 to 27.
  // Up: (2.5 + 5) * 2 + 3 = 18 spans 16.5 to 19.5, which lands on 17 to 20. Flipped on a height of
  // 100, this gives rows 80 to 82.
  Choose("1.25 2.5 0.75\n");
  EXPECT_EQ(Draw(), 1);
  // rect (24, 17, 27, 20) in y-up logical units: device rows 80..82.
  EXPECT_EQ(WhiteCount(), 9);  // a disc of diameter 3 fills its 3 x 3 box
  // Nine white pixels in all and none outside the box of nine mean that the box is full.
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inBox = x >= 24 && x < 27 && y >= 80 && y < 83;
      if (!inBox) {
        EXPECT_NE(surface.GetPixel(x, y), kWhite) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(surface.GetPixel(25, 81), kWhite);
  // The y-up mapping is still in force after the call: logical 0 is the bottom edge, device row
  // 100.
  EXPECT_EQ(dc.LPtoDP(0, 0).x, 0);
  EXPECT_EQ(dc.LPtoDP(0, 0).y, 100);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(DrawDiscsTest, PenIsRestoredAndBrushUntouched) {
  CPen mine(PS_SOLID, 0, RGB(1, 2, 3));
  dc.SelectObject(&mine);
  Choose("1 1 1\n");
  EXPECT_EQ(Draw(), 1);
  EXPECT_EQ(dc.GetCurrentPen(), &mine);
  EXPECT_EQ(dc.GetCurrentBrush(), CDC::StockWhiteBrush());
}

TEST_F(DrawDiscsTest, UnchosenFilesDrawNothingAndSucceed) {
  // Opening this path would bring up a message, as the next test shows, so the silence means that
  // the list was not read.
  view.sCircleListPath = dir / "missing.txt";
  view.bCircleListChosen = true;  // settings not chosen
  EXPECT_EQ(Draw(), 1);
  EXPECT_TRUE(AllBlack());
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(DrawDiscsTest, MissingFileGivesMessageAndZero) {
  CPen mine(PS_SOLID, 0, RGB(1, 2, 3));
  dc.SelectObject(&mine);
  view.sCircleListPath = dir / "missing.txt";
  view.bCircleListChosen = view.bSettingsChosen = true;
  EXPECT_EQ(Draw(), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].rfind("TXT file in use\n", 0), 0u) << host.messages[0];
  EXPECT_TRUE(AllBlack());
  // The failing path too has to restore the caller's pen and leave the y-up mapping set.
  EXPECT_EQ(dc.GetCurrentPen(), &mine);
  EXPECT_EQ(dc.LPtoDP(0, 0).y, 100);
}

TEST_F(DrawDiscsTest, EmptyListGivesBlackArea) {
  Choose("");
  EXPECT_EQ(Draw(), 1);
  EXPECT_TRUE(AllBlack());
}

TEST_F(DrawDiscsTest, LastLineWithoutEndIsDrawn) {
  // The second disc is centred at (20 + 5) * 2 + 3 = 53 up, clear of the first at 18, so the
  // counts add up to 9 + 9.
  Choose("1.25 2.5 0.75\n1.25 20 0.75");
  EXPECT_EQ(Draw(), 1);
  EXPECT_EQ(WhiteCount(), 18);
}

TEST_F(DrawDiscsTest, GreaterYLiesHigher) {
  Choose("1 2 1\n");
  Draw();
  int low = -1;
  // The scan runs from the top and stops at the first row with white. The centre is (2 + 5) * 2 +
  // 3 = 17 up with radius 2, so the disc's box covers rows 81 to 84; for y = 12 it covers rows 61
  // to 64.
  for (int y = 0; y < 100 && low < 0; ++y)
    for (int x = 0; x < 40; ++x)
      if (surface.GetPixel(x, y) == kWhite) low = y;
  Choose("1 12 1\n");
  Draw();
  int high = -1;
  for (int y = 0; y < 100 && high < 0; ++y)
    for (int x = 0; x < 40; ++x)
      if (surface.GetPixel(x, y) == kWhite) high = y;
  EXPECT_LT(high, low);  // a smaller device row is higher on the surface
}

TEST_F(DrawDiscsTest, TrailingTextStillDrawsAndBadLinesAreCountedNotDrawn) {
  Choose("1.25 2.5 0.75 trailing\n\nabc\n1,2,3\n1 2\n1.25 20 0.75\n");
  EXPECT_EQ(Draw(), 1);
  EXPECT_EQ(WhiteCount(), 18);  // the two good discs only: no stale values reused
  EXPECT_EQ(view.LastSkipped().nCount, 4);
  EXPECT_EQ(view.LastSkipped().firstLines, (std::vector<long long>{2, 3, 4, 5}));
}

TEST_F(DrawDiscsTest, OffsetsShiftEveryDisc) {
  Choose("1.25 2.5 0.75\n");
  // The last two arguments are in pixels and y points up: 24 - 20 = 4 across and 17 + 10 = 27 up.
  view.DrawDiscs(&dc, CRect{0, 0, 40, 100}, -20, 10);
  // rect (4, 27, 7, 30): device rows 70..72.
  EXPECT_EQ(surface.GetPixel(5, 71), kWhite);
  EXPECT_EQ(WhiteCount(), 9);
}

TEST_F(DrawDiscsTest, PreviewBeforeAnyRunPlacesWithTheChosenSettingsFile) {
  Choose("1.25 2.5 0.75\n");
  view.settings = OutputSettings{};  // nothing loaded yet: dScale 0
  // These lines give the fixture's values again: scale 1 / 0.5 = 2, offsets 10 and 5, margin 3.
  WriteText(dir / "s.txt", "100 100 1 0.5 10 5\n10 3 1 1\n");
  view.sSettingsPath = dir / "s.txt";
  EXPECT_EQ(Draw(), 1);
  EXPECT_EQ(surface.GetPixel(25, 81), kWhite);  // as in the worked example
  EXPECT_EQ(view.settings.dScale, 0);            // the record is untouched
}

class OnDrawTest : public DrawDiscsTest {
 protected:
  void SetUp() override {
    // The height is odd so the two hint rows differ: 601 / 2 truncates to 300, which is row 300
    // counted from the top but 601 - 300 = 301 when counted up from the bottom.
    ASSERT_TRUE(screen.Create(800, 601));
    host.client = CRect{0, 0, 800, 601};
  }
  CSurface screen;
};

TEST_F(OnDrawTest, HintPointDependsOnWhetherThePaintRendered) {
  std::int64_t hx = -1, hy = -1;
  std::string text;
  // Each paint gets a fresh device context, so only the view's own flag carries over between
  // paints.
  auto paint = [&] {
    CDC paintDC(&screen);
    paintDC.SetTextPainter([&](CSurface&, std::int64_t x, std::int64_t y, std::string_view t) {
      hx = x;
      hy = y;
      text = t;
    });
    view.OnDraw(&paintDC);
  };
  paint();  // first paint renders (the flag starts true)
  EXPECT_EQ(hx, 400);
  EXPECT_EQ(hy, 301);
  EXPECT_EQ(text, CHalvexView::kHint);
  EXPECT_FALSE(view.bRedrawAllowed);
  paint();
  EXPECT_EQ(hy, 300);
  // Two requests invalidate twice but allow a single rendering paint: the permission is a flag,
  // not a count.
  view.OnViewAllowRedraw();
  view.OnViewAllowRedraw();
  EXPECT_EQ(host.invalidations, 2);
  paint();
  EXPECT_EQ(hy, 301);
  paint();
  EXPECT_EQ(hy, 300);
}

}  // namespace
}  // namespace halvex
