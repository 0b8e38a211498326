// The overview at any size and zoom: the tile grid drawn at the window's own
// resolution over the grey shrunk by area, zoom and pan, and the tile
// windows it opens. Every picture here is measured as the window draws it
// (grab), against positions worked out from PictureRect() and the plan.
#include "app_fixture.h"

#include <QHelpEvent>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

#include "output/stagefile.h"

namespace halvex {
namespace {

// One layout unit a pixel and the layout's origin at the raster's
// bottom-left corner: nx by ny tiles of `tile` pixels, margins of 2.
std::string PlanSettings(int nx, int ny, int tile) {
  std::string s = std::to_string(nx * tile);
  s += ' ';
  s += std::to_string(ny * tile);
  s += " 1 1 0 0\n";
  s += std::to_string(tile);
  s += " 2 4 4\n";
  return s;
}

// A disc of radius r at (x, y), as a circle list line.
std::string Disc(double x, double y, double r) {
  std::string s = std::to_string(x);
  s += ' ';
  s += std::to_string(y);
  s += ' ';
  s += std::to_string(r);
  s += '\n';
  return s;
}

// A disc on every `period`-th pixel of a w by h layout: the same coverage
// everywhere over a few periods, and a pattern finer than the window's
// pixels once the overview is shrunk.
std::string Lattice(int w, int h, int period, double r) {
  std::string s;
  for (int y = 0; y < h; y += period) {
    for (int x = 0; x < w; x += period) s += Disc(x + 0.5, y + 0.5, r);
  }
  return s;
}

// A disc in the middle of every tile, so that every tile has a file.
std::string DiscPerTile(int nx, int ny, int tile) {
  std::string s;
  for (int row = 0; row < ny; ++row) {
    for (int col = 0; col < nx; ++col) s += Disc((col + 0.5) * tile, (row + 0.5) * tile, tile / 5.0);
  }
  return s;
}

bool IsLine(QRgb p) { return (p & 0xffffff) == (qRgb(255, 96, 0) & 0xffffff); }
// The numbers' yellow, smoothed into their black box at the glyphs' edges:
// red and green in the yellow's proportion (the line's green is far lower,
// the grey's blue equals its red), no blue.
bool IsNumber(QRgb p) {
  return qBlue(p) < 64 && qRed(p) > 96 && qGreen(p) * 100 >= 78 * qRed(p) && qGreen(p) * 100 <= 98 * qRed(p);
}

// The stage centre a text gives as "中心 (x, y) µm".
bool StageCentreIn(const QString& text, double& x, double& y) {
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("中心 \\((-?[0-9.]+), (-?[0-9.]+)\\) µm")).match(text);
  if (!m.hasMatch()) return false;
  x = m.captured(1).toDouble();
  y = m.captured(2).toDouble();
  return true;
}

void Wheel(QWidget* w, QPointF at, int delta) {
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}

// A left-button drag in `steps` moves.
void Drag(QWidget* w, QPoint from, QPoint to, int steps) {
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, from + (to - from) * i / steps);
  QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

QString ToolTipAt(QWidget* w, QPointF at) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, at.toPoint(), w->mapToGlobal(at.toPoint()));
  QApplication::sendEvent(w, &help);
  const QString text = QToolTip::text();
  QToolTip::hideText();
  return text;
}

class OverviewTest : public AppTest {
 protected:
  // Runs the discs on the settings into folder "o" and opens the overview,
  // resized to `size`.
  COverviewWnd* Open(const std::string& discs, const std::string& settings, QSize size) {
    ReadData(discs, settings);
    prompter.files.push_back(QString::fromStdString(dir / "o.bmp"));
    RightClick();
    EXPECT_TRUE(view->View().LastRun().Succeeded());
    prompter.messages.clear();  // the run's own
    frame->Action(ID_VIEW_OVERVIEW)->trigger();
    COverviewWnd* overview = frame->OverviewWindow();
    if (overview) {
      QObject::connect(overview, &COverviewWnd::tileShown, [this](QWidget* w) { shown = w; });
      overview->resize(size);
      QApplication::processEvents();
    }
    return overview;
  }
  const TilePlan& Plan() const { return view->View().LastRun().plan; }
  // The window point at (fx, fy) of tile (col, row)'s square, (0.5, 0.5)
  // its middle. These plans' rasters are at most kLongestSide wide, so the
  // picture is the raster and PictureRect() spans the tiles exactly.
  QPointF InTile(const COverviewWnd* o, int col, int row, double fx = 0.5, double fy = 0.5) const {
    const QRectF r = o->PictureRect();
    const double cell = r.width() / Plan().nTilesX;
    return {r.left() + (col - 1 + fx) * cell, r.top() + (row - 1 + fy) * cell};
  }
  const StageTile* StageOf(long long number) {
    stage = PlanStage(view->View().LastRun(), StageOptions{});
    for (const StageTile& t : stage) {
      if (t.nNumber == number) return &t;
    }
    return nullptr;
  }

