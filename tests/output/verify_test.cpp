// Verification of a folder of tiles: a clean folder passes, each kind of
// damage is found and named; margins that differ across a render-block
// border are a problem unless every differing pixel lies at a disc's edge
// (classic rule), and always under the centre rule.
#include "output/verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "messages/messages.h"
#include "output/shard.h"
#include "platform/sha256.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::kExampleDiscs;
using test::kExampleSettings;
using test::TempDir;
using test::WriteText;

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir / "c.txt", kExampleDiscs);
    WriteText(dir / "s.txt", kExampleSettings);
    TileJob job;
    job.sCircleListPath = dir / "c.txt";
    job.sSettingsPath = dir / "s.txt";
    job.sFolder = dir / "p";
    RunObserver quiet;
    ASSERT_TRUE(RunTiles(job, quiet).Succeeded());
  }

  VerifyReport Verify(bool against = false) {
    VerifyJob job;
    job.sFolder = dir / "p";
    if (against) {
      job.sCircleListPath = dir / "c.txt";
      job.sSettingsPath = dir / "s.txt";
    }
    return VerifyFolder(job);
  }

  static std::vector<ErrorCode> Kinds(const VerifyReport& v) {
    std::vector<ErrorCode> kinds;
    for (const Error& p : v.problems) kinds.push_back(p.code);
    return kinds;
  }
  // The tile, the other tile and the pixels of problem i, as the JSON gives them.
  static ProblemFigures Figures(const VerifyReport& v, std::size_t i) { return FiguresOf(v.problems.at(i)); }

  // Rewrites the manifest's record of a tile to match the file now on disk,
  // so that only the pixels tell what changed.
  void Rerecord(int number) {
    const std::string path = dir / "p/halvex-run.json";
    std::ifstream in(path);
    nlohmann::ordered_json m = nlohmann::ordered_json::parse(in);
    const auto bytes = test::ReadBytes(dir / ("p/" + std::to_string(number) + ".bmp"));
    auto& t = m["tiles"][number - 1];
    t["bytes"] = bytes.size();
    Sha256Digest digest;
    ASSERT_TRUE(Sha256(bytes.data(), bytes.size(), digest));
    t["sha256"] = HexOf(digest);
    WriteText(path, m.dump(1));
  }

  void FlipBit(int number, std::size_t byte, int bit) {
    const std::string path = dir / ("p/" + std::to_string(number) + ".bmp");
    auto bytes = test::ReadBytes(path);
    bytes[byte] ^= static_cast<std::uint8_t>(1 << bit);
    WriteText(path, std::string(bytes.begin(), bytes.end()));
  }

  TempDir dir;
};

TEST_F(VerifyTest, CleanFolderPassesAlsoAgainstAFreshRender) {
  VerifyReport v = Verify();
  EXPECT_TRUE(v.Ok()) << (v.problems.empty() ? "" : ErrorText(v.problems[0], Language::English));
  EXPECT_EQ(v.nTiles, 24);
  EXPECT_EQ(v.nTilesChecked, 3);
  // 6 x 4 tiles: 5 x 4 side by side, 6 x 3 one above the other.
  EXPECT_EQ(v.nMarginPairs, 38);
  v = Verify(true);
  EXPECT_TRUE(v.Ok()) << (v.problems.empty() ? "" : ErrorText(v.problems[0], Language::English));
  EXPECT_EQ(v.nTilesRendered, 24);
}

TEST_F(VerifyTest, FlippedBitIsAWrongDigest) {
  FlipBit(19, 62 + 500, 3);
  const VerifyReport v = Verify();
  EXPECT_EQ(Kinds(v), std::vector<ErrorCode>{ErrorCode::TileWrongDigest});
  EXPECT_EQ(Figures(v, 0).tile, 19);
  EXPECT_FALSE(v.Ok());
}

TEST_F(VerifyTest, TruncatedTileHasTheWrongSize) {
  fs::resize_file(dir / "p/6.bmp", 1000);
  const VerifyReport v = Verify();
  EXPECT_EQ(Kinds(v), std::vector<ErrorCode>{ErrorCode::TileWrongSize});
  EXPECT_EQ(Figures(v, 0).tile, 6);
}

