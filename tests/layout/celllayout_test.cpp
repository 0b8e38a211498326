// Cell layouts flattened into discs, from a reader that replays a script:
// placements, repetitions and their transforms, the bound on the flattened
// count, cycles, shapes that are not discs, layers, and circles fitted to
// polygons.
#include "layout/celllayout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "support/testfiles.h"

namespace halvex {
namespace {

// A reader whose file is a script run against the sink (the path need only
// exist: ReadAll takes its digest).
class ScriptReader final : public LayoutReader {
 public:
  explicit ScriptReader(std::function<void(LayoutSink&)> script, bool grid = true)
      : script_(std::move(script)), grid_(grid) {}
  // Each call replays the whole script from its start, as a real reader would read its file again,
  // so a source that walks twice runs the script twice. It never fails by itself: an error seen in
  // these tests comes from the code that drives the reader.
  Error Walk(const std::string&, LayoutSink& sink) const override {
    script_(sink);
    return {};
  }
  bool OnGrid() const override { return grid_; }

 private:
  std::function<void(LayoutSink&)> script_;
  bool grid_;
};

struct Got {
  float x, y, r;
};

class CellLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_ / "layout.bin";
    test::WriteText(path_, "x");
  }
  // Flattens the script through a new source and collects the discs in the order they are told.
  // The output is cleared first, so after a refusal an empty vector proves that no disc was handed
  // out before the error.
  Error Read(std::function<void(LayoutSink&)> script, std::vector<Got>& out, CellReadOptions options = {}) {
    CellDiscSource source(path_, std::make_unique<ScriptReader>(std::move(script)), std::move(options));
    ListTally tally;
    out.clear();
    return source.ForEachDisc(tally, [&](float x, float y, float r) {
      out.push_back({x, y, r});
      return true;
    });
  }
  test::TempDir folder_;
  std::string path_;
};

const LayerRef kLayer1{1, 0, {}};

// "C17": a cell's name by its number.
std::string CellName(int i) {
  std::string name = "C";
  name += std::to_string(i);
  return name;
}

TEST_F(CellLayoutTest, PlacementsTurnMirrorMagnifyAndMoveInThatOrder) {
  std::vector<Got> got;
  ASSERT_FALSE(Read(
      [](LayoutSink& s) {
        s.Unit(1);
        s.BeginCell("TOP");
        Placement p;
        p.at = {100, 200};
        p.mag = 2;
        p.angleDeg = 90;
        p.bMirrorX = true;
        // DOT is placed before it begins, so a name must be resolved after the cells are known,
        // not at the moment it is placed.
        s.Place("DOT", p, nullptr);
        s.BeginCell("DOT");
        s.Disc(kLayer1, {3, 1}, 0.5, nullptr);
      },
      got));
  // (3, 1) mirrored (3, -1), doubled (6, -2), turned a quarter (2, 6), moved.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 102.0f);
  EXPECT_EQ(got[0].y, 206.0f);
  EXPECT_EQ(got[0].r, 1.0f);
}

TEST_F(CellLayoutTest, ArraysOfArraysGiveEveryCopyInTheParentsCoordinates) {
  std::vector<Got> got;
  ASSERT_FALSE(Read(
      [](LayoutSink& s) {
        s.Unit(1);
        s.BeginCell("ROW");
        Repetition three;
        three.n = 3;
        // Only n and a are set, so this is a single row: copies at x = 0, 10 and 20.
        three.a = {10, 0};
        s.Disc(kLayer1, {0, 0}, 1, &three);
        s.BeginCell("TOP");
        Repetition two;
        two.m = 2;
        two.b = {0, 100};
        Placement p;
        p.angleDeg = 90;
        // Two copies of a row of three give the six discs. The expected order has the whole row of
        // the first copy before the second copy starts.
        s.Place("ROW", p, &two);
      },
      got));
  ASSERT_EQ(got.size(), 6u);
  // The row turned a quarter runs up y; the array's steps are not turned.
  const Got want[] = {{0, 0, 1}, {0, 10, 1}, {0, 20, 1}, {0, 100, 1}, {0, 110, 1}, {0, 120, 1}};
  // The comparison is exact, zeros included. A quarter turn by a plain cosine would leave about
  // 6e-16 in x for the disc at 10, and EXPECT_EQ against 0 would fail on it.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i].x, want[i].x) << i;
    EXPECT_EQ(got[i].y, want[i].y) << i;
  }
}

