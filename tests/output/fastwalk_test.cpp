// The fast walk against the reference walk, one thread against two: the same
// tile files, byte for byte, on seeded random layouts; the same again read
// from a disc store, whole or by shards. And the threaded walk's
// conversation with its observer: only on the caller's thread, progress that
// only grows, and a stop that lands while the workers paint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "layout/layoutwriter.h"
#include "output/blockrender.h"
#include "output/discstore.h"
#include "output/engine.h"
#include "output/shard.h"
#include "output/verify.h"
#include "messages/messages.h"
#include "platform/textfile.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteText;

std::map<std::string, std::vector<std::uint8_t>> Tiles(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> tiles;
  for (const std::string& name : test::FilesIn(folder)) tiles[name] = test::ReadBytes(folder + "/" + name);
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

// A random layout: discs across tile, margin and block borders, small and
// up to 60 px wide, some far outside, odd radii (zero, negative, huge) and
// lines that are not discs. About a third of the raster is covered, so that a
// pixel set or missed anywhere shows; a disc larger than the whole raster
// (which whitens nearly all of it) only in some layouts. Discs of billions of
// pixels whose edges cross the raster near its left and bottom sides (their
// squares far past an int), and one of 10^20 whose edge runs just outside,
// cover only parts of it.
void MakeLayout(const TempDir& dir, const Case& c) {
  std::mt19937 rng(c.seed);
  const float scale = c.refPixels / c.refLength;
  const int tilesX = 3 + static_cast<int>(rng() % 4), tilesY = 2 + static_cast<int>(rng() % 4);
  const float width = tilesX * c.s / scale - 0.37f, height = tilesY * c.s / scale + 0.21f;
  char settings[256];
  std::snprintf(settings, sizeof settings, "%.9g %.9g %.9g %.9g %.9g %.9g\n%d %d %d %d\n", width, height,
                c.refPixels, c.refLength, 0.75, -1.5, c.s, c.m, c.gX, c.gY);
  std::uniform_real_distribution<float> ux(-10, width + 10), uy(-10, height + 10);
  const float widest = std::clamp(c.s / 2.0f, 5.0f, 30.0f);
  std::uniform_real_distribution<float> ur(0.05f, 4.0f), uwide(4.0f, widest);
  const int discs = std::clamp(tilesX * tilesY * c.s * c.s / 150, 40, 600);
  std::string circles;
  for (int i = 0; i < discs; ++i) {
    char line[128];
    float r = ur(rng) / scale;
    if (i % 5 == 0) r = uwide(rng) / scale;  // rows of up to 60 px
    if (i % 37 == 0) r = -r;
    if (i % 41 == 0) r = 0;
    if (i % 97 == 0) r = c.seed % 3 == 0 ? width : 1.5f * c.s / scale;  // larger than the raster, or a tile
    std::snprintf(line, sizeof line, "%.7g %.7g %.7g\n", ux(rng), uy(rng), r);
    circles += line;
    if (i % 53 == 0) circles += "not a disc\n";
  }
  circles += "1e30 5 2\nnan 1 1\n-1e20 5 1e20\n-1e9 -1e9 3\n-2999999950 5 3e9\n5 -2999999900 3e9\n";
  WriteText(dir / "c.txt", circles);
  WriteText(dir / "s.txt", settings);
}

TileJob JobFor(const TempDir& dir, WalkKind walk, int jobs, const std::string& out) {
  TileJob job;
  job.sCircleListPath = dir / "c.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / out;
  job.walk = walk;
  job.nJobs = jobs;
  return job;
}

class FastWalkTest : public ::testing::TestWithParam<Case> {};

TEST_P(FastWalkTest, SameTilesAsTheReferenceWalkWithOneAndTwoThreads) {
  TempDir dir;
  MakeLayout(dir, GetParam());
  RunObserver quiet;
  std::vector<RunReport> reports;
  for (const auto& [walk, jobs, out] : {std::tuple{WalkKind::Reference, 1, "reference"}, std::tuple{WalkKind::Fast, 1, "fast"},
                                        std::tuple{WalkKind::Fast, 2, "two"}}) {
    reports.push_back(RunTiles(JobFor(dir, walk, jobs, out), quiet));
    ASSERT_EQ(reports.back().outcome, RunReport::Outcome::Completed) << ErrorText(reports.back().error, Language::English);
  }
  const auto reference = Tiles(dir / "reference");
  EXPECT_FALSE(reference.empty());
  EXPECT_EQ(Tiles(dir / "fast"), reference);
  EXPECT_EQ(Tiles(dir / "two"), reference);
  for (const RunReport& r : reports) {
    EXPECT_EQ(r.nTilesWritten, reports[0].nTilesWritten);
    EXPECT_EQ(r.nTilesBlank, reports[0].nTilesBlank);
    EXPECT_EQ(r.nTilesWalked, reports[0].nTilesTotal);
    EXPECT_EQ(r.skipped.nCount, reports[0].skipped.nCount);
    EXPECT_EQ(r.skipped.firstLines, reports[0].skipped.firstLines);
  }
}

// A manifest's text less what differs between runs of one layout read in
// different ways: the times, the input's path and how it was read.
std::string ManifestBut(const std::string& path) {
  std::ifstream in(path);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == ',') line.pop_back();
    bool differs = false;
    for (const char* key : {"\"started\"", "\"finished\"", "\"path\"", "\"read_from\""}) {
      differs = differs || line.find(key) != std::string::npos;
    }
    if (!differs) kept += line + "\n";
  }
  return kept;
}