  QWidget* shown = nullptr;
  std::vector<StageTile> stage;
};

// ---------------------------------------------------------------------------
// The grid: a line of the command line's orange on every tile border, one
// pixel wide whatever the zoom, and the numbers in yellow where they fit at
// a readable size, in a tooltip everywhere.

struct GridCase {
  const char* name;
  int tilesX, tilesY, tile;
  QSize window;
  bool numbers;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class OverviewGridTest : public OverviewTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(OverviewGridTest, LinesOnEveryBorderAndNumbersWhereTheyFit) {
  const GridCase& c = GetParam();
  const int w = c.tilesX * c.tile, h = c.tilesY * c.tile;
  COverviewWnd* o =
      Open(Disc(w / 2.0, h / 2.0, std::min(w, h) / 3.0), PlanSettings(c.tilesX, c.tilesY, c.tile), c.window);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(Plan().nTilesX, c.tilesX);
  ASSERT_EQ(Plan().nTilesY, c.tilesY);
  const QImage shot = o->grab().toImage();
  ASSERT_EQ(shot.size(), c.window);
  const QRectF r = o->PictureRect();
  const double cell = r.width() / c.tilesX;
  ASSERT_NEAR(r.height() / c.tilesY, cell, 1e-9);

  // Along each axis: the line pixels in the column (or row) `at` between the
  // picture's other two edges.
  auto lineCount = [&](bool vertical, int at) {
    int n = 0;
    const int from = vertical ? int(std::ceil(r.top())) : int(std::ceil(r.left()));
    const int to = vertical ? int(std::floor(r.bottom())) : int(std::floor(r.right()));
    for (int k = from; k < to; ++k) n += IsLine(vertical ? shot.pixel(at, k) : shot.pixel(k, at));
    return std::pair<int, int>(n, to - from);
  };
  for (const bool vertical : {true, false}) {
    const int count = vertical ? c.tilesX : c.tilesY;
    const double start = vertical ? r.left() : r.top();
    const int limit = vertical ? shot.width() : shot.height();
    for (int k = 0; k <= count; ++k) {
      // The border's line, within a pixel of where it falls.
      const int at = int(std::lround(start + k * cell));
      int best = 0, span = 0, lines = 0;
      for (int d = -1; d <= 1; ++d) {
        if (at + d < 0 || at + d >= limit) continue;
        const auto [n, length] = lineCount(vertical, at + d);
        best = std::max(best, n);
        span = length;
        lines += n >= length * 95 / 100;
      }
      EXPECT_GE(best, span * 95 / 100) << (vertical ? "column " : "row ") << k;
      EXPECT_EQ(lines, 1) << (vertical ? "column " : "row ") << k;  // one pixel wide
      // Between two borders, only the crossing lines.
      if (k < count) {
        EXPECT_LE(lineCount(vertical, int(start + (k + 0.5) * cell)).first, 2 * ((vertical ? c.tilesY : c.tilesX) + 1))
            << (vertical ? "column " : "row ") << k << " and a half";
      }
    }
  }

  // The numbers' ink in tile (col, row): its bounding box.
  auto ink = [&](int col, int row) {
    QRect box;
    for (int y = int(r.top() + (row - 1) * cell); y < int(r.top() + row * cell); ++y) {
      for (int x = int(r.left() + (col - 1) * cell); x < int(r.left() + col * cell); ++x) {
        if (IsNumber(shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
      }
    }
    return box;
  };
  const std::vector<std::pair<int, int>> cells = {
      {1, 1}, {c.tilesX, 1}, {c.tilesX / 2 + 1, c.tilesY / 2 + 1}, {1, c.tilesY}, {c.tilesX, c.tilesY}};
  if (c.numbers) {
    EXPECT_GT(o->NumberPixelSize(), 0);
    for (const auto& [col, row] : cells) {
      const QRect box = ink(col, row);
      const QRectF tile(r.left() + (col - 1) * cell, r.top() + (row - 1) * cell, cell, cell);
      EXPECT_GE(box.height(), 9) << col << ", " << row;
      // In the tile's upper half, clear of the border lines.
      EXPECT_TRUE(tile.adjusted(1, 1, -1, -cell / 2).contains(QRectF(box))) << col << ", " << row;
    }
    // More digits, more ink.
    if (c.tilesX * c.tilesY >= 10) {
      EXPECT_GT(ink(c.tilesX, c.tilesY).width(), ink(1, 1).width());
    }
  } else {
    EXPECT_EQ(o->NumberPixelSize(), 0);
    int yellow = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) yellow += IsNumber(shot.pixel(x, y));
    }
    EXPECT_EQ(yellow, 0);
  }

  // A tile's number in its tooltip, drawn or not; a written tile's with its
  // stage centre.
  for (const auto& [col, row] : cells) {
    const long long number = TileNumberAt(Plan(), col, row);
    const QString tip = ToolTipAt(o, InTile(o, col, row, 0.7, 0.6));
    EXPECT_EQ(QRegularExpression(QStringLiteral("^分块 ([0-9]+)")).match(tip).captured(1), QString::number(number))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("单击分块查看原大"))) << tip.toStdString();
  }
  const int midCol = c.tilesX / 2 + 1, midRow = c.tilesY / 2 + 1;  // under the disc
  const StageTile* place = StageOf(TileNumberAt(Plan(), midCol, midRow));
  ASSERT_NE(place, nullptr);
  double x = 0, y = 0;
  ASSERT_TRUE(StageCentreIn(ToolTipAt(o, InTile(o, midCol, midRow)), x, y));
  EXPECT_NEAR(x, place->dXUm, 1e-4);
  EXPECT_NEAR(y, place->dYUm, 1e-4);
}

