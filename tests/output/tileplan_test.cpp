/*
 * Checks the arithmetic that cuts a raster into numbered tiles and groups the tiles into blocks,
 * against values worked out by hand. Each test starts from one set of settings, changes some
 * fields and computes a plan, which is then asked for block offsets, tile cuts and the block of a
 * given tile. The scale is a derived field, so a change to the reference pixels or length needs
 * DeriveScale before the plan is computed. Bad settings go through the same computation first and
 * are refused afterwards by CheckTilePlan, so computing a plan must get through zeros, negatives
 * and infinities.
 */
#include "output/tileplan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "messages/messages.h"

namespace halvex {
namespace {

// 1 px for 0.5 units is 2 px a unit, so the raster is 6000 x 4000 px: 6 x 4 tiles of 1000 px.
OutputSettings Example() {
  OutputSettings s;
  s.fLayoutWidth = 3000;
  s.fLayoutHeight = 2000;
  s.fRefPixels = 1;
  s.fRefLength = 0.5f;
  s.fOffsetX = 1500;
  s.fOffsetY = 1000;
  s.nTileSize = 1000;
  s.nMargin = 8;
  s.nBlockTilesX = 4;
  s.nBlockTilesY = 3;
  DeriveScale(s);
  return s;
}

// Blocks of 4 x 3 tiles over 6 x 4 tiles round up to 2 x 2 blocks. A block's margin is added once
// around the whole block, so its width is 4 * 1000 + 2 * 8 = 4016 and not four tile edges.
TEST(TilePlanTest, WorkedExample) {
  const TilePlan p = ComputeTilePlan(Example());
  EXPECT_EQ(p.nTilesX, 6);
  EXPECT_EQ(p.nTilesY, 4);
  EXPECT_EQ(p.nBlocksX, 2);
  EXPECT_EQ(p.nBlocksY, 2);
  EXPECT_EQ(p.nBlockWidth, 4016);
  EXPECT_EQ(p.nBlockHeight, 3016);
  EXPECT_EQ(p.nTileEdge, 1016);
  EXPECT_FALSE(CheckTilePlan(Example(), p));

  // Each row holds bx, by and the expected offsets: -(bx - 1) * 4000 across and -(by - 1) * 3000
  // up.
  const int offs[4][4] = {{1, 1, 0, 0}, {1, 2, 0, -3000}, {2, 1, -4000, 0}, {2, 2, -4000, -3000}};
  for (const auto& o : offs) {
    EXPECT_EQ(BlockOffsetOf(p, o[0], o[1]).offX, o[2]);
    EXPECT_EQ(BlockOffsetOf(p, o[0], o[1]).offY, o[3]);
  }

  // Walk order: bx, then by, then ty, then tx.
  std::vector<int> order;
  // Blocks and ty count from the bottom, tile numbers from the top row: block (1, 1) starts in row
  // 4 at 3 * 6 + 1 = 19. The 2 x 2 blocks have 48 places for 24 tiles, and the places beyond the
  // raster are skipped.
  for (int bx = 1; bx <= p.nBlocksX; ++bx)
    for (int by = 1; by <= p.nBlocksY; ++by)
      for (int ty = 1; ty <= p.nBlockTilesY; ++ty)
        for (int tx = 1; tx <= p.nBlockTilesX; ++tx)
          if (const TileCut c = TileOf(p, bx, by, tx, ty); !c.bSkipped) order.push_back(c.number);
  EXPECT_EQ(order, (std::vector<int>{19, 20, 21, 22, 13, 14, 15, 16, 7, 8, 9, 10, 1, 2, 3, 4, 23,
                                     24, 17, 18, 11, 12, 5, 6}));

  const TileCut t19 = TileOf(p, 1, 1, 1, 1);
  EXPECT_EQ(t19.number, 19);
  EXPECT_EQ(t19.col, 1);
  EXPECT_EQ(t19.row, 4);
  const TileCut t7 = TileOf(p, 1, 1, 1, 3);
  EXPECT_EQ(t7.number, 7);
  // Row 5 from the bottom and, on the next line, column 7 lie outside the 4 rows and 6 columns.
  EXPECT_TRUE(TileOf(p, 1, 2, 1, 2).bSkipped);
  EXPECT_TRUE(TileOf(p, 2, 1, 3, 1).bSkipped);
}

// 0.7f is slightly less than 0.7, so 700 units come to slightly more than one tile, and rounding
// up gives a second column. The exact quotient is pinned because a change in its last digits could
// turn the 2 into a 1.
TEST(TilePlanTest, SevenTenthsGivesTwoColumns) {
  OutputSettings s = Example();
  s.fLayoutWidth = 700;
  s.fRefPixels = 1;
  s.fRefLength = 0.7f;
  DeriveScale(s);
  EXPECT_EQ(static_cast<double>(s.fLayoutWidth) * s.dScale / 1000.0, 1.0000000170298988);
  EXPECT_EQ(ComputeTilePlan(s).nTilesX, 2);
}

// Rounds up towards plus infinity, so -2.5 becomes -2. Values beyond 32 bits wrap: 4294967301 is
// 2^32 + 5 and leaves 5.
TEST(TilePlanTest, CountConversion) {
  EXPECT_EQ(CountOf(1.0), 1);
  EXPECT_EQ(CountOf(1.0000001), 2);
  EXPECT_EQ(CountOf(0.0), 0);
  EXPECT_EQ(CountOf(-2.5), -2);
  EXPECT_EQ(CountOf(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(CountOf(std::nan("")), 0);
  EXPECT_EQ(CountOf(4294967301.0), 5);  // low 32 bits
  EXPECT_EQ(CountOf(1e30), 0);
}

TEST(TilePlanTest, SingleTileBlocksAndNoMargin) {
  OutputSettings s = Example();
  s.nBlockTilesX = s.nBlockTilesY = 1;
  s.nMargin = 0;
  const TilePlan p = ComputeTilePlan(s);
  EXPECT_EQ(p.nBlocksX, 6);
  EXPECT_EQ(p.nBlockWidth, p.nTileEdge);
  EXPECT_EQ(p.nBlockWidth, 1000);
  for (int bx = 1; bx <= 6; ++bx)
    for (int by = 1; by <= 4; ++by) EXPECT_FALSE(TileOf(p, bx, by, 1, 1).bSkipped);
}

// Every tile is in the block that cuts it, for blocks that fit the raster
// and blocks that overhang its top and right edges.
TEST(TilePlanTest, BlockOfTileIsTheBlockThatCutsIt) {
  for (const auto& [gX, gY] : {std::pair{4, 3}, {1, 1}, {5, 2}, {6, 4}, {7, 9}}) {
    OutputSettings s = Example();
    s.nBlockTilesX = gX;
    s.nBlockTilesY = gY;
    const TilePlan p = ComputeTilePlan(s);
    int cut = 0;
    for (int bx = 1; bx <= p.nBlocksX; ++bx)
      for (int by = 1; by <= p.nBlocksY; ++by)
        for (int tx = 1; tx <= gX; ++tx)
          for (int ty = 1; ty <= gY; ++ty) {
            const TileCut t = TileOf(p, bx, by, tx, ty);
            if (t.bSkipped) continue;
            // The count guards the test itself: if TileOf skipped too much, the comparisons would
            // simply not run.
            ++cut;
            const BlockPosition b = BlockOfTile(p, t.col, t.row);
            EXPECT_EQ(b.bx, bx) << gX << "x" << gY << " tile " << t.number;
            EXPECT_EQ(b.by, by) << gX << "x" << gY << " tile " << t.number;
          }
    EXPECT_EQ(cut, p.nTilesX * p.nTilesY);
  }
}

struct RefuseCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing.
  void (*change)(OutputSettings&);
  ErrorCode code;
  const char* mentions;
};
// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of RefuseCase;
// otherwise a failure would print the struct's raw bytes.
void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettingsTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefusedSettingsTest, NamesTheFieldAndItsValueInBothLanguages) {
  OutputSettings s = Example();
  GetParam().change(s);
  const Error e = CheckTilePlan(s, ComputeTilePlan(s));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.code, GetParam().code);
  // One expected text serves both languages, so field names and values must appear untranslated in
  // each.
  for (Language language : {Language::Chinese, Language::English}) {
    const std::string text = ErrorText(e, language);
    EXPECT_NE(text.find(GetParam().mentions), std::string::npos) << text;
  }
}

// Cases that change the reference fields derive the scale again, or it would stay 2 and nothing
// would be refused. 0 / 0 is NaN, which has no single spelling, so BothZero expects no value.
// TileNumbersOverflow has 2,000,000 tiles each way, which fit 32 bits while their product does
// not. BlockTooWide reaches 3,000,000,000 px, and TileFileOver4GB has 190,016 rows of 23,752
// bytes, about 4.51 billion.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSettingsTest,
    ::testing::Values(
        RefuseCase{"TileZero", [](OutputSettings& s) { s.nTileSize = 0; }, ErrorCode::TileSizeNotPositive, "nTileSize = 0"},
        RefuseCase{"TileNegative", [](OutputSettings& s) { s.nTileSize = -5; }, ErrorCode::TileSizeNotPositive, "nTileSize = -5"},
        RefuseCase{"BlockXZero", [](OutputSettings& s) { s.nBlockTilesX = 0; }, ErrorCode::BlockTilesNotPositive, "nBlockTilesX = 0"},
        RefuseCase{"BlockYNegative", [](OutputSettings& s) { s.nBlockTilesY = -1; }, ErrorCode::BlockTilesNotPositive, "nBlockTilesY = -1"},
        RefuseCase{"MarginNegative", [](OutputSettings& s) { s.nMargin = -1; }, ErrorCode::MarginNegative, "nMargin = -1"},
        RefuseCase{"RefPixelsZero", [](OutputSettings& s) { s.fRefPixels = 0; DeriveScale(s); }, ErrorCode::ScaleNotPositive, "dScale = 0"},
        RefuseCase{"RefLengthZero", [](OutputSettings& s) { s.fRefLength = 0; DeriveScale(s); }, ErrorCode::ScaleNotPositive, "dScale = inf"},
        RefuseCase{"BothZero", [](OutputSettings& s) { s.fRefLength = 0; s.fRefPixels = 0; DeriveScale(s); }, ErrorCode::ScaleNotPositive, "dScale = "},
        RefuseCase{"NegativeScale", [](OutputSettings& s) { s.fRefLength = -1; DeriveScale(s); }, ErrorCode::ScaleNotPositive, "dScale = -1"},
        RefuseCase{"WidthZero", [](OutputSettings& s) { s.fLayoutWidth = 0; }, ErrorCode::NoTiles, "fLayoutWidth = 0"},
        RefuseCase{"HeightNegative", [](OutputSettings& s) { s.fLayoutHeight = -3; }, ErrorCode::NoTiles, "fLayoutHeight = -3"},
        RefuseCase{"WidthInfinite", [](OutputSettings& s) { s.fLayoutWidth = INFINITY; }, ErrorCode::ExtentNotFinite, "fLayoutWidth = inf"},
        RefuseCase{"TooManyTiles", [](OutputSettings& s) { s.fLayoutWidth = 3e15f; s.nTileSize = 1; }, ErrorCode::TooManyTiles, "fLayoutWidth"},
        RefuseCase{"TileNumbersOverflow", [](OutputSettings& s) { s.fLayoutWidth = 1e8f; s.fLayoutHeight = 1e8f; s.nTileSize = 100; }, ErrorCode::TileNumbersOverflow, "32"},
        RefuseCase{"BlockTooWide", [](OutputSettings& s) { s.nBlockTilesX = 3000000; }, ErrorCode::RasterTooLarge, "32"},
        RefuseCase{"TileFileOver4GB", [](OutputSettings& s) { s.nTileSize = 190000; }, ErrorCode::TileFileTooLarge, "4 GB"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvex
