// The disc index split among threads: the same entries, in the same order,
// as one thread makes; and every disc under each block its pixels can reach.
#include "output/blockrender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "layout/placement.h"

namespace halvex {
namespace {

OutputSettings Settings(int tile, int blockTiles) {
  OutputSettings s;
  s.fLayoutWidth = 3000;
  s.fLayoutHeight = 2000;
  s.fRefPixels = 1;
  s.fRefLength = 0.5f;
  s.fOffsetX = 1500;
  s.fOffsetY = 1000;
  s.nTileSize = tile;
  s.nMargin = 8;
  s.nBlockTilesX = blockTiles;
  s.nBlockTilesY = blockTiles;
  DeriveScale(s);
  return s;
}

// Discs all over the raster and around it, many across block borders, some
// with radii that are not drawn (zero, not finite).
DiscList RandomDiscs(std::size_t n, float big) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ux(-1600, 1600), uy(-1100, 1100), ur(0.2f, 40);
  DiscList d;
  for (std::size_t i = 0; i < n; ++i) {
    d.x.push_back(ux(rng));
    d.y.push_back(uy(rng));
    d.r.push_back(i % 1001 == 0 ? 0 : i % 997 == 0 ? NAN : i % 89 == 0 ? big : ur(rng));
  }
  return d;
}

std::vector<std::vector<std::uint32_t>> Entries(const BlockIndex& index, const TilePlan& plan) {
  std::vector<std::vector<std::uint32_t>> v;
  for (int bx = 1; bx <= plan.nBlocksX; ++bx)
    for (int by = 1; by <= plan.nBlocksY; ++by) v.emplace_back(index.Begin(bx, by), index.Begin(bx, by) + index.Count(bx, by));
  return v;
}

// Blocks of 3 x 3 tiles of 200 px (10 x 7 blocks), and of one tile of 20 px:
// more than 255 blocks along a side, where the ranges are not kept between
// the passes but worked out again.
class BlockIndexTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(BlockIndexTest, ThreadsGiveTheEntriesOfOneThreadAndMissNoBlockADiscReaches) {
  const OutputSettings s = Settings(GetParam().first, GetParam().second);
  const TilePlan plan = ComputeTilePlan(s);
  ASSERT_GT(plan.nBlocksX * plan.nBlocksY, 4);
  if (GetParam().first == 20) {
    ASSERT_GT(plan.nBlocksX, 255);
  }
  const DiscList discs = RandomDiscs(200000, 3.5f * static_cast<float>(GetParam().first));
  BlockIndex one;
  ASSERT_FALSE(one.Build(discs, s, plan, std::size_t{1} << 30, 1));
  const auto expected = Entries(one, plan);
  for (const int threads : {2, 3}) {
    BlockIndex split;
    ASSERT_FALSE(split.Build(discs, s, plan, std::size_t{1} << 30, threads));
    EXPECT_EQ(Entries(split, plan), expected) << threads << " threads";
    EXPECT_EQ(split.MostInABlock(), one.MostInABlock());
  }

  // Each disc whose placed rectangle meets a block's device window is among
  // that block's entries (every block, or a sample of many).
  const int blocks = plan.nBlocksX * plan.nBlocksY;
  const int every = blocks > 1000 ? 997 : 1;
  std::size_t checked = 0;
  for (int b = 0; b < blocks; b += every) {
    const int bx = b / plan.nBlocksY + 1, by = b % plan.nBlocksY + 1;
    const auto& ids = expected[static_cast<std::size_t>(b)];
    std::vector<bool> listed(discs.Size(), false);
    for (const std::uint32_t i : ids) listed[i] = true;
    const BlockOffset off = BlockOffsetOf(plan, bx, by);
    for (std::size_t i = 0; i < discs.Size(); i += 7) {
      DiscRect rect;
      if (!PlaceDisc(discs.x[i], discs.y[i], discs.r[i], s, off.offX, off.offY, rect)) continue;
      Box<int> pixels;
      if (!BlockPixelsOf(plan, rect, pixels)) continue;
      ++checked;
      EXPECT_TRUE(listed[i]) << "disc " << i << " in block " << bx << "," << by;
    }
  }
  EXPECT_GT(checked, 500u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlockIndexTest, ::testing::Values(std::pair{200, 3}, std::pair{20, 1}));

}  // namespace
}  // namespace halvex
