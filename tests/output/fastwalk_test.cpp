// The fast walk against the plain one, and one thread against two: the same
// tile files, byte for byte, on seeded random layouts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "output/halvexview.h"
#include "support/recordinghost.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::TempDir;
using test::WriteText;

std::map<std::string, std::vector<std::uint8_t>> Tiles(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> tiles;
  for (const auto& e : fs::directory_iterator(folder)) tiles[e.path().filename().string()] = test::ReadBytes(e.path().string());
  return tiles;
}

struct Case {
  int seed;
  int s, m, gX, gY;
  float refPixels, refLength;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << "seed " << c.seed << " s" << c.s << " m" << c.m << " g" << c.gX << "x" << c.gY << " " << c.refPixels << "/"
      << c.refLength;
}

class FastWalkTest : public ::testing::TestWithParam<Case> {
 protected:
  // A random layout: discs across tile, margin and block borders, some far
  // outside, odd radii (zero, negative, huge) and lines that are not discs.
  void MakeLayout(const Case& c) {
    std::mt19937 rng(c.seed);
    const float scale = c.refPixels / c.refLength;
    const float width = (3 + rng() % 4) * c.s / scale - 0.37f, height = (2 + rng() % 4) * c.s / scale + 0.21f;
    char settings[256];
    std::snprintf(settings, sizeof settings, "%.9g %.9g %.9g %.9g %.9g %.9g\n%d %d %d %d\n", width, height,
                  c.refPixels, c.refLength, 0.75, -1.5, c.s, c.m, c.gX, c.gY);
    std::uniform_real_distribution<float> ux(-10, width + 10), uy(-10, height + 10);
    std::uniform_real_distribution<float> ur(0.05f, 4.0f);
    std::string circles;
    for (int i = 0; i < 300; ++i) {
      char line[128];
      float r = ur(rng) / scale;
      if (i % 37 == 0) r = -r;
      if (i % 41 == 0) r = 0;
      if (i % 97 == 0) r = width;  // larger than a block
      std::snprintf(line, sizeof line, "%.7g %.7g %.7g\n", ux(rng), uy(rng), r);
      circles += line;
      if (i % 53 == 0) circles += "not a disc\n";
    }
    circles += "1e30 5 2\nnan 1 1\n5 5 1e20\n-1e9 -1e9 3\n";
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", settings);
  }

  void Run(bool plain, int jobs, const std::string& out) {
    RecordingHost host;
    CHalvexView view(host);
    view.sCircleListPath = dir / "c.txt";
    view.sSettingsPath = dir / "s.txt";
    view.bCircleListChosen = view.bSettingsChosen = true;
    view.bPlainPath = plain;
    view.nJobs = jobs;
    view.WriteTiles(dir / out);
    ASSERT_EQ(view.LastRun().outcome, RunReport::Outcome::Completed) << view.LastRun().sMessage;
    reports.push_back(view.LastRun());
  }

  TempDir dir;
  std::vector<RunReport> reports;
};

TEST_P(FastWalkTest, SameTilesAsThePlainWalkWithOneAndTwoThreads) {
  MakeLayout(GetParam());
  Run(true, 1, "plain.bmp");
  Run(false, 1, "fast.bmp");
  Run(false, 2, "two.bmp");
  const auto plain = Tiles(dir / "plain");
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(Tiles(dir / "fast"), plain);
  EXPECT_EQ(Tiles(dir / "two"), plain);
  for (const RunReport& r : reports) {
    EXPECT_EQ(r.nTilesWritten, reports[0].nTilesWritten);
    EXPECT_EQ(r.nTilesBlank, reports[0].nTilesBlank);
    EXPECT_EQ(r.nTilesWalked, reports[0].nTilesTotal);
    EXPECT_EQ(r.skipped.nCount, reports[0].skipped.nCount);
  }
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  const int shapes[][4] = {{16, 0, 1, 1}, {24, 3, 2, 2}, {40, 5, 3, 1}, {33, 2, 1, 3}, {64, 8, 4, 3}, {17, 1, 2, 3}};
  const float scales[][2] = {{1, 1}, {2, 1}, {1, 0.7f}, {3, 2}};
  int seed = 100;
  for (const auto& sh : shapes)
    for (const auto& sc : scales) v.push_back({seed++, sh[0], sh[1], sh[2], sh[3], sc[0], sc[1]});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Random, FastWalkTest, ::testing::ValuesIn(Cases()));

TEST(FastWalkAbortTest, TwoThreadsStopAtTheNextTileRowAndReport) {
  TempDir dir;
  WriteText(dir / "c.txt", "10 10 5\n150 150 30\n290 290 5\n");
  WriteText(dir / "s.txt", "300 300 1 1 0 0\n10 1 2 2\n");
  RecordingHost host;
  CHalvexView view(host);
  view.sCircleListPath = dir / "c.txt";
  view.sSettingsPath = dir / "s.txt";
  view.bCircleListChosen = view.bSettingsChosen = true;
  view.nJobs = 2;
  host.onPump = [&](int) { view.OnLButtonDown(); };
  view.WriteTiles(dir / "o.bmp");
  EXPECT_EQ(view.LastRun().outcome, RunReport::Outcome::Aborted);
  EXPECT_EQ(view.LastRun().nTilesWalked, 0);
  EXPECT_TRUE(fs::is_empty(dir / "o"));
}

}  // namespace
}  // namespace halvex