// The layout's store, spilled under a bound of one byte, gives the text
// run's tiles and manifest: read whole with two threads, and by up to three
// shards merged.
TEST_P(FastWalkTest, AStoreAndShardsOfItWriteTheTextRunsTilesAndManifest) {
  TempDir dir;
  MakeLayout(dir, GetParam());
  RunObserver quiet;
  const RunReport text = RunTiles(JobFor(dir, WalkKind::Fast, 2, "text"), quiet);
  ASSERT_EQ(text.outcome, RunReport::Outcome::Completed) << ErrorText(text.error, Language::English);

  OutputSettings settings;
  SettingsText settingsText;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", settings, &settingsText));
  StoreReport made;
  ASSERT_FALSE(MakeDiscStore(TextDiscSource(dir / "c.txt"), settings, settingsText, dir / "c.store", 1, made));
  EXPECT_GT(made.nSpillRuns, 0);

  TileJob whole = JobFor(dir, WalkKind::Fast, 2, "store");
  whole.sCircleListPath = dir / "c.store";
  const RunReport stored = RunTiles(whole, quiet);
  ASSERT_EQ(stored.outcome, RunReport::Outcome::Completed) << ErrorText(stored.error, Language::English);
  EXPECT_TRUE(stored.circleList.bStore);

  TileJob shard = JobFor(dir, WalkKind::Fast, 2, "shards");
  shard.sCircleListPath = dir / "c.store";
  shard.nShards = static_cast<int>(std::min<long long>(3, BlockCount(ComputeTilePlan(settings))));
  for (shard.nShard = 1; shard.nShard <= shard.nShards; ++shard.nShard) {
    const RunReport r = RunTiles(shard, quiet);
    ASSERT_EQ(r.outcome, RunReport::Outcome::Completed) << shard.nShard << ": " << ErrorText(r.error, Language::English);
  }
  const MergeReport merged = MergeShards(dir / "shards");
  ASSERT_FALSE(merged.error) << ErrorText(merged.error, Language::English);

  // The plan of the shards, from the store's index or from a pass that
  // counts the list's blocks, is the one the fast walk's renderer gives: the
  // discs of each block, and the tiles some disc reaches.
  const JobPlan fromText = PlanJob(JobFor(dir, WalkKind::Fast, 1, "plan"), shard.nShards, quiet);
  const JobPlan fromStore = PlanJob(whole, shard.nShards, quiet);
  ASSERT_FALSE(fromText.run.error) << ErrorText(fromText.run.error, Language::English);
  ASSERT_FALSE(fromStore.run.error) << ErrorText(fromStore.run.error, Language::English);
  ASSERT_EQ(fromStore.blocks.size(), fromText.blocks.size());
  std::shared_ptr<const DiscList> list;
  ASSERT_FALSE(TextDiscSource(dir / "c.txt").ReadAll(list, ParseLimits{}));
  const TilePlan plan = ComputeTilePlan(settings);
  BlockIndex index;
  ASSERT_FALSE(index.Build(*list, settings, plan, std::size_t{1} << 30));
  BlockRenderer renderer(*list, index, settings, plan);
  ASSERT_FALSE(renderer.Init());
  for (std::size_t b = 0; b < fromText.blocks.size(); ++b) {
    const JobPlan::Block &a = fromText.blocks[b], &z = fromStore.blocks[b];
    EXPECT_EQ(std::tuple(a.bx, a.by, a.nDiscs, a.nTiles, a.nTilesReached, a.nShard),
              std::tuple(z.bx, z.by, z.nDiscs, z.nTiles, z.nTilesReached, z.nShard)) << "block " << b;
    ASSERT_FALSE(renderer.PaintBlock(a.bx, a.by));
    long long reached = 0;
    WalkTilesOfBlock(plan, a.bx, a.by, [&](const TileCut&, int tx, int ty) {
      reached += renderer.DiscsReaching(tx, ty) > 0;
      return true;
    });
    EXPECT_EQ(a.nDiscs, static_cast<long long>(index.Count(a.bx, a.by))) << "block " << b;
    EXPECT_EQ(a.nTilesReached, reached) << "block " << b;
  }

  const auto tiles = Tiles(dir / "text");
  const std::string manifest = ManifestBut(dir / "text/halvex-run.json");
  ASSERT_FALSE(manifest.empty());
  for (const char* folder : {"store", "shards"}) {
    EXPECT_EQ(Tiles(dir / folder), tiles) << folder;
    EXPECT_EQ(ManifestBut(dir / (std::string(folder) + "/halvex-run.json")), manifest) << folder;
  }

  // The reference walk's render from the store, block by block, finds every
  // tile as written, telling its progress up to both passes over the tiles;
  // and finds a changed one.
  VerifyJob check;
  check.sFolder = dir / "text";
  check.sCircleListPath = dir / "c.store";
  check.sSettingsPath = dir / "s.txt";
  long long told = 0, of = 0;
  check.progress = [&](long long done, long long total) {
    EXPECT_GT(done, told);
    told = done;
    of = total;
  };
  const VerifyReport sound = VerifyFolder(check);
  ASSERT_FALSE(sound.error) << ErrorText(sound.error, Language::English);
  EXPECT_TRUE(sound.problems.empty()) << ErrorText(sound.problems.front(), Language::English);
  EXPECT_EQ(sound.nTilesRendered, text.nTilesTotal);
  EXPECT_EQ(told, 2 * text.nTilesTotal);
  EXPECT_EQ(of, 2 * text.nTilesTotal);
  check.progress = {};

  // A store of another list (one small disc in the middle of the layout)
  // renders otherwise.
  {
    std::ifstream first(dir / "s.txt");
    double width = 0, height = 0, refPixels = 0, refLength = 0;
    first >> width >> height >> refPixels >> refLength;
    WriteText(dir / "other.txt", std::to_string(width / 2) + " " + std::to_string(height / 2) + " " +
                                     std::to_string(2 * refLength / refPixels) + "\n");
  }
  ASSERT_FALSE(MakeDiscStore(TextDiscSource(dir / "other.txt"), settings, settingsText, dir / "other.store", 1, made));
  check.sCircleListPath = dir / "other.store";
  const VerifyReport changed = VerifyFolder(check);
  ASSERT_FALSE(changed.error) << ErrorText(changed.error, Language::English);
  ASSERT_FALSE(changed.problems.empty());
  EXPECT_EQ(changed.problems.front().code, ErrorCode::RenderDiffers);
}

