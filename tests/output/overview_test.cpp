// The overview picture of known layouts against grey levels worked out here
// from the pixel rule, box by box.
#include "output/overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/engine.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

using test::TempDir;
using test::WriteText;

struct Disc {
  int x, y, r;  // raster pixels, integral so that the placement is exact
};

// Raster pixel (X, Y), y up, is white when its centre lies in a disc's closed
// inscribed circle: (2X + 1 - 2x)^2 + (2Y + 1 - 2y)^2 <= (2r)^2.
bool White(const std::vector<Disc>& discs, int X, int Y) {
  for (const Disc& d : discs) {
    const long long u = 2LL * X + 1 - 2LL * d.x, v = 2LL * Y + 1 - 2LL * d.y;
    if (u * u + v * v <= 4LL * d.r * d.r) return true;
  }
  return false;
}

// A 64 x 64 px raster in 4 x 4 tiles of 16 + 2, blocks of 2 x 2, drawn at
// scale 1, its overview at most `size` px.
void ExpectOverview(const std::vector<Disc>& discs, int size, int factor) {
  TempDir dir;
  std::string circles;
  for (const Disc& d : discs) circles += std::to_string(d.x) + " " + std::to_string(d.y) + " " + std::to_string(d.r) + "\n";
  WriteText(dir / "c.txt", circles);
  WriteText(dir / "s.txt", "64 64 1 1 0 0\n16 2 2 2\n");
  TileJob job;
  job.sCircleListPath = dir / "c.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "p";
  job.sOverviewPath = dir / "o.png";
  job.nOverviewSize = size;
  RunObserver quiet;
  ASSERT_TRUE(RunTiles(job, quiet).Succeeded());
  test::GreyImage img;
  ASSERT_TRUE(test::DecodeGreyWithStb(dir / "o.png", img));
  const int side = (64 + factor - 1) / factor;
  ASSERT_EQ(img.width, side);
  ASSERT_EQ(img.height, side);
  for (int oy = 0; oy < side; ++oy) {
    for (int ox = 0; ox < side; ++ox) {
      int white = 0, area = 0;
      for (int X = ox * factor; X < std::min(64, (ox + 1) * factor); ++X)
        for (int Y = 63 - oy * factor; Y > std::max(-1, 63 - (oy + 1) * factor); --Y) {
          ++area;
          white += White(discs, X, Y);
        }
      ASSERT_EQ(img.at(ox, oy), (255 * white + area / 2) / area) << "overview pixel " << ox << "," << oy;
    }
  }
}

TEST(OverviewTest, SingleDiscAtFullSizeAndHalved) {
  const std::vector<Disc> disc = {{20, 30, 10}};
  ExpectOverview(disc, 64, 1);
  ExpectOverview(disc, 32, 2);
  ExpectOverview(disc, 22, 3);  // boxes of 3 px, the last ones narrower
}

TEST(OverviewTest, GridOfDiscsAcrossTilesAndBlocks) {
  std::vector<Disc> grid;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) grid.push_back({8 + 16 * i, 8 + 16 * j, 3 + (i + j) % 3});
  grid.push_back({32, 32, 6});  // on the corner of four tiles and four blocks
  ExpectOverview(grid, 64, 1);
  ExpectOverview(grid, 16, 4);
}

TEST(OverviewTest, GridIsDrawnOverTheLayout) {
  TempDir dir;
  WriteText(dir / "c.txt", "20 30 10\n");
  WriteText(dir / "s.txt", "64 64 1 1 0 0\n16 2 2 2\n");
  TileJob job;
  job.sCircleListPath = dir / "c.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "p";
  job.sOverviewPath = dir / "o.png";
  job.nOverviewSize = 64;
  job.bOverviewGrid = true;
  RunObserver quiet;
  ASSERT_TRUE(RunTiles(job, quiet).Succeeded());
  test::GreyImage img;
  ASSERT_TRUE(test::DecodeGreyWithStb(dir / "o.png", img));
  EXPECT_NE(img.at(16, 5), 0);  // a tile border, over black
  EXPECT_NE(img.at(5, 16), 0);
  EXPECT_EQ(img.at(60, 60), 0);  // black inside a tile, away from the number
}

}  // namespace
}  // namespace halvex
