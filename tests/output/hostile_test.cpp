// What anyone could have put in a folder of tiles: pipes, devices, links
// and sparse giants where tiles and manifests go, and manifests made by
// hand. verify, merge, --against and the run's end refuse them at once,
// reading no further than a tile or a manifest can be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "output/engine.h"
#include "messages/messages.h"
#include "output/shard.h"
#include "output/verify.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::kExampleDiscs;
using test::kExampleSettings;
using test::TempDir;
using test::WriteText;

class HostileFolderTest : public ::testing::Test {
 protected:
  HostileFolderTest() {
    WriteText(dir / "c.txt", kExampleDiscs);
    WriteText(dir / "s.txt", kExampleSettings);
  }
  RunReport Run(int k = 0, int n = 0) {
    TileJob job;
    job.sCircleListPath = dir / "c.txt";
    job.sSettingsPath = dir / "s.txt";
    job.sFolder = dir / "p";
    job.nShard = k;
    job.nShards = n;
    RunObserver quiet;
    return RunTiles(job, quiet);
  }
  VerifyReport Verify(const std::string& against = {}) {
    VerifyJob job;
    job.sFolder = dir / "p";
    if (!against.empty()) {
      job.sCircleListPath = against;
      job.sSettingsPath = dir / "s.txt";
    }
    job.nMemoryCap = std::size_t{256} << 20;
    return VerifyFolder(job);
  }
  std::string Said(const VerifyReport& v) {
    std::string all = ErrorText(v.error, Language::English);
    for (const Error& p : v.problems) all.append(1, '\n').append(ErrorText(p, Language::English));
    return all;
  }
  TempDir dir;
};

struct TileCase {
  const char* name;
  std::function<void(const std::string& path)> make;  // puts something at a tile's path
  const char* says;
};
void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

class HostileTileTest : public HostileFolderTest, public ::testing::WithParamInterface<TileCase> {};