// The centre rule written out from its definition, for the test alone: the
// raster's pixel (i, j) (y up, the frame of TileWindowOf) is white when the
// centre of some disc's pixel lies within it,
//   ((i + m) + 0.5 - X)^2 + ((j + m) + 0.5 - Y)^2 <= R^2 in doubles,
//   X = (x + offX) * scale + m, Y likewise, R = |r| * scale,
// whatever the disc's size and place. Each disc's square of pixels is looked
// at whole, cut to the raster, grown by what the doubles' roundings may add
// to it (a disc of 10^20 px covers thousands of pixels past its edge).
class CentreModel {
 public:
  CentreModel(const std::string& circles, const OutputSettings& s, const TilePlan& plan)
      : x0_(-plan.nMargin), y0_(-plan.nMargin),
        width_(static_cast<std::int64_t>(plan.nTilesX) * plan.nTileSize + 2 * plan.nMargin),
        height_(static_cast<std::int64_t>(plan.nTilesY) * plan.nTileSize + 2 * plan.nMargin),
        white_(static_cast<std::size_t>(width_ * height_), false) {
    std::istringstream in(circles);
    std::string line;
    const double m = s.nMargin;
    while (std::getline(in, line)) {
      float x, y, r;
      if (std::sscanf(line.c_str(), "%f %f %f", &x, &y, &r) != 3) continue;
      const double X = (static_cast<double>(x) + static_cast<double>(s.fOffsetX)) * s.dScale + m;
      const double Y = (static_cast<double>(y) + static_cast<double>(s.fOffsetY)) * s.dScale + m;
      const double R = std::fabs(static_cast<double>(r) * s.dScale);
      if (!std::isfinite(X) || !std::isfinite(Y) || !(R > 0)) continue;
      // Frame columns of the raster run from 0 (x0_ + m) to width_.
      const auto lo = [](double v) { return static_cast<std::int64_t>(std::clamp(std::floor(v), -1.0, 0x1p40)); };
      const double pad = 1 + (std::fabs(X) + std::fabs(Y) + R) * 0x1p-40;
      const std::int64_t i0 = std::max<std::int64_t>(lo(X - R - pad), 0), i1 = std::min(lo(X + R + pad), width_ - 1);
      const std::int64_t j0 = std::max<std::int64_t>(lo(Y - R - pad), 0), j1 = std::min(lo(Y + R + pad), height_ - 1);
      for (std::int64_t j = j0; j <= j1; ++j)
        for (std::int64_t i = i0; i <= i1; ++i) {
          const double dx = (static_cast<double>(i) + 0.5) - X, dy = (static_cast<double>(j) + 0.5) - Y;
          if (dx * dx + dy * dy <= R * R) white_[static_cast<std::size_t>(j * width_ + i)] = true;
        }
    }
  }
  // The raster pixel (x, y) of TileWindowOf's frame.
  bool White(std::int64_t x, std::int64_t y) const {
    return white_[static_cast<std::size_t>((y - y0_) * width_ + (x - x0_))];
  }

 private:
  std::int64_t x0_, y0_, width_, height_;
  std::vector<bool> white_;
};

// The centre rule draws the model's pixels, tile by tile (a tile file for
// every tile with a white pixel, none for the others), in the reference
// walk and the fast one with one thread and two; a disc is drawn alike by
// every block that reaches it, so neighbouring tiles agree on their margins
// across render blocks too.
TEST_P(FastWalkTest, CentreRuleDrawsTheModelsPixelsInEveryWalkAndAgreesAcrossBlockBorders) {
  TempDir dir;
  MakeLayout(dir, GetParam());
  RunObserver quiet;
  for (const auto& [walk, jobs, out] : {std::tuple{WalkKind::Reference, 1, "reference"},
                                        std::tuple{WalkKind::Fast, 1, "fast"}, std::tuple{WalkKind::Fast, 2, "two"}}) {
    TileJob job = JobFor(dir, walk, jobs, out);
    job.settings.pixelRule = PixelRule::Centre;
    const RunReport r = RunTiles(job, quiet);
    ASSERT_EQ(r.outcome, RunReport::Outcome::Completed) << ErrorText(r.error, Language::English);
    const std::vector<std::uint8_t> circles = test::ReadBytes(dir / "c.txt");
    const CentreModel model(std::string(circles.begin(), circles.end()), r.settings, r.plan);
    long long white = 0;
    for (long long n = 1; n <= TileCount(r.plan); ++n) {
      const TilePlace at = TilePlaceOf(r.plan, n);
      const PixelBox w = TileWindowOf(r.plan, at.col, at.row);
      const std::string file = dir / out + "/" + std::to_string(n) + ".bmp";
      test::MonoImage tile;
      const bool written = fs::exists(file);
      if (written) {
        ASSERT_TRUE(test::DecodeWithStb(file, tile)) << file;
      }
      bool any = false;
      for (std::int64_t y = w.y0; y < w.y1; ++y)
        for (std::int64_t x = w.x0; x < w.x1; ++x) {
          const bool want = model.White(x, y);
          any = any || want;
          const bool got = written && tile.pixels[static_cast<std::size_t>(w.y1 - 1 - y)][static_cast<std::size_t>(x - w.x0)];
          white += got;
          ASSERT_EQ(got, want) << out << ": tile " << n << " pixel (" << x << ", " << y << ")";
        }
      EXPECT_EQ(written, any) << out << ": tile " << n;
    }
    EXPECT_GT(white, 0);
    VerifyJob check;
    check.sFolder = dir / out;
    const VerifyReport v = VerifyFolder(check);
    EXPECT_TRUE(v.Ok()) << out;
    EXPECT_TRUE(v.blockBorderDifferences.empty()) << out;
  }
}

// A file of one layout format holding one disc, in micrometres (the layout
// unit), made as a layout tool or the designer would write it.
std::string HugeDiscFile(const TempDir& dir, const std::string& format, double x, double y, double r) {
  char text[512];
  std::string name = dir / ("huge." + format), bytes;
  if (format == "txt") {
    std::snprintf(text, sizeof text, "%.17g %.17g %.17g\n", x, y, r);
    bytes = text;
  } else if (format == "csv") {
    std::snprintf(text, sizeof text, "x_um,y_um,r_um\n%.17g,%.17g,%.17g\n", x, y, r);
    bytes = text;
  } else if (format == "dxf") {
    std::snprintf(text, sizeof text,
                  "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n13\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
                  "0\nCIRCLE\n8\n0\n10\n%.17g\n20\n%.17g\n40\n%.17g\n0\nENDSEC\n0\nEOF\n",
                  x, y, r);
    bytes = text;
  } else if (format == "drl") {
    // Metric, millimetres with a decimal point.
    std::snprintf(text, sizeof text, "M48\nMETRIC\nT1C%.9f\n%%\nT1\nX%.6fY%.6f\nM30\n", 2 * r / 1000, x / 1000,
                  y / 1000);
    bytes = text;
  } else {
    // GDSII (a polygon of 64 vertices) or OASIS (a CIRCLE), on a grid of 1 um.
    auto encoder = format == "gds" ? GdsiiEncoder(64, 1.0) : OasisEncoder(1.0);
    const DiscUm disc{x, y, r};
    bytes = encoder->Begin();
    EXPECT_FALSE(encoder->Discs(&disc, 1, bytes));
    bytes += encoder->End();
  }
  WriteText(name, bytes);
  return name;
}