TEST_F(VerifyTest, StrayAndMissingTilesAreNamed) {
  fs::copy_file(dir / "p/6.bmp", dir / "p/7.bmp");
  WriteText(dir / "p/99.bmp", "from another run");
  fs::remove(dir / "p/20.bmp");
  const VerifyReport v = Verify();
  ASSERT_EQ(v.problems.size(), 3u);
  EXPECT_EQ(v.problems[0].code, ErrorCode::TileStray);
  EXPECT_EQ(Figures(v, 0).tile, 7);
  EXPECT_EQ(v.problems[1].code, ErrorCode::TileStray);
  EXPECT_EQ(Figures(v, 1).tile, 99);
  EXPECT_EQ(v.problems[2].code, ErrorCode::TileMissing);
  EXPECT_EQ(Figures(v, 2).tile, 20);
}

TEST_F(VerifyTest, MarginDisagreementWithinABlockIsFound) {
  // Tile 20's left margin repeats tile 19's columns from s = 1000 on: set a
  // pixel there that tile 19 has black, and record the new digest.
  FlipBit(20, 62 + 128 * 100, 7);  // row 100 from the bottom, column 0
  Rerecord(20);
  VerifyReport v = Verify();
  ASSERT_EQ(Kinds(v), std::vector<ErrorCode>{ErrorCode::MarginMismatch});
  EXPECT_EQ(Figures(v, 0).tile, 19);
  EXPECT_EQ(Figures(v, 0).other, 20);
  EXPECT_EQ(Figures(v, 0).pixels, 1);
  // A fresh render shows which one is wrong.
  v = Verify(true);
  ASSERT_EQ(v.problems.size(), 2u);
  EXPECT_EQ(v.problems[1].code, ErrorCode::RenderDiffers);
  EXPECT_EQ(Figures(v, 1).tile, 20);
  EXPECT_EQ(Figures(v, 1).pixels, 1);
}

TEST_F(VerifyTest, AgainstOtherInputsSaysTheyDoNotGiveTheseTiles) {
  WriteText(dir / "s2.txt", "3000 2000 1 0.5 1500 1000\n500 8 4 3\n");
  VerifyJob job;
  job.sFolder = dir / "p";
  job.sCircleListPath = dir / "c.txt";
  job.sSettingsPath = dir / "s2.txt";
  const VerifyReport v = VerifyFolder(job);
  EXPECT_EQ(Kinds(v), std::vector<ErrorCode>{ErrorCode::PlanMismatch});
}

// A run that completed walked every tile: a completed manifest with a tile
// never walked has been edited (once it was taken as a run of fewer tiles).
TEST_F(VerifyTest, CompletedManifestWithATileNeverWalkedIsAProblem) {
  const std::string path = dir / "p/halvex-run.json";
  std::ifstream in(path);
  nlohmann::ordered_json m = nlohmann::ordered_json::parse(in);
  in.close();
  auto& t = m["tiles"][18];
  t["status"] = "not-walked";
  t.erase("bytes");
  t.erase("sha256");
  t.erase("white");
  WriteText(path, m.dump(1));
  fs::remove(dir / "p/19.bmp");
  const VerifyReport v = Verify();
  EXPECT_EQ(Kinds(v), std::vector<ErrorCode>{ErrorCode::TileNeverWalked});
  EXPECT_EQ(Figures(v, 0).tile, 19);
  EXPECT_FALSE(v.Ok());
}

TEST_F(VerifyTest, NoManifestIsAnError) {
  fs::remove(dir / "p/halvex-run.json");
  const VerifyReport v = Verify();
  EXPECT_EQ(v.error.code, ErrorCode::ManifestUnreadable);
  EXPECT_FALSE(v.Ok());
}

TEST_F(VerifyTest, OverviewFromTheTilesOnDisk) {
  VerifyJob job;
  job.sFolder = dir / "p";
  job.sOverviewPath = dir / "o.png";
  job.nOverviewSize = 600;  // 6000 x 4000 px by 10
  ASSERT_TRUE(VerifyFolder(job).Ok());
  test::GreyImage img;
  ASSERT_TRUE(test::DecodeGreyWithStb(dir / "o.png", img));
  EXPECT_EQ(img.width, 600);
  EXPECT_EQ(img.height, 400);
  // The disc of radius 40 px at raster (500, 500): its centre's box is white.
  EXPECT_EQ(img.at(50, 400 - 1 - 50), 255);
  EXPECT_EQ(img.at(300, 200), 0);
}

// --- Margins across render-block borders -----------------------------------

// 200 px tiles with a margin of 8 in blocks of 3 x 3 tiles: 30 x 20 tiles,
// a render-block border after every third column and row.
constexpr const char* kSmallTiles = "3000 2000 1 0.5 1500 1000\n200 8 3 3\n";

// Discs of `radius` on the block borders (a block is 300 layout units) and
// on their crossings, and some inside the blocks; none within 80 units of a
// border it does not cross, so that halving their radii leaves every block
// its discs.
std::string DiscsOnBlockBorders(float radius) {
  std::string text;
  char line[96];
  auto add = [&](float x, float y, float r) {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", x, y, r);
    text += line;
  };
  for (int i = 0; i <= 10; ++i) {
    for (int j = 0; j < 7; ++j) {
      const float bx = -1500.0f + 300.0f * static_cast<float>(i), by = -1000.0f + 300.0f * static_cast<float>(j);
      add(bx, by + 150.0f, radius);                 // on a border between columns of blocks
      if (i < 10) add(bx + 150.0f, by, radius);     // on a border between rows
      add(bx, by, radius * 0.75f);                  // on a crossing
      if (i < 10) add(bx + 110.0f, by + 170.0f, radius);  // inside a block
    }
  }
  return text;
}

// What the test finds of a pair of neighbouring tiles, from their decoded
// pixels: the pixels of their shared margin that differ, and of them those
// that lie at no disc's edge in either tile.
struct PairFinding {
  long long differ = 0, notAtEdge = 0;
  bool operator==(const PairFinding&) const = default;
};
using Pairs = std::map<std::pair<long long, long long>, PairFinding>;

// The margin rule written out from its definition, apart from verify: the
// tiles decoded with stb_image (a tile not written is black); neighbours
// share 2m columns (left and right) or rows (above and below). A pixel lies
// at a disc's edge in a tile when one of its eight neighbours within that
// tile has the other colour. Under the classic rule a pair across a
// render-block border whose differing pixels all lie at an edge is a note;
// every other pair that differs is a problem.
struct MarginModel {
  Pairs problems, notes;

