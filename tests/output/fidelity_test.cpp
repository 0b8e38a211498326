// Fidelity figures of discs whose pixels are counted by hand.
#include "output/fidelity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "output/tileplan.h"

namespace halvex {
namespace {

class FidelityTest : public ::testing::Test {
 protected:
  FidelityTest() {
    s.fLayoutWidth = s.fLayoutHeight = 64;
    s.fRefPixels = s.fRefLength = 1;
    s.nTileSize = 32;
    s.nMargin = 2;
    s.nBlockTilesX = s.nBlockTilesY = 1;
    DeriveScale(s);
    plan = ComputeTilePlan(s);
  }
  void Add(float x, float y, float r) {
    discs.x.push_back(x);
    discs.y.push_back(y);
    discs.r.push_back(r);
  }

  OutputSettings s;
  TilePlan plan;
  DiscList discs;
};

TEST_F(FidelityTest, DiscsCountedByHand) {
  // Radius 2 centred on a pixel corner: the 4 x 4 square less its corners,
  // 12 pixels for an ideal pi * 4.
  Add(5, 5, 2);
  // Radius 1.5 centred on a pixel centre: the whole 3 x 3 square, 9 for pi * 2.25.
  Add(20.5f, 10.5f, 1.5f);
  // Too small for any pixel centre.
  Add(40, 40, 0.2f);
  std::vector<DiscFidelity> detail;
  const FidelitySummary f = MeasureFidelity(discs, s, plan, &detail);
  ASSERT_EQ(detail.size(), 3u);
  EXPECT_EQ(detail[0].nPixels, 12);
  EXPECT_DOUBLE_EQ(detail[0].dIdealArea, 4 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(detail[0].dCentroidX, 5);
  EXPECT_DOUBLE_EQ(detail[0].dCentroidY, 5);
  EXPECT_EQ(detail[1].nPixels, 9);
  EXPECT_DOUBLE_EQ(detail[1].dCentroidX, 20.5);
  EXPECT_DOUBLE_EQ(detail[1].dCentroidY, 10.5);
  EXPECT_EQ(detail[2].nPixels, 0);

  EXPECT_EQ(f.nDiscs, 3);
  EXPECT_EQ(f.nNoPixel, 1);
  EXPECT_EQ(f.nMerged, 0);
  EXPECT_EQ(f.nMeasured, 3);
  EXPECT_NEAR(f.dAreaErrorMin, -1.0, 1e-6);  // the disc with no pixel
  EXPECT_NEAR(f.dAreaErrorMedian, 12 / (4 * std::numbers::pi) - 1, 1e-6);
  EXPECT_NEAR(f.dAreaErrorMax, 9 / (2.25 * std::numbers::pi) - 1, 1e-6);
  EXPECT_DOUBLE_EQ(f.dMaxCentroidOffset, 0);
}

TEST_F(FidelityTest, NeighboursThatTouchOrOverlapAreMerged) {
  Add(5, 5, 2);   // columns 3..6
  Add(9, 5, 2);   // columns 7..10: side by side with the first
  Add(11, 9, 2);  // columns 9..12, rows 7..10: corner to corner with the second
  Add(30, 30, 2);
  Add(35, 30, 2);  // columns 33..36: one black column from the one before
  Add(50, 50, 3);
  Add(51, 51, 3);  // overlapping
  std::vector<DiscFidelity> detail;
  const FidelitySummary f = MeasureFidelity(discs, s, plan, &detail);
  const bool merged[] = {true, true, true, false, false, true, true};
  for (std::size_t i = 0; i < detail.size(); ++i) EXPECT_EQ(detail[i].bMerged, merged[i]) << "disc " << i + 1;
  EXPECT_EQ(f.nMerged, 5);
}

// Discs a million times the size of the rest (a slip in a list, a radius in
// the wrong unit) are compared with the others one by one: entered in cells
// of the typical disc's size, each would fill billions of them.
TEST_F(FidelityTest, DiscsFarLargerThanTheRestAreMeasuredAndComparedToo) {
  for (int k = 0; k < 7; ++k) Add(10.0f * k, 40, 2);  // apart from each other
  Add(0, -3e6f, 2e6f);        // reaches up to about y = -1e6
  Add(3.9e6f, -3e6f, 2e6f);   // overlaps the one before
  Add(0, 3e6f, 2e6f);         // touches nothing
  Add(1, -1e6f + 1, 2);       // overlaps the first large one
  Add(5e6f, 5e6f, 2);         // far from all
  std::vector<DiscFidelity> detail;
  const FidelitySummary f = MeasureFidelity(discs, s, plan, &detail);
  const bool merged[] = {false, false, false, false, false, false, false, true, true, false, true, false};
  ASSERT_EQ(detail.size(), std::size(merged));
  for (std::size_t i = 0; i < detail.size(); ++i) EXPECT_EQ(detail[i].bMerged, merged[i]) << "disc " << i + 1;
  EXPECT_EQ(f.nMerged, 3);
  EXPECT_NEAR(static_cast<double>(detail[7].nPixels) / detail[7].dIdealArea, 1, 1e-6);
}

// Under the centre rule a disc's pixels are those whose centres lie in it,
// at its true position: counted here from that definition, for discs at
// random across the raster; the drawn centres stay within half a pixel of
// the true ones, where the classic rule's rounding moves them further.
TEST_F(FidelityTest, CentreRuleCountsThePixelsWhoseCentresLieInTheDisc) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(-2, 66), radius(0.3f, 6);
  for (int k = 0; k < 300; ++k) Add(at(rng), at(rng), radius(rng));
  const FidelitySummary classic = MeasureFidelity(discs, s, plan, nullptr);
  s.pixelRule = PixelRule::Centre;
  std::vector<DiscFidelity> detail;
  const FidelitySummary f = MeasureFidelity(discs, s, plan, &detail);
  ASSERT_EQ(detail.size(), discs.Size());
  double worst = 0;
  for (std::size_t i = 0; i < discs.Size(); ++i) {
    const double x = discs.x[i], y = discs.y[i], r = discs.r[i];
    long long pixels = 0;
    double sumX = 0, sumY = 0;
    for (int j = -10; j < 74; ++j)
      for (int c = -10; c < 74; ++c) {
        const double dx = (c + 0.5) - x, dy = (j + 0.5) - y;
        if (dx * dx + dy * dy > r * r) continue;
        ++pixels;
        sumX += c + 0.5;
        sumY += j + 0.5;
      }
    ASSERT_EQ(detail[i].nPixels, pixels) << "disc " << i + 1;
    if (pixels == 0) continue;
    EXPECT_NEAR(detail[i].dCentroidX, sumX / pixels, 1e-9) << "disc " << i + 1;
    EXPECT_NEAR(detail[i].dCentroidY, sumY / pixels, 1e-9) << "disc " << i + 1;
    worst = std::max(worst, std::hypot(sumX / pixels - x, sumY / pixels - y));
  }
  EXPECT_DOUBLE_EQ(f.dMaxCentroidOffset, worst);
  EXPECT_LT(f.dMaxCentroidOffset, 0.5);
  EXPECT_GT(classic.dMaxCentroidOffset, f.dMaxCentroidOffset);
}

}  // namespace
}  // namespace halvex