// A disc far larger than the raster covers it, whichever reader gives it and
// whichever walk and pixel rule draw it: its square past a 32-bit int under
// the classic rule (2^31 px and more), past 2^50 px, near a float's largest,
// and beyond a float's range, where a layout's number becomes the largest
// float. And one whose edge crosses the raster covers what lies within it:
// left of x = 512 px, in a plan of one block where the classic rule's square
// falls on exact floats and gives the centre rule's circle; left of a
// margin's few columns, for a disc of 2^55 px.
TEST(HugeDiscTest, CoversTheRasterOrWhatOfItLiesWithinInEveryReaderAndWalk) {
  struct Whole {
    const char* format;
    double r;
  };
  const Whole wholes[] = {{"txt", 1.1e9}, {"csv", 1.1e9}, {"dxf", 1.1e9}, {"drl", 1.1e9}, {"gds", 1.1e9},
                          {"oas", 1.1e9}, {"txt", 1e15},  {"csv", 1e15},  {"dxf", 1e15},  {"oas", 1e15},
                          {"txt", 3e38},  {"dxf", 3e38},  {"dxf", 1e39},  {"dxf", 1e300}};
  RunObserver quiet;
  int run = 0;
  for (const Whole& w : wholes) {
    for (const PixelRule rule : {PixelRule::Classic, PixelRule::Centre}) {
      for (const WalkKind walk : {WalkKind::Fast, WalkKind::Reference}) {
        SCOPED_TRACE(std::string(w.format) + " r " + std::to_string(w.r) +
                     (rule == PixelRule::Centre ? " centre" : " classic") +
                     (walk == WalkKind::Fast ? " fast" : " reference"));
        TempDir dir;
        WriteText(dir / "s.txt", "1024 512 1 1 0 0\n256 4 2 1\n");
        TileJob job;
        job.sCircleListPath = HugeDiscFile(dir, w.format, 512, 256, w.r);
        job.sSettingsPath = dir / "s.txt";
        job.sFolder = dir / ("out" + std::to_string(run++));
        job.walk = walk;
        job.settings.pixelRule = rule;
        const RunReport r = RunTiles(job, quiet);
        ASSERT_TRUE(r.Succeeded()) << ErrorText(r.error, Language::English);
        EXPECT_EQ(r.nDiscs, 1);
        ASSERT_EQ(r.nTilesWritten, 8);
        for (long long n = 1; n <= 8; ++n) {
          test::MonoImage tile;
          ASSERT_TRUE(test::DecodeWithStb(job.sFolder + "/" + std::to_string(n) + ".bmp", tile));
          long long black = 0;
          for (const auto& row : tile.pixels) black += std::count(row.begin(), row.end(), false);
          EXPECT_EQ(black, 0) << "tile " << n;
        }
        // The plan and the store count every tile as one the disc reaches.
        StoreCounts counts;
        ASSERT_FALSE(CountDiscStore(*OpenDiscSource(job.sCircleListPath, {}), r.settings, r.settingsText, counts));
        EXPECT_EQ(std::accumulate(counts.reached.begin(), counts.reached.end(), std::uint64_t{0}), 8u);
      }
    }
  }

  struct Part {
    const char* disc;
    const char* settings;
    std::vector<PixelRule> modelled;  // the rules whose pixels CentreModel gives here
  };
  const Part parts[] = {
      {"-2147483136 256 2147483648\n", "1024 512 1 1 0 0\n256 0 4 2\n", {PixelRule::Classic, PixelRule::Centre}},
      {"-36028797018963968 100 36028797018963968\n", "1024 512 1 1 0 0\n256 8 2 2\n", {PixelRule::Centre}},
  };
  for (const Part& part : parts) {
    for (const PixelRule rule : {PixelRule::Classic, PixelRule::Centre}) {
      SCOPED_TRACE(std::string(part.disc) + (rule == PixelRule::Centre ? " centre" : " classic"));
      TempDir dir;
      WriteText(dir / "c.txt", part.disc);
      WriteText(dir / "s.txt", part.settings);
      std::map<std::string, std::vector<std::uint8_t>> tiles[2];
      for (const WalkKind walk : {WalkKind::Reference, WalkKind::Fast}) {
        TileJob job = JobFor(dir, walk, 2, walk == WalkKind::Fast ? "fast" : "reference");
        job.settings.pixelRule = rule;
        const RunReport r = RunTiles(job, quiet);
        ASSERT_TRUE(r.Succeeded()) << ErrorText(r.error, Language::English);
        tiles[walk == WalkKind::Fast] = Tiles(job.sFolder);
        if (std::find(part.modelled.begin(), part.modelled.end(), rule) == part.modelled.end()) continue;
        OutputSettings model = r.settings;
        model.pixelRule = PixelRule::Centre;
        const CentreModel centre(part.disc, model, r.plan);
        long long white = 0, black = 0;
        for (long long n = 1; n <= TileCount(r.plan); ++n) {
          const TilePlace at = TilePlaceOf(r.plan, n);
          const PixelBox w = TileWindowOf(r.plan, at.col, at.row);
          const std::string file = job.sFolder + "/" + std::to_string(n) + ".bmp";
          test::MonoImage tile;
          const bool written = fs::exists(file);
          if (written) {
            ASSERT_TRUE(test::DecodeWithStb(file, tile)) << file;
          }
          for (std::int64_t y = w.y0; y < w.y1; ++y)
            for (std::int64_t x = w.x0; x < w.x1; ++x) {
              const bool got =
                  written && tile.pixels[static_cast<std::size_t>(w.y1 - 1 - y)][static_cast<std::size_t>(x - w.x0)];
              ASSERT_EQ(got, centre.White(x, y)) << "tile " << n << " pixel (" << x << ", " << y << ")";
              (got ? white : black) += 1;
            }
        }
        // Part of the raster, not all of it, and not nothing.
        EXPECT_GT(white, 0);
        EXPECT_GT(black, 0);
      }
      EXPECT_FALSE(tiles[0].empty());
      EXPECT_EQ(tiles[1], tiles[0]);
    }
  }
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  const int shapes[][4] = {{16, 0, 1, 1}, {24, 3, 2, 2}, {40, 5, 3, 1}, {33, 2, 1, 3}, {64, 8, 4, 3}, {17, 1, 2, 3}, {150, 6, 2, 1}, {100, 0, 1, 2}};
  const float scales[][2] = {{1, 1}, {2, 1}, {1, 0.7f}, {3, 2}};
  int seed = 100;
  for (const auto& sh : shapes)
    for (const auto& sc : scales) v.push_back({seed++, sh[0], sh[1], sh[2], sh[3], sc[0], sc[1]});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Random, FastWalkTest, ::testing::ValuesIn(Cases()));