  MarginModel(const std::string& folder, const TilePlan& plan, PixelRule rule) {
    const int s = plan.nTileSize, m = plan.nMargin, edge = s + 2 * m;
    const long long count = static_cast<long long>(plan.nTilesX) * plan.nTilesY;
    std::vector<test::MonoImage> tiles(static_cast<std::size_t>(count) + 1);
    for (long long n = 1; n <= count; ++n) {
      test::MonoImage& t = tiles[static_cast<std::size_t>(n)];
      const std::string file = folder + "/" + std::to_string(n) + ".bmp";
      if (fs::exists(file)) {
        EXPECT_TRUE(test::DecodeWithStb(file, t)) << file;
      } else {
        t.width = t.height = edge;
        t.pixels.assign(static_cast<std::size_t>(edge), std::vector<bool>(static_cast<std::size_t>(edge), false));
      }
    }
    auto at = [&](long long n, int x, int y) { return static_cast<bool>(tiles[static_cast<std::size_t>(n)].pixels[y][x]); };
    auto atEdge = [&](long long n, int x, int y) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < edge && ny < edge && at(n, nx, ny) != at(n, x, y)) return true;
        }
      return false;
    };
    // (x, y) of `b` against (x + dx, y + dy) of `a`, over the shared strip.
    auto pair = [&](long long a, long long b, int width, int height, int dx, int dy, bool border) {
      PairFinding f;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          if (at(b, x, y) == at(a, x + dx, y + dy)) continue;
          ++f.differ;
          f.notAtEdge += !atEdge(b, x, y) && !atEdge(a, x + dx, y + dy);
        }
      if (f.differ == 0) return;
      const bool explained = rule == PixelRule::Classic && border && f.notAtEdge == 0;
      if (!(rule == PixelRule::Classic && border)) f.notAtEdge = 0;
      (explained ? notes : problems)[{a, b}] = f;
    };
    for (long long n = 1; n <= count; ++n) {
      const int col = static_cast<int>((n - 1) % plan.nTilesX) + 1, row = static_cast<int>((n - 1) / plan.nTilesX) + 1;
      // Blocks count their tile columns from the left, their rows from the bottom.
      if (col > 1) pair(n - 1, n, 2 * m, edge, s, 0, (col - 1) % plan.nBlockTilesX == 0);
      if (row > 1) pair(n - plan.nTilesX, n, edge, 2 * m, 0, s, (plan.nTilesY + 1 - row) % plan.nBlockTilesY == 0);
    }
  }
};

// What verify found of the margins, in the model's terms.
Pairs MarginsOf(const std::vector<Error>& found) {
  Pairs pairs;
  for (const Error& e : found) {
    if (e.code == ErrorCode::MarginMismatch) pairs[{e.n[0], e.n[1]}] = PairFinding{e.n[2], e.n[3]};
  }
  return pairs;
}

class VerifyMarginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir / "s.txt", kSmallTiles);
    WriteText(dir / "c.txt", DiscsOnBlockBorders(20));
    OutputSettings settings;
    ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", settings));
    plan = ComputeTilePlan(settings);
  }

  RunReport Run(const std::string& folder, PixelRule rule, const std::string& circles = "c.txt", int shard = 0,
                int shards = 0) {
    TileJob job;
    EXPECT_FALSE(MakeTileJob(dir / circles, dir / "s.txt", dir / (folder + ".bmp"), job));
    job.settings.pixelRule = rule;
    job.nShard = shard;
    job.nShards = shards;
    RunObserver quiet;
    return RunTiles(job, quiet);
  }

  VerifyReport Verify(const std::string& folder) {
    VerifyJob job;
    job.sFolder = dir / folder;
    return VerifyFolder(job);
  }

  // Sets pixel (x, y) of a written tile, y from the top, and records the
  // tile's new digest in the manifest, so that only its pixels tell.
  void SetPixels(const std::string& folder, long long number, int x0, int y0, int size, bool white) {
    const std::string path = dir / (folder + "/" + std::to_string(number) + ".bmp");
    auto bytes = test::ReadBytes(path);
    const int edge = static_cast<int>(plan.nTileEdge);
    const std::size_t rowBytes = (static_cast<std::size_t>(edge) + 31) / 32 * 4;
    for (int y = y0; y < y0 + size; ++y)
      for (int x = x0; x < x0 + size; ++x) {
        std::uint8_t& byte = bytes[62 + static_cast<std::size_t>(edge - 1 - y) * rowBytes + static_cast<std::size_t>(x) / 8];
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        byte = white ? byte | bit : byte & static_cast<std::uint8_t>(~bit);
      }
    WriteText(path, std::string(bytes.begin(), bytes.end()));
    const std::string manifest = dir / (folder + "/halvex-run.json");
    std::ifstream in(manifest);
    nlohmann::ordered_json m = nlohmann::ordered_json::parse(in);
    Sha256Digest digest;
    ASSERT_TRUE(Sha256(bytes.data(), bytes.size(), digest));
    m["tiles"][number - 1]["sha256"] = HexOf(digest);
    WriteText(manifest, m.dump(1));
  }

  // A white pixel of a tile's top margin (rows 0 .. 2m - 1 from the top)
  // whose left neighbour is black: on a disc's edge. (-1, -1) when none.
  std::pair<int, int> EdgeInTopMargin(const std::string& folder, long long number) {
    test::MonoImage tile;
    EXPECT_TRUE(test::DecodeWithStb(dir / (folder + "/" + std::to_string(number) + ".bmp"), tile));
    for (int y = 0; y < 2 * plan.nMargin && y < tile.height; ++y)
      for (int x = 1; x < tile.width; ++x)
        if (tile.pixels[y][x] && !tile.pixels[y][x - 1]) return {x, y};
    return {-1, -1};
  }

  // Verify's findings of the margins against the model's.
  void ExpectTheModelsFindings(const std::string& folder, PixelRule rule, const VerifyReport& v) {
    const MarginModel model(dir / folder, plan, rule);
    EXPECT_EQ(MarginsOf(v.problems), model.problems) << folder;
    EXPECT_EQ(MarginsOf(v.blockBorderDifferences), model.notes) << folder;
  }

  TempDir dir;
  TilePlan plan;
};