TEST_F(CellLayoutTest, UnitsBecomeLayoutUnitsAsTheTextListReadsThem) {
  std::vector<Got> got;
  CellReadOptions options;
  options.dLayoutUnitUm = 1;
  ASSERT_FALSE(Read(
      [](LayoutSink& s) {
        s.Unit(0.001);  // nanometres
        s.BeginCell("TOP");
        // With a file unit of 0.001 and a layout unit of 1 micrometre, x is 12345 * 0.001 / 1 =
        // 12.345, and the radius 2550 becomes 2.55. The results must equal the floats nearest to
        // those decimals, so an error in the last bit fails the test.
        s.Disc(kLayer1, {12345, -678}, 2550, nullptr);
      },
      got, options));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 12.345f);
  EXPECT_EQ(got[0].y, -0.678f);
  EXPECT_EQ(got[0].r, 2.55f);
}

TEST_F(CellLayoutTest, AHugeArrayIsRefusedByItsCountBeforeAnyDisc) {
  std::vector<Got> got;
  const Error e = Read(
      [](LayoutSink& s) {
        s.Unit(1);
        s.BeginCell("DOT");
        s.Disc(kLayer1, {0, 0}, 1, nullptr);
        s.BeginCell("TOP");
        Repetition huge;
        // The product is 10^12 discs, more than 32 bits can count, from a script that tells only
        // one disc and one placement. The refusal has to come from multiplying the counts, not
        // from stepping through the copies.
        huge.n = 1000000;
        huge.m = 1000000;
        huge.a = {1, 0};
        huge.b = {0, 1};
        s.Place("DOT", Placement{}, &huge);
      },
      got);
  EXPECT_EQ(e.code, ErrorCode::LayoutTooManyDiscs);
  EXPECT_DOUBLE_EQ(e.d[0], 1e12);
  EXPECT_TRUE(got.empty());
}

