// The disc index split among threads: the same entries, in the same order,
// as one thread makes; and every disc under each block its pixels can reach.
#include "output/blockrender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "layout/placement.h"

namespace halvex {
namespace {

OutputSettings Settings() {
  OutputSettings s;
  s.fLayoutWidth = 3000;
  s.fLayoutHeight = 2000;
  s.fRefPixels = 1;
  s.fRefLength = 0.5f;
  s.fOffsetX = 1500;
  s.fOffsetY = 1000;
  s.nTileSize = 200;
  s.nMargin = 8;
  s.nBlockTilesX = 3;
  s.nBlockTilesY = 2;
  DeriveScale(s);
  return s;
}

// Discs all over the raster and around it, many across block borders, some
// with radii that are not drawn (zero, not finite).
DiscList RandomDiscs(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ux(-1600, 1600), uy(-1100, 1100), ur(0.2f, 40);
  DiscList d;
  for (std::size_t i = 0; i < n; ++i) {
    d.x.push_back(ux(rng));
    d.y.push_back(uy(rng));
    d.r.push_back(i % 1001 == 0 ? 0 : i % 997 == 0 ? NAN : i % 89 == 0 ? 700 : ur(rng));
  }
  return d;
}

std::vector<std::vector<std::uint32_t>> Entries(const BlockIndex& index, const TilePlan& plan) {
  std::vector<std::vector<std::uint32_t>> v;
  for (int bx = 1; bx <= plan.nBlocksX; ++bx)
    for (int by = 1; by <= plan.nBlocksY; ++by) v.emplace_back(index.Begin(bx, by), index.Begin(bx, by) + index.Count(bx, by));
  return v;
}

TEST(BlockIndexTest, ThreadsGiveTheEntriesOfOneThreadAndMissNoBlockADiscReaches) {
  const OutputSettings s = Settings();
  const TilePlan plan = ComputeTilePlan(s);
  ASSERT_GT(plan.nBlocksX * plan.nBlocksY, 4);
  const DiscList discs = RandomDiscs(300000);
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
  // that block's entries.
  std::size_t checked = 0;
  for (int bx = 1; bx <= plan.nBlocksX; ++bx)
    for (int by = 1; by <= plan.nBlocksY; ++by) {
      const auto& ids = expected[static_cast<std::size_t>(bx - 1) * plan.nBlocksY + by - 1];
      std::vector<bool> listed(discs.Size(), false);
      for (const std::uint32_t i : ids) listed[i] = true;
      const BlockOffset off = BlockOffsetOf(plan, bx, by);
      for (std::size_t i = 0; i < discs.Size(); i += 7) {
        DiscRect rect;
        if (!PlaceDisc(discs.x[i], discs.y[i], discs.r[i], s, off.offX, off.offY, rect)) continue;
        DeviceBox box;
        if (!DeviceBoxOf(plan, rect, box)) continue;
        ++checked;
        EXPECT_TRUE(listed[i]) << "disc " << i << " in block " << bx << "," << by;
      }
    }
  EXPECT_GT(checked, 40000u);
}

}  // namespace
}  // namespace halvex