// Records every call with the thread it came on; stops once `stopAfter` tiles
// are done (never when negative).
class ThreadCheckingObserver : public RunObserver {
 public:
  explicit ThreadCheckingObserver(long long stopAfter = -1) : stopAfter_(stopAfter) {}
  std::thread::id caller = std::this_thread::get_id();
  int foreignCalls = 0;
  int questions = 0, rows = 0;
  std::vector<long long> done;
  long long total = 0;
  long long doneWhenStopped = -1;

  bool ShouldStop() override {
    Check();
    ++questions;
    if (stopAfter_ >= 0 && !done.empty() && done.back() >= stopAfter_) {
      if (doneWhenStopped < 0) doneWhenStopped = done.back();
      return true;
    }
    return false;
  }
  void TileRowBegun(const TilePlan&, const TileRowPosition&) override {
    Check();
    ++rows;
  }
  void TilesDone(long long d, long long t) override {
    Check();
    done.push_back(d);
    total = t;
  }

 private:
  void Check() {
    if (std::this_thread::get_id() != caller) ++foreignCalls;
  }
  long long stopAfter_;
};

// A layout of 256 blocks of one tile, each with about 400 discs: two
// workers are still painting long after the first tiles are done.
void MakeBusyLayout(const TempDir& dir) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 4096), ur(2, 8);
  std::string circles;
  for (int i = 0; i < 100000; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.3f %.3f %.3f\n", u(rng), u(rng), ur(rng));
    circles += line;
  }
  WriteText(dir / "c.txt", circles);
  WriteText(dir / "s.txt", "4096 4096 1 1 0 0\n256 4 1 1\n");
}