// Under the classic rule, a difference across a block border is a note
// when every differing pixel lies at a disc's edge (a block placing the
// disc's edge a pixel off), and a problem when any lies at none: here a
// square of 5 x 5 pixels set in the black of a margin, whose inner 3 x 3 lie
// at no edge in either tile. A pixel of a disc's edge cleared is a note.
TEST_F(VerifyMarginTest, ClassicRuleExplainsOnlyDifferencesAtADiscsEdgeAcrossABlockBorder) {
  ASSERT_TRUE(Run("p", PixelRule::Classic).Succeeded());
  VerifyReport v = Verify("p");
  EXPECT_TRUE(v.Ok());
  ExpectTheModelsFindings("p", PixelRule::Classic, v);

  // Tile 4 begins the second column of blocks: its left margin (columns
  // 0 .. 15) is tile 3's right one. Rows 40 .. 44 there are black in both.
  const MarginModel before(dir / "p", plan, PixelRule::Classic);
  const long long rounded = before.notes.count({3, 4}) ? before.notes.at({3, 4}).differ : 0;
  SetPixels("p", 4, 5, 40, 5, true);
  // Tile 65 (row 3, column 5) lies below a block border, across it from
  // tile 35, and the disc on that border reaches into both: a white pixel
  // of its edge in tile 65's top margin goes black.
  const auto [ex, ey] = EdgeInTopMargin("p", 65);
  ASSERT_GE(ex, 0) << "no disc's edge in tile 65's top margin";
  SetPixels("p", 65, ex, ey, 1, false);

  v = Verify("p");
  ExpectTheModelsFindings("p", PixelRule::Classic, v);
  const Pairs problems = MarginsOf(v.problems), notes = MarginsOf(v.blockBorderDifferences);
  ASSERT_EQ(problems.size(), 1u);
  ASSERT_EQ(problems.count({3, 4}), 1u);
  EXPECT_EQ(problems.at({3, 4}), (PairFinding{rounded + 25, 9}));
  EXPECT_NE(ErrorText(v.problems.front(), Language::English).find("9 of them lie at no disc's edge"), std::string::npos)
      << ErrorText(v.problems.front(), Language::English);
  ASSERT_EQ(notes.count({35, 65}), 1u);
  EXPECT_NE(notes.at({35, 65}).differ, before.notes.count({35, 65}) ? before.notes.at({35, 65}).differ : 0);
  EXPECT_FALSE(v.Ok());

  // Two discs that two blocks place a pixel apart (each rounds in float at
  // its own offset): their tiles differ at the discs' edges alone, a note.
  WriteText(dir / "tie.txt", "63.5240478515625 35 8.574050903320312\n71.89293670654297 35 7.842939853668213\n");
  WriteText(dir / "tie-s.txt", "210 70 1 0.7 0 0\n100 10 1 1\n");
  TileJob tie;
  ASSERT_FALSE(MakeTileJob(dir / "tie.txt", dir / "tie-s.txt", dir / "tie.bmp", tie));
  RunObserver quiet;
  const RunReport r = RunTiles(tie, quiet);
  ASSERT_TRUE(r.Succeeded());
  v = Verify("tie");
  EXPECT_TRUE(v.Ok()) << (v.problems.empty() ? "" : ErrorText(v.problems[0], Language::English));
  EXPECT_FALSE(v.blockBorderDifferences.empty());
  const MarginModel model(dir / "tie", r.plan, PixelRule::Classic);
  EXPECT_EQ(MarginsOf(v.blockBorderDifferences), model.notes);
  EXPECT_TRUE(model.problems.empty());
}