TEST_F(CellLayoutTest, AnArrayOfEmptyCellsCostsNothing) {
  std::vector<Got> got;
  ASSERT_FALSE(Read(
      [](LayoutSink& s) {
        s.Unit(1);
        s.BeginCell("EMPTY");
        s.BeginCell("TOP");
        Repetition huge;
        huge.n = 1000000;
        huge.m = 1000000;
        // The same million by million array as in the refused case, but each copy holds nothing:
        // 10^12 * 0 = 0 discs. It must neither trip the bound nor be stepped through, and the
        // single disc beside it must still arrive.
        s.Place("EMPTY", Placement{}, &huge);
        s.Disc(kLayer1, {0, 0}, 1, nullptr);
      },
      got));
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(CellLayoutTest, AChainOfCellsFarDeeperThanTheStackIsWalked) {
  std::vector<Got> got;
  constexpr int kDepth = 300000;  // recursion would need tens of MB of stack
  ASSERT_FALSE(Read(
      [](LayoutSink& s) {
        s.Unit(1);
        for (int i = 0; i < kDepth; ++i) {
          s.BeginCell(CellName(i));
          Placement p;
          p.at = {1, 0};
          // Each cell places the next one a step of 1 to the right, and that one begins only on
          // the next turn of the loop. The steps add up to x = 300000, which a float holds exactly
          // because it is below 2^24.
          s.Place(CellName(i + 1), p, nullptr);
        }
        s.BeginCell(CellName(kDepth));
        s.Disc(kLayer1, {0, 0}, 1, nullptr);
      },
      got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, static_cast<float>(kDepth));
}

TEST_F(CellLayoutTest, UnsoundHierarchiesAreRefusedWithWhatIsWrong) {
  struct Case {
    const char* name;
    std::function<void(LayoutSink&)> script;
    const char* says;
  };
  const Case cases[] = {
      {"cycle",
       [](LayoutSink& s) {
         s.Unit(1);
         s.BeginCell("A");
         // A and B place each other, so no cell is left unplaced. A search that started only from
         // unplaced cells would find nothing to walk and miss the cycle.
         s.Place("B", Placement{}, nullptr);
         s.BeginCell("B");
         s.Place("A", Placement{}, nullptr);
         s.Disc(kLayer1, {0, 0}, 1, nullptr);
       },
       "cycle"},
      {"undefined",
       [](LayoutSink& s) {
         s.Unit(1);
         s.BeginCell("A");
         s.Place("NOWHERE", Placement{}, nullptr);
       },
       "does not define"},
      {"twice",
       [](LayoutSink& s) {
         s.Unit(1);
         s.BeginCell("A");
         // Both cells are empty, so the repeated name alone is the reason for the refusal.
         s.BeginCell("A");
       },
       "twice"},
  };
  for (const Case& c : cases) {
    std::vector<Got> got;
    const Error e = Read(c.script, got);
    EXPECT_EQ(e.code, ErrorCode::LayoutInvalid) << c.name;
    EXPECT_NE(e.sText.find(c.says), std::string::npos) << c.name << ": " << e.sText;
    EXPECT_EQ(e.sPath, path_) << c.name;
  }
}

TEST_F(CellLayoutTest, ShapesThatAreNotDiscsAreRefusedOrSkippedAndCounted) {
  auto script = [](LayoutSink& s) {
    s.Unit(1);
    s.BeginCell("TOP");
    s.Disc(kLayer1, {0, 0}, 1, nullptr);
    s.Shape(kLayer1, "PATH", {5, 6}, nullptr);
    // The four corners do lie on one circle, so equal distance from a centre is not enough to pass
    // for a disc.
    const Vec2 square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    s.Polygon(kLayer1, square, 4, nullptr);
    s.Other("TEXT");
  };
  std::vector<Got> got;
  const Error e = Read(script, got);
  EXPECT_EQ(e.code, ErrorCode::LayoutNotCircles);
  // The path and the square make 2; the text is told through Other and is not counted among them.
  // The message describes the path, which is told first.
  EXPECT_EQ(e.n[0], 2);
  EXPECT_NE(e.sText.find("PATH (at (5, 6))"), std::string::npos) << e.sText;
  // The valid disc comes first in the script, yet it is not handed out: the refusal is settled
  // before any disc is delivered.
  EXPECT_TRUE(got.empty());

  CellReadOptions skip;
  skip.bSkipNonCircles = true;
  // With skipping on, the same script is accepted. Count and Summarise are both asked of one
  // source, so the second must not depend on a source that has not been used yet.
  CellDiscSource source(path_, std::make_unique<ScriptReader>(script), skip);
  long double count = 0;
  ASSERT_FALSE(source.Count(count));
  EXPECT_EQ(count, 1);
  LayoutSummary summary;
  ASSERT_FALSE(source.Summarise(summary));
  EXPECT_EQ(summary.skipped["PATH"].nCount, 1);
  EXPECT_EQ(summary.skipped["polygon not a circle"].nCount, 1);
  EXPECT_EQ(summary.others["TEXT"], 1);
}

TEST_F(CellLayoutTest, OnlyTheSelectedLayersAreRead) {
  auto script = [](LayoutSink& s) {
    s.Unit(1);
    s.BeginCell("TOP");
    s.Disc({1, 0, {}}, {1, 0}, 1, nullptr);
    s.Disc({1, 5, {}}, {2, 0}, 1, nullptr);
    s.Disc({2, 0, {}}, {3, 0}, 1, nullptr);
    s.Shape({7, 0, {}}, "PATH", {0, 0}, nullptr);  // not selected: no refusal
  };
  struct Case {
    const char* layers;
    std::vector<float> xs;
  };
  // Each disc has its own x, which tells which layers were taken. A bare "1" takes both datatypes
  // of layer 1, while "1/5" takes one of them. "2, 1/0" shows that a space after the comma is
  // allowed and that discs keep the order of the file, not that of the selection.
  const Case cases[] = {{"1", {1, 2}}, {"1/5", {2}}, {"2, 1/0", {1, 3}}};
  for (const Case& c : cases) {
    CellReadOptions options;
    ASSERT_TRUE(options.layers.Parse(c.layers));
    std::vector<Got> got;
    ASSERT_FALSE(Read(script, got, options)) << c.layers;
    std::vector<float> xs;
    for (const Got& g : got) xs.push_back(g.x);
    EXPECT_EQ(xs, c.xs) << c.layers;
  }
  // Names match whatever their case, and an empty item between two commas makes the whole
  // selection fail to parse.
  LayerSelection names;
  ASSERT_TRUE(names.Parse("Holes"));
  EXPECT_TRUE(names.Takes({0, 0, "HOLES"}));
  EXPECT_FALSE(names.Takes({0, 0, "OUTLINE"}));
  EXPECT_FALSE(names.Parse("1,,2"));
}

// Gives n vertices at equal angles, counter-clockwise from the angle turn, without repeating the
// first at the end. A positive grid rounds each coordinate to its nearest multiple, which moves a
// vertex by up to half a step on each axis; zero leaves the vertices unrounded.
std::vector<Vec2> Ring(Vec2 c, double r, int n, double turn = 0, double grid = 0) {
  std::vector<Vec2> v;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * k / n + turn;
    Vec2 p{c.x + r * std::cos(a), c.y + r * std::sin(a)};
    if (grid > 0) p = {std::round(p.x / grid) * grid, std::round(p.y / grid) * grid};
    v.push_back(p);
  }
  return v;
}

TEST(CircleOfPolygon, TellsCirclesFromOtherPolygons) {
  struct Case {
    const char* name;
    std::vector<Vec2> v;
    bool circle;
  };
  std::vector<Vec2> dented = Ring({0, 0}, 100, 32);
  // One vertex of 32 is pulled in from 100 to 90 from the centre, while the others stay on the
  // circle.
  dented[5] = {dented[5].x * 0.9, dented[5].y * 0.9};
  std::vector<Vec2> shuffled = Ring({0, 0}, 100, 16);
  // Swapping two vertices leaves the same set of points, all still on the circle, so only a check
  // of their order around the centre can refuse this one.
  std::swap(shuffled[3], shuffled[9]);
  const std::vector<Vec2> whole = Ring({0, 0}, 100, 32);
  // Vertices 0 to 16 of 32 run from angle 0 to π. They too are all on the circle, in order and
  // closely spaced, but go only half way round.
  const std::vector<Vec2> half(whole.begin(), whole.begin() + 17);
  std::vector<Vec2> closed = Ring({0, 0}, 100, 16);
  closed.push_back(closed.front());
  // The regular polygons put the smallest accepted count between 7 and 9: the heptagon is exact
  // and still refused, while nine vertices pass even when turned and rounded to the grid. An odd
  // count also has no vertex opposite another, so a fit cannot count on such pairs.
  const Case cases[] = {
      {"64 on the grid", Ring({5000, -7000}, 2550, 64, 0, 1), true},
      {"odd count, turned", Ring({10, 10}, 300, 9, 0.3, 1), true},
      {"closing vertex repeated", closed, true},
      {"square", Ring({0, 0}, 100, 4), false},
      {"heptagon", Ring({0, 0}, 100, 7), false},
      {"dented", dented, false},
      {"out of order", shuffled, false},
      {"half a circle", half, false},
  };
  for (const Case& c : cases) {
    Vec2 centre;
    double r = 0, ratio = 0;
    const bool got = CircleOfPolygon(c.v.data(), c.v.size(), 2, 1, centre, r, ratio);
    EXPECT_EQ(got, c.circle) << c.name;
  }
  const std::vector<Vec2> ring = Ring({5000, -7000}, 2550, 64, 0, 1);
  Vec2 centre;
  double r = 0, ratio = 0;
  ASSERT_TRUE(CircleOfPolygon(ring.data(), ring.size(), 2, 1, centre, r, ratio));
  // The vertices were rounded to whole units, yet the centre and the radius must come back
  // exactly, not merely close.
  EXPECT_EQ(centre.x, 5000);
  EXPECT_EQ(centre.y, -7000);
  EXPECT_EQ(r, 2550);
  // A 64-gon inscribed in its circle: 64 sin(2π/64) / 2π of its area.
  EXPECT_NEAR(ratio, 64 * std::sin(2 * std::numbers::pi / 64) / (2 * std::numbers::pi), 1e-4);
}

TEST_F(CellLayoutTest, PolygonsWrittenWithDecimalsComeBackOnTheirGrid) {
  std::vector<Got> got;
  // The source is built here rather than by Read, because Read's reader always says that it is on
  // a grid and this one must say that it is not.
  CellDiscSource source(path_,
                        std::make_unique<ScriptReader>(
                            [](LayoutSink& s) {
                              s.Unit(0);
                              s.BeginCell("TOP");
                              // Rounding to 0.001 in binary leaves values that are not quite the
                              // decimals. The fit has to get back to 12.345, 6.789 and 2.55 as the
                              // nearest floats, with the unit told as 0 and no scaling in the
                              // result.
                              const std::vector<Vec2> v = Ring({12.345, 6.789}, 2.55, 48, 0, 0.001);
                              s.Polygon({0, 0, "L1D0"}, v.data(), v.size(), nullptr);
                            },
                            false),
                        CellReadOptions{});
  ListTally tally;
  ASSERT_FALSE(source.ForEachDisc(tally, [&](float x, float y, float r) {
    got.push_back({x, y, r});
    return true;
  }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 12.345f);
  EXPECT_EQ(got[0].y, 6.789f);
  EXPECT_EQ(got[0].r, 2.55f);
}

TEST_F(CellLayoutTest, ReadAllRefusesALayoutOverTheBoundBeforeReadingIt) {
  CellDiscSource source(path_, std::make_unique<ScriptReader>([](LayoutSink& s) {
                          s.Unit(1);
                          s.BeginCell("TOP");
                          Repetition many;
                          many.n = 1000;
                          many.a = {1, 0};
                          s.Disc(kLayer1, {0, 0}, 1, &many);
                        }),
                        CellReadOptions{});
  std::shared_ptr<const DiscList> list;
  ParseLimits limits;
  // The bound is inclusive: 1000 discs are refused at 999 and accepted at 1000. The same source is
  // used for both calls, so a refusal must leave it usable.
  limits.nMaxDiscs = 999;
  EXPECT_EQ(source.ReadAll(list, limits).code, ErrorCode::CircleListTooLarge);
  limits.nMaxDiscs = 1000;
  ASSERT_FALSE(source.ReadAll(list, limits));
  EXPECT_EQ(list->Size(), 1000u);
  // The last of n copies lies n - 1 steps from the first: 999 * 1 = 999.
  EXPECT_EQ(list->x[999], 999.0f);
}

TEST_F(CellLayoutTest, PlacementsOfEmptyCellsAndChainsCostNothingForEachDisc) {
  // 10^6 discs through a cell that also places an empty cell 10^5 times,
  // and through a chain 10^4 cells deep: walked entry by entry, the
  // placements that give nothing would take 10^11 steps.
  std::vector<Got> got;
  ASSERT_FALSE(Read(
      [](LayoutSink& s) {
        s.Unit(1);
        s.BeginCell("EMPTY");
        s.BeginCell("DOT");
        s.Disc(kLayer1, {0, 0}, 1, nullptr);
        s.BeginCell("A");
        for (int i = 0; i < 100000; ++i) s.Place("EMPTY", Placement{}, nullptr);
        s.Place("C0", Placement{}, nullptr);
        for (int i = 0; i < 10000; ++i) {
          s.BeginCell(CellName(i));
          Placement p;
          p.at = {0, 1};
          // The last link, C9999, places DOT instead of another link, so the chain has 10000
          // placements that each add 1 to y.
          s.Place(i + 1 < 10000 ? CellName(i + 1) : std::string("DOT"), p, nullptr);
        }
        s.BeginCell("TOP");
        Repetition grid;
        grid.n = 1000;
        grid.m = 1000;
        grid.a = {100, 0};
        grid.b = {0, 100};
        s.Place("A", Placement{}, &grid);
      },
      got));
  ASSERT_EQ(got.size(), 1000000u);
  EXPECT_EQ(got[0].x, 0.0f);
  EXPECT_EQ(got[0].y, 10000.0f);  // the chain's 10^4 steps of 1
  // The last copy is 999 steps of 100 along both axes, 99900, and the chain adds its 10000 to y,
  // giving 109900.
  EXPECT_EQ(got.back().x, 99900.0f);
  EXPECT_EQ(got.back().y, 109900.0f);
}

TEST_F(CellLayoutTest, AFileThatChangesBetweenItsWalksIsRefused) {
  struct Case {
    const char* name;
    std::function<void(LayoutSink&, int)> script;  // the walk's number from 0
  };
  const Case cases[] = {
      {"another disc",
       [](LayoutSink& s, int walk) {
         s.Unit(1);
         s.BeginCell("TOP");
         // The first walk tells two discs and later walks tell three, so a count made on the first
         // walk no longer holds.
         for (int i = 0; i <= (walk > 0 ? 2 : 1); ++i) s.Disc(kLayer1, {0, 0}, 1, nullptr);
       }},
      {"another unit",
       [](LayoutSink& s, int walk) {
         // The disc and the cell stay the same, so only the unit can give this change away.
         s.Unit(walk > 0 ? 1000 : 1);
         s.BeginCell("TOP");
         s.Disc(kLayer1, {0, 0}, 1, nullptr);
       }},
      {"a cell gone",
       [](LayoutSink& s, int walk) {
         s.Unit(1);
         s.BeginCell("TOP");
         // Later walks name a cell that the file does not define. The error must still speak of a
         // change, although an undefined cell has its own message when the first walk finds it.
         s.Place(walk > 0 ? "OTHER" : "DOT", Placement{}, nullptr);
         s.BeginCell("DOT");
         s.Disc(kLayer1, {0, 0}, 1, nullptr);
       }},
  };
  for (const Case& c : cases) {
    // The counter is shared by pointer, so copies of the closure go on with the same count. The
    // value before the increment is passed on, which makes the first walk number 0.
    auto walks = std::make_shared<int>(0);
    CellDiscSource source(path_, std::make_unique<ScriptReader>([script = c.script, walks](LayoutSink& s) {
                            script(s, (*walks)++);
                          }),
                          CellReadOptions{});
    ListTally tally;
    const Error e = source.ForEachDisc(tally, [](float, float, float) { return true; });
    EXPECT_EQ(e.code, ErrorCode::LayoutInvalid) << c.name;
    EXPECT_NE(e.sText.find("changed"), std::string::npos) << c.name << ": " << e.sText;
  }
}

TEST_F(CellLayoutTest, WhatIsRefusedBeforeAnyWalk) {
  // A pipe: never opened (its writer would be waited for).
  const std::string fifo = folder_ / "layout.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The flag is set only if the script runs, so it shows that the pipe is refused before the
  // reader is called at all.
  bool walked = false;
  CellDiscSource pipe(fifo, std::make_unique<ScriptReader>([&walked](LayoutSink&) { walked = true; }),
                      CellReadOptions{});
  long double count = 0;
  EXPECT_EQ(pipe.Count(count).code, ErrorCode::ListNotRegular);
  EXPECT_FALSE(walked);

  // A placement of no size, and placed cells over the memory they may keep.
  std::vector<Got> got;
  const Error noSize = Read(
      [](LayoutSink& s) {
        s.Unit(1);
        s.BeginCell("TOP");
        Placement p;
        p.mag = 0;
        s.Place("DOT", p, nullptr);
        s.BeginCell("DOT");
        s.Disc(kLayer1, {0, 0}, 1, nullptr);
      },
      got);
  EXPECT_EQ(noSize.code, ErrorCode::LayoutInvalid);
  EXPECT_NE(noSize.sText.find("magnification"), std::string::npos) << noSize.sText;
  CellReadOptions small;
  // At three floats a disc, the 100 discs of MANY would already take 1200 bytes, well over the 256
  // allowed. The refusal has the same code as a list over its bound on discs.
  small.nMaxKeptBytes = 256;
  const Error kept = Read(
      [](LayoutSink& s) {
        s.Unit(1);
        s.BeginCell("TOP");
        s.Place("MANY", Placement{}, nullptr);
        s.BeginCell("MANY");
        for (int i = 0; i < 100; ++i) s.Disc(kLayer1, {static_cast<double>(i), 0}, 1, nullptr);
      },
      got, small);
  EXPECT_EQ(kept.code, ErrorCode::CircleListTooLarge);
}

}  // namespace
}  // namespace halvex