TEST(ThreadedWalkTest, ObserverHearsOnlyOnTheCallersThreadAndProgressOnlyGrows) {
  TempDir dir;
  MakeBusyLayout(dir);
  ThreadCheckingObserver observer;
  const RunReport r = RunTiles(JobFor(dir, WalkKind::Fast, 2, "o"), observer);
  ASSERT_EQ(r.outcome, RunReport::Outcome::Completed);
  EXPECT_EQ(observer.foreignCalls, 0);
  EXPECT_GE(observer.questions, 1);
  EXPECT_GE(observer.rows, 1);
  ASSERT_FALSE(observer.done.empty());
  for (std::size_t i = 1; i < observer.done.size(); ++i) EXPECT_LT(observer.done[i - 1], observer.done[i]);
  EXPECT_EQ(observer.done.back(), r.nTilesTotal);
  EXPECT_EQ(observer.total, r.nTilesTotal);
}

TEST(ThreadedWalkTest, StopThatArrivesWhileWorkersPaintLeavesOnlyCompleteTiles) {
  TempDir dir;
  MakeBusyLayout(dir);
  RunObserver quiet;
  ASSERT_EQ(RunTiles(JobFor(dir, WalkKind::Fast, 1, "whole"), quiet).outcome, RunReport::Outcome::Completed);
  const auto whole = Tiles(dir / "whole");

  ThreadCheckingObserver observer(1);
  const RunReport r = RunTiles(JobFor(dir, WalkKind::Fast, 2, "o"), observer);
  EXPECT_EQ(r.outcome, RunReport::Outcome::Aborted);
  EXPECT_EQ(observer.foreignCalls, 0);
  EXPECT_GE(observer.doneWhenStopped, 1);  // tiles were done: the workers had started
  EXPECT_LT(r.nTilesWalked, r.nTilesTotal);
  const auto written = Tiles(dir / "o");
  EXPECT_EQ(static_cast<long long>(written.size()), r.nTilesWritten);
  for (const auto& [name, bytes] : written) {
    ASSERT_TRUE(whole.count(name)) << name;
    EXPECT_EQ(bytes, whole.at(name)) << name;
  }
}

TEST(ThreadedWalkTest, StopBeforeTheWorkersStartWritesNothing) {
  TempDir dir;
  WriteText(dir / "c.txt", "10 10 5\n150 150 30\n290 290 5\n");
  WriteText(dir / "s.txt", "300 300 1 1 0 0\n10 1 2 2\n");
  ThreadCheckingObserver observer(0);
  observer.done.push_back(0);  // stop at the first question
  const RunReport r = RunTiles(JobFor(dir, WalkKind::Fast, 2, "o"), observer);
  EXPECT_EQ(r.outcome, RunReport::Outcome::Aborted);
  EXPECT_EQ(r.nTilesWalked, 0);
  EXPECT_EQ(observer.questions, 1);
  EXPECT_TRUE(test::FilesIn(dir / "o").empty());
}

}  // namespace
}  // namespace halvex