// The centre rule places every disc in the raster's own frame, so blocks
// agree on every pixel (the fast walk's tests check it over random layouts;
// here the margins are all equal): any difference across a block border is
// a problem, even one pixel of a disc's edge.
TEST_F(VerifyMarginTest, CentreRuleMakesEveryDifferenceAcrossABlockBorderAProblem) {
  ASSERT_TRUE(Run("p", PixelRule::Centre).Succeeded());
  VerifyReport v = Verify("p");
  EXPECT_TRUE(v.Ok());
  EXPECT_TRUE(v.blockBorderDifferences.empty());
  EXPECT_GT(v.nMarginPairs, 0);
  const MarginModel clean(dir / "p", plan, PixelRule::Centre);
  EXPECT_TRUE(clean.problems.empty());

  const auto [ex, ey] = EdgeInTopMargin("p", 65);
  ASSERT_GE(ex, 0) << "no disc's edge in tile 65's top margin";
  SetPixels("p", 65, ex, ey, 1, false);
  v = Verify("p");
  ExpectTheModelsFindings("p", PixelRule::Centre, v);
  EXPECT_TRUE(v.blockBorderDifferences.empty());
  ASSERT_EQ(MarginsOf(v.problems).count({35, 65}), 1u);
  EXPECT_EQ(MarginsOf(v.problems).at({35, 65}), (PairFinding{1, 0}));
  EXPECT_FALSE(v.Ok());
}

// The tiles of two different inputs in one folder, as a store rewritten
// between the shards of a run made them before stores carried digests: the
// first shard from discs of radius 20, the second from the same discs of
// radius 10, its manifest saying it read the first's list. The merge takes
// them; verify finds the block border between the shards.
TEST_F(VerifyMarginTest, TilesOfTwoDifferentStoresInOneFolderFailVerify) {
  WriteText(dir / "half.txt", DiscsOnBlockBorders(10));
  const RunReport first = Run("p", PixelRule::Classic, "c.txt", 1, 2);
  ASSERT_EQ(first.outcome, RunReport::Outcome::Completed) << ErrorText(first.error, Language::English);
  const RunReport second = Run("p", PixelRule::Classic, "half.txt", 2, 2);
  ASSERT_EQ(second.outcome, RunReport::Outcome::Completed) << ErrorText(second.error, Language::English);
  const std::string shard2 = dir / ("p/" + ShardManifestName(2, 2));
  {
    std::ifstream in(shard2);
    nlohmann::ordered_json m = nlohmann::ordered_json::parse(in);
    m["inputs"]["circle_list"]["sha256"] = HexOf(first.circleList.sha256);
    m["inputs"]["circle_list"]["bytes"] = first.circleList.nBytes;
    in.close();
    WriteText(shard2, m.dump(1));
  }
  const MergeReport merged = MergeShards(dir / "p");
  ASSERT_FALSE(merged.error) << ErrorText(merged.error, Language::English);

  const VerifyReport v = Verify("p");
  ExpectTheModelsFindings("p", PixelRule::Classic, v);
  EXPECT_FALSE(v.Ok());
  long long notAtEdge = 0;
  for (const Error& p : v.problems) {
    EXPECT_EQ(p.code, ErrorCode::MarginMismatch) << ErrorText(p, Language::English);
    notAtEdge += p.n[3];
  }
  EXPECT_GT(notAtEdge, 0);
}

}  // namespace
}  // namespace halvex
