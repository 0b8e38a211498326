// Verification of a folder of tiles: a clean folder passes, each kind of
// damage is found and named.
#include "output/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "messages/messages.h"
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

}  // namespace
}  // namespace halvex