// 4 x 4 enlarged, 7 x 3 (rows and columns told apart) and 11 x 11 shrunk
// with numbers, 35 x 35 shrunk to 17-pixel tiles: lines without numbers.
INSTANTIATE_TEST_SUITE_P(Plans, OverviewGridTest,
                         ::testing::Values(GridCase{"4x4", 4, 4, 100, {853, 683}, true},
                                           GridCase{"7x3", 7, 3, 120, {640, 480}, true},
                                           GridCase{"11x11", 11, 11, 93, {1024, 768}, true},
                                           GridCase{"35x35", 35, 35, 28, {800, 600}, false}),
                         [](const auto& info) { return std::string("Plan") + info.param.name; });

// ---------------------------------------------------------------------------
// The grey, shrunk: every window pixel the mean of the overview's grey over
// its footprint, so that a layout of even coverage, finer than the window's
// pixels, stays an even grey. Nearest pixels, the way the picture used to be
// drawn, beat such a pattern into bands: the same measure catches them.

struct GreyCase {
  const char* name;
  int tilesX, tile, period;
  double radius;
  QSize window;
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

class OverviewGreyTest : public OverviewTest, public ::testing::WithParamInterface<GreyCase> {};

TEST_P(OverviewGreyTest, ShrunkByAreaTheMeanStaysAndNoBands) {
  const GreyCase& c = GetParam();
  const int side = c.tilesX * c.tile;
  COverviewWnd* o = Open(Lattice(side, side, c.period, c.radius), PlanSettings(c.tilesX, c.tilesX, c.tile), c.window);
  ASSERT_NE(o, nullptr);
  const std::unique_ptr<OverviewImage> overview = view->View().MakeOverview(COverviewWnd::kLongestSide);
  const std::vector<std::uint8_t> grey = overview->Grey();
  const int W = overview->Width(), H = overview->Height();
  const QImage shot = o->grab().toImage();
  const QRectF r = o->PictureRect();
  const double s = r.width() / W;  // window pixels per overview pixel
  ASSERT_LT(s, 1);
  double greyMean = 0, greySpread = 0;
  for (const std::uint8_t v : grey) greyMean += v;
  greyMean /= grey.size();
  for (const std::uint8_t v : grey) greySpread += (v - greyMean) * (v - greyMean);
  // The pattern is there, pixel by pixel, in the overview itself.
  ASSERT_GT(std::sqrt(greySpread / grey.size()), 40);

  // The overview's grey over window pixel (X, Y)'s square, each overview
  // pixel by the area it shares with it.
  auto areaMean = [&](int X, int Y) {
    const double x0 = (X - r.left()) / s, x1 = (X + 1 - r.left()) / s;
    const double y0 = (Y - r.top()) / s, y1 = (Y + 1 - r.top()) / s;
    double sum = 0, area = 0;
    for (int j = std::max(0, int(y0)); j < std::min(H, int(std::ceil(y1))); ++j) {
      for (int i = std::max(0, int(x0)); i < std::min(W, int(std::ceil(x1))); ++i) {
        const double a =
            (std::min(y1, j + 1.0) - std::max(y0, double(j))) * (std::min(x1, i + 1.0) - std::max(x0, double(i)));
        sum += a * grey[static_cast<std::size_t>(j) * W + i];
        area += a;
      }
    }
    return sum / area;
  };
  // The overview pixel under window pixel (X, Y)'s centre.
  auto nearest = [&](int X, int Y) {
    const int i = std::min(W - 1, int((X + 0.5 - r.left()) / s)), j = std::min(H - 1, int((Y + 0.5 - r.top()) / s));
    return double(grey[static_cast<std::size_t>(j) * W + i]);
  };

  // 8 x 8 blocks in the lower half of each tile, clear of the lines and of
  // any number: their means, as shown and as nearest pixels would show them.
  const double cell = r.width() / c.tilesX;
  double worst = 0;
  std::vector<double> shownBlocks, nearestBlocks;
  for (int row = 0; row < c.tilesX; ++row) {
    for (int col = 0; col < c.tilesX; ++col) {
      const int x0 = int(std::ceil(r.left() + col * cell)) + 2, x1 = int(r.left() + (col + 1) * cell) - 2;
      const int y0 = int(std::ceil(r.top() + (row + 0.5) * cell)) + 1, y1 = int(r.top() + (row + 1) * cell) - 2;
      for (int by = y0; by + 8 <= y1; by += 8) {
        for (int bx = x0; bx + 8 <= x1; bx += 8) {
          double shown = 0, near = 0;
          for (int Y = by; Y < by + 8; ++Y) {
            for (int X = bx; X < bx + 8; ++X) {
              const double v = qGray(shot.pixel(X, Y));
              worst = std::max(worst, std::abs(v - areaMean(X, Y)));
              shown += v;
              near += nearest(X, Y);
            }
          }
          shownBlocks.push_back(shown / 64);
          nearestBlocks.push_back(near / 64);
        }
      }
    }
  }
  ASSERT_GE(shownBlocks.size(), 100u);
  auto mean = [](const std::vector<double>& v) {
    double m = 0;
    for (const double x : v) m += x;
    return m / v.size();
  };
  auto spread = [&](const std::vector<double>& v) {
    const double m = mean(v);
    double q = 0;
    for (const double x : v) q += (x - m) * (x - m);
    return std::sqrt(q / v.size());
  };
  EXPECT_LE(worst, 1.0);  // each pixel the area mean, rounded
  EXPECT_NEAR(mean(shownBlocks), greyMean, 2.5);
  EXPECT_LE(spread(shownBlocks), 5);
  // Nearest pixels fail the same measure.
  EXPECT_GT(spread(nearestBlocks), 9);
  EXPECT_GT(spread(nearestBlocks), 2.5 * spread(shownBlocks));
}

// Dots every 2 and every 3 pixels, shrunk to 0.55, 0.87 and 0.33 of the
// overview's size.
INSTANTIATE_TEST_SUITE_P(Lattices, OverviewGreyTest,
                         ::testing::Values(GreyCase{"Every2At055", 10, 60, 2, 0.5, {430, 330}},
                                           GreyCase{"Every3At087", 10, 60, 3, 1, {700, 520}},
                                           GreyCase{"Every3At033", 10, 100, 3, 1, {430, 330}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Zoom and pan.

// The wheel zooms about the pointer: the layout point under it stays, and so
// its tile; the zoom holds between half the fitted one and kMaxZoom window
// pixels a raster pixel.
TEST_F(OverviewTest, WheelZoomsAboutThePointer) {
  COverviewWnd* o = Open(DiscPerTile(4, 4, 100), PlanSettings(4, 4, 100), QSize(853, 683));
  ASSERT_NE(o, nullptr);
  const QRectF fitted = o->PictureRect();
  const struct {
    int col, row;
    double fx, fy;
    int delta;
  } cases[] = {{3, 2, 0.3, 0.7, 120}, {3, 2, 0.3, 0.7, 360}, {1, 4, 0.8, 0.2, -120}, {4, 1, 0.1, 0.9, 240},
               {2, 3, 0.5, 0.5, 60}};
  for (const auto& k : cases) {
    QTest::keyClick(o, Qt::Key_Home);
    const QRectF before = o->PictureRect();
    ASSERT_EQ(before, fitted);
    const QPointF at = InTile(o, k.col, k.row, k.fx, k.fy);
    const QPointF point = (at - before.topLeft()) / (before.width() / o->Picture().width());
    Wheel(o, at, k.delta);
    const QRectF after = o->PictureRect();
    const double scale = after.width() / o->Picture().width();
    EXPECT_NEAR(after.width() / before.width(), std::pow(1.25, k.delta / 120.0), 1e-9) << k.delta;
    EXPECT_NEAR(((at - after.topLeft()) / scale - point).manhattanLength(), 0, 1e-6) << k.delta;
    int col = 0, row = 0;
    ASSERT_TRUE(o->TileAt(at, col, row));
    EXPECT_EQ(col, k.col);
    EXPECT_EQ(row, k.row);
  }
  // The limits.
  const QPointF at = InTile(o, 2, 2);
  for (int i = 0; i < 40; ++i) Wheel(o, at, 120);
  // An overview pixel is a raster pixel in this plan.
  EXPECT_DOUBLE_EQ(o->PictureRect().width() / o->Picture().width(), COverviewWnd::kMaxZoom);
  for (int i = 0; i < 80; ++i) Wheel(o, at, -120);
  EXPECT_DOUBLE_EQ(o->PictureRect().width(), fitted.width() / 2);
}

// A left drag pans by the distance dragged and opens nothing; a press and
// release that moves less than the drag distance is a click and opens the
// tile under it, at any zoom.
TEST_F(OverviewTest, DragPansAndAClickOpensTheTileUnderIt) {
  COverviewWnd* o = Open(DiscPerTile(4, 4, 100), PlanSettings(4, 4, 100), QSize(853, 683));
  ASSERT_NE(o, nullptr);
  const QRectF fitted = o->PictureRect();
  Wheel(o, InTile(o, 2, 3, 0.4, 0.4), 240);
  const QRectF zoomed = o->PictureRect();
  const QPoint from = InTile(o, 2, 3, 0.4, 0.4).toPoint();
  for (const QPoint by : {QPoint(37, -23), QPoint(-60, 45), QPoint(0, QApplication::startDragDistance())}) {
    const QRectF before = o->PictureRect();
    shown = nullptr;
    Drag(o, from, from + by, 3);
    EXPECT_EQ(o->PictureRect(), before.translated(by)) << by.x() << ", " << by.y();
    EXPECT_EQ(shown, nullptr);
  }
  EXPECT_TRUE(prompter.messages.isEmpty());
  EXPECT_NE(o->PictureRect(), zoomed);

  // Clicks, one with a move too short to drag, open the tile under them.
  for (const QPoint wobble : {QPoint(0, 0), QPoint(1, 1)}) {
    for (const auto& [col, row] : {std::pair(2, 3), std::pair(3, 3), std::pair(2, 2)}) {
      const QPoint at = InTile(o, col, row).toPoint();
      if (!o->rect().contains(at)) continue;
      shown = nullptr;
      Drag(o, at, at + wobble, 1);
      ASSERT_NE(shown, nullptr) << col << ", " << row;
      const long long number = TileNumberAt(Plan(), col, row);
      EXPECT_EQ(shown->windowTitle(), QStringLiteral("分块 %1 - %2")
                                          .arg(number)
                                          .arg(QString::fromStdString(dir / ("o/" + std::to_string(number) + ".bmp"))));
      shown->close();
    }
  }
  EXPECT_EQ(Tiles(dir / "o").size(), 16u);

  // Home fits again.
  QTest::keyClick(o, Qt::Key_Home);
  EXPECT_EQ(o->PictureRect(), fitted);
}

// The keys: Home, 0 and Ctrl+0 fit; + and - zoom about the window's middle.
TEST_F(OverviewTest, KeysFitAndZoomAboutTheMiddle) {
  COverviewWnd* o = Open(DiscPerTile(4, 4, 100), PlanSettings(4, 4, 100), QSize(853, 683));
  ASSERT_NE(o, nullptr);
  const QRectF fitted = o->PictureRect();
  const QPointF middle = QRectF(o->rect()).center();
  for (const auto& [key, mods] : {std::pair(Qt::Key_Home, Qt::NoModifier), std::pair(Qt::Key_0, Qt::NoModifier),
                                  std::pair(Qt::Key_0, Qt::ControlModifier)}) {
    Wheel(o, InTile(o, 1, 1), 360);
    Drag(o, QPoint(300, 300), QPoint(250, 320), 2);
    ASSERT_NE(o->PictureRect(), fitted);
    QTest::keyClick(o, key, mods);
    EXPECT_EQ(o->PictureRect(), fitted) << key << " " << mods;
  }
  for (const auto& [key, factor] : {std::pair(Qt::Key_Plus, 1.25), std::pair(Qt::Key_Equal, 1.25),
                                    std::pair(Qt::Key_Minus, 0.8)}) {
    const QRectF before = o->PictureRect();
    const QPointF point = (middle - before.topLeft()) / before.width();
    QTest::keyClick(o, key);
    const QRectF after = o->PictureRect();
    EXPECT_NEAR(after.width() / before.width(), factor, 1e-9) << key;
    EXPECT_NEAR(((middle - after.topLeft()) / after.width() - point).manhattanLength(), 0, 1e-9) << key;
  }
}

// ---------------------------------------------------------------------------
// The tile's window: fitted at first, with the tile's number, stage centre
// and file below the picture; it zooms and pans as the overview does.
TEST_F(OverviewTest, TileWindowOpensFittedAndTellsTheTile) {
  COverviewWnd* o = Open(kDiscs, kSettings, QSize(640, 480));
  ASSERT_NE(o, nullptr);
  const std::string name = "6.bmp";  // the disc at raster (550, 350)
  ASSERT_TRUE(Tiles(dir / "o").count(name));
  QTest::mouseClick(o, Qt::LeftButton, {}, InTile(o, 6, 1).toPoint());
  auto* window = qobject_cast<QScrollArea*>(shown);
  ASSERT_NE(window, nullptr);
  auto* tile = qobject_cast<CTileView*>(window->widget());
  ASSERT_NE(tile, nullptr);
  const QString path = QString::fromStdString(dir / ("o/" + name));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("分块 6 - %1").arg(path));
  EXPECT_EQ(tile->pixmap().width(), Plan().nTileEdge);
  EXPECT_EQ(tile->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            QImage(path).convertToFormat(QImage::Format_RGB32));
  QApplication::processEvents();

  // Fitted: the whole tile in the viewport, as large as it holds it.
  EXPECT_TRUE(window->viewport()->rect().contains(tile->geometry()));
  const QRectF fitted = tile->PictureRect();
  EXPECT_TRUE(QRectF(tile->rect()).adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(fitted));
  EXPECT_TRUE(std::abs(fitted.width() - tile->width()) < 1e-9 || std::abs(fitted.height() - tile->height()) < 1e-9);
  EXPECT_GT(fitted.width(), Plan().nTileEdge);  // a small tile is enlarged to fit
  const QSize screen = window->screen()->availableGeometry().size();
  EXPECT_LE(window->width(), screen.width() * 3 / 4);
  EXPECT_LE(window->height(), screen.height() * 3 / 4);

  // Below the picture: number, stage centre and file.
  const auto* info = window->findChild<QLabel*>(QStringLiteral("tileInfo"));
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->isVisible());
  EXPECT_GE(info->geometry().top(), window->viewport()->geometry().bottom());
  EXPECT_TRUE(info->text().startsWith(QStringLiteral("分块 6　"))) << info->text().toStdString();
  EXPECT_TRUE(info->text().endsWith(path)) << info->text().toStdString();
  const StageTile* place = StageOf(6);
  ASSERT_NE(place, nullptr);
  double x = 0, y = 0;
  ASSERT_TRUE(StageCentreIn(info->text(), x, y)) << info->text().toStdString();
  EXPECT_NEAR(x, place->dXUm, 1e-4);
  EXPECT_NEAR(y, place->dYUm, 1e-4);

  // The wheel zooms about the pointer, a drag pans, Home fits.
  const QPointF at = fitted.topLeft() + QPointF(fitted.width() * 0.3, fitted.height() * 0.6);
  const QPointF point = (at - fitted.topLeft()) / fitted.width();
  Wheel(tile, at, 240);
  QRectF r = tile->PictureRect();
  EXPECT_NEAR(r.width() / fitted.width(), 1.5625, 1e-9);
  EXPECT_NEAR(((at - r.topLeft()) / r.width() - point).manhattanLength(), 0, 1e-9);
  Drag(tile, QPoint(100, 100), QPoint(70, 120), 3);
  EXPECT_EQ(tile->PictureRect(), r.translated(-30, 20));
  QTest::keyClick(window, Qt::Key_Home);
  EXPECT_EQ(tile->PictureRect(), fitted);
  QTest::keyClick(window, Qt::Key_Plus);
  EXPECT_NEAR(tile->PictureRect().width() / fitted.width(), 1.25, 1e-9);
  QTest::keyClick(window, Qt::Key_0);
  EXPECT_EQ(tile->PictureRect(), fitted);

  // Drawn: the tile's white disc in the middle of its picture, enlarged.
  const QImage shot = tile->grab().toImage();
  const QImage file = QImage(path).convertToFormat(QImage::Format_RGB32);
  int agree = 0, total = 0;
  for (int v = 0; v < file.height(); v += 3) {
    for (int u = 0; u < file.width(); u += 3) {
      const QPointF centre = fitted.topLeft() + QPointF(u + 0.5, v + 0.5) * (fitted.width() / file.width());
      agree += qGray(shot.pixel(centre.toPoint())) == qGray(file.pixel(u, v));
      ++total;
    }
  }
  EXPECT_GE(agree, total * 98 / 100);
}

// Esc and Ctrl+W close the overview and a tile's window (each alone); a W
// without Ctrl closes neither. Neither has a minimise button.
class OverviewCloseTest : public OverviewTest,
                          public ::testing::WithParamInterface<std::tuple<Qt::Key, Qt::KeyboardModifier, bool>> {};

TEST_P(OverviewCloseTest, EscAndCtrlWCloseBothWindows) {
  const auto [key, mods, closes] = GetParam();
  const QPointer<COverviewWnd> o = Open(DiscPerTile(4, 4, 100), PlanSettings(4, 4, 100), QSize(640, 480));
  ASSERT_NE(o, nullptr);
  QTest::mouseClick(o, Qt::LeftButton, {}, InTile(o, 2, 2).toPoint());
  const QPointer<QWidget> tile = shown;
  ASSERT_NE(tile, nullptr);
  for (const QWidget* w : {static_cast<QWidget*>(o), tile.data()}) {
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::Window);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(w->isVisible());
  }

  QTest::keyClick(tile, key, mods);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(tile.isNull(), closes);
  EXPECT_TRUE(o && o->isVisible());
  if (tile) tile->close();

  QTest::keyClick(o, key, mods);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(o.isNull(), closes);
  EXPECT_EQ(frame->OverviewWindow() == nullptr, closes);
}

INSTANTIATE_TEST_SUITE_P(Keys, OverviewCloseTest,
                         ::testing::Values(std::tuple(Qt::Key_Escape, Qt::NoModifier, true),
                                           std::tuple(Qt::Key_W, Qt::ControlModifier, true),
                                           std::tuple(Qt::Key_W, Qt::NoModifier, false)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Qt::Key_Escape ? "Esc"
                                              : std::get<1>(info.param) == Qt::ControlModifier ? "CtrlW"
                                                                                                : "WAlone");
                         });

}  // namespace
}  // namespace halvex