// Tile 19 replaced by something that is not a tile: verify names it as a
// problem without reading it, and merge refuses the shard that wrote it.
TEST_P(HostileTileTest, VerifyAndMergeRefuseWithoutReadingIt) {
  for (const bool sharded : {false, true}) {
    fs::remove_all(dir / "p");
    if (sharded) {
      ASSERT_EQ(Run(1, 1).outcome, RunReport::Outcome::Completed);
    } else {
      ASSERT_TRUE(Run().Succeeded());
    }
    fs::remove(dir / "p/19.bmp");
    GetParam().make(dir / "p/19.bmp");
    if (sharded) {
      const MergeReport m = MergeShards(dir / "p");
      EXPECT_FALSE(m.bMerged);
      ASSERT_FALSE(m.problems.empty());
      const std::string problem = ErrorText(m.problems[0], Language::English);
      EXPECT_NE(problem.find("tile 19"), std::string::npos) << problem;
    } else {
      const VerifyReport v = Verify();
      EXPECT_FALSE(v.Ok());
      EXPECT_NE(Said(v).find(GetParam().says), std::string::npos) << Said(v);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTileTest,
    ::testing::Values(
        TileCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        TileCase{"LinkToDevZero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        TileCase{"SparseSixGigabytes",
                 [](const std::string& p) {
                   const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
                   ASSERT_GE(fd, 0);
                   ASSERT_EQ(::ftruncate(fd, 6LL << 30), 0);
                   ::close(fd);
                 },
                 "larger than the 130110 bytes of a tile"}),
    [](const auto& info) { return info.param.name; });

// The manifest itself: a pipe (no writer: a blocking open would wait
// forever), a link to an endless device, a manifest of a plan whose tiles
// would not fit in memory.
TEST_F(HostileFolderTest, ManifestThatIsNotOneIsRefusedAtOnce) {
  ASSERT_TRUE(Run().Succeeded());
  const std::string manifest = dir / "p/halvex-run.json";
  fs::remove(manifest);
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  EXPECT_EQ(Verify().error.code, ErrorCode::NotRegularFile);
  fs::remove(manifest);
  fs::create_symlink("/dev/zero", manifest);
  EXPECT_EQ(Verify().error.code, ErrorCode::NotRegularFile);
  fs::remove(manifest);
  // 2 x 2 tiles of 100,000 px with a margin of 40,000: a tile file of 4 GB.
  nlohmann::json m;
  m["manifest_version"] = 1;
  m["outcome"] = {{"result", "completed"}};
  m["settings"] = {{"layout_width", 200000}, {"layout_height", 200000}, {"ref_pixels", 1}, {"ref_length", 1},
                   {"offset_x", 0},          {"offset_y", 0},           {"tile_size", 100000}, {"margin", 40000},
                   {"block_tiles_x", 1},     {"block_tiles_y", 1},      {"pixel_size", 1.0},   {"scale", 1.0}};
  m["plan"] = {{"tiles_x", 2}, {"tiles_y", 2}, {"tile_edge", 180000}};
  m["tiles"] = nlohmann::json::array();
  for (int n = 1; n <= 4; ++n) {
    m["tiles"].push_back({{"number", n}, {"row", (n - 1) / 2 + 1}, {"col", (n - 1) % 2 + 1}, {"status", "blank"}});
  }
  WriteText(manifest, m.dump());
  const VerifyReport v = Verify();
  EXPECT_EQ(v.error.code, ErrorCode::MemoryBound) << Said(v);
}

// A shard's manifest put where the run's goes lists only its own tiles:
// verify says to merge first (it once indexed past its list).
TEST_F(HostileFolderTest, ShardManifestInPlaceOfTheRunsIsRefusedByVerify) {
  ASSERT_EQ(Run(1, 1).outcome, RunReport::Outcome::Completed);
  fs::copy_file(dir / ("p/" + ShardManifestName(1, 1)), dir / "p/halvex-run.json",
                fs::copy_options::overwrite_existing);
  const VerifyReport v = Verify();
  EXPECT_EQ(v.error.code, ErrorCode::ManifestInvalid);
  EXPECT_NE(ErrorText(v.error, Language::English).find("merge the shards"), std::string::npos);
}

// A shard manifest that is a pipe or a link is a problem of the merge, not
// a wait.
TEST_F(HostileFolderTest, ShardManifestThatIsAPipeIsRefusedByTheMerge) {
  ASSERT_EQ(Run(1, 1).outcome, RunReport::Outcome::Completed);
  const std::string shard = dir / ("p/" + ShardManifestName(1, 1));
  fs::remove(shard);
  ASSERT_EQ(::mkfifo(shard.c_str(), 0600), 0);
  const MergeReport m = MergeShards(dir / "p");
  EXPECT_FALSE(m.bMerged);
  ASSERT_FALSE(m.problems.empty());
  const std::string problem = ErrorText(m.problems[0], Language::English);
  EXPECT_NE(problem.find("not a regular file"), std::string::npos) << problem;
}

// A pipe named as the manifest does not hang the run's end: the manifest
// takes its place.
TEST_F(HostileFolderTest, PipeWhereTheManifestGoesIsReplacedNotWaitedOn) {
  fs::create_directories(dir / "p");
  ASSERT_EQ(::mkfifo((dir / "p/halvex-run.json").c_str(), 0600), 0);
  ASSERT_TRUE(Run().Succeeded());
  EXPECT_TRUE(fs::is_regular_file(dir / "p/halvex-run.json"));
  EXPECT_TRUE(Verify().Ok());
}

// --against reads the list once for every block: a pipe (read twice) or a
// device (never ending) is refused before any tile is rendered.
TEST_F(HostileFolderTest, AgainstAListThatCannotBeReadTwiceIsRefused) {
  ASSERT_TRUE(Run().Succeeded());
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const std::string& list : {dir / "pipe", std::string("/dev/zero")}) {
    const VerifyReport v = Verify(list);
    EXPECT_EQ(v.error.code, ErrorCode::ListNotRegular) << list;
    EXPECT_EQ(v.nTilesRendered, 0);
  }
  EXPECT_TRUE(Verify(dir / "c.txt").Ok());
}

}  // namespace
}  // namespace halvex
