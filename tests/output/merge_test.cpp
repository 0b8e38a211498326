// A merge proves what it joins: each way a folder of shards was once found
// to be merged over tiles it did not describe, or to lose them, is refused
// here with the folder's listing (names, sizes, times) unchanged, and verify
// fails on the folder wherever it is mixed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "output/engine.h"
#include "messages/messages.h"
#include "output/manifest.h"
#include "output/shard.h"
#include "output/verify.h"
#include "platform/folder.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;
using test::WriteText;

// Every entry of the folder: its size and modification time.
std::map<std::string, std::tuple<long long, long long>> Listing(const std::string& folder) {
  std::map<std::string, std::tuple<long long, long long>> listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    listing[entry.path().filename().string()] = {static_cast<long long>(st.st_size),
                                                 st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return listing;
}

// A seeded layout of 9 x 7 tiles in blocks of 2 x 2 (20 blocks).
void Layout(const TempDir& dir, unsigned seed, const std::string& circles) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, 900), uy(0, 700), ur(0.5, 12);
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", ux(rng), uy(rng), ur(rng));
    text += line;
  }
  WriteText(dir / circles, text);
}

class MergeTest : public ::testing::Test {
 protected:
  MergeTest() {
    Layout(dir, 41, "a.txt");
    Layout(dir, 42, "b.txt");
    WriteText(dir / "s.txt", "900 700 1 1 0 0\n100 4 2 2\n");
    WriteText(dir / "wide.txt", "900 700 1 1 0 0\n100 4 5 7\n");  // 2 blocks, not 20
  }
  RunReport Run(const std::string& circles, int k, int n, const std::string& settings = "s.txt",
                RunObserver* observer = nullptr) {
    TileJob job;
    job.sCircleListPath = dir / circles;
    job.sSettingsPath = dir / settings;
    job.sFolder = dir / "p";
    job.nJobs = 2;
    job.nShard = k;
    job.nShards = n;
    RunObserver quiet;
    return RunTiles(job, observer ? *observer : quiet);
  }
  // The merge refused, and touched nothing; verify fails on the folder.
  void ExpectRefusedAndUntouched(const char* says) {
    const auto before = Listing(dir / "p");
    const MergeReport m = MergeShards(dir / "p");
    EXPECT_FALSE(m.bMerged);
    std::vector<std::string> said;
    for (const Error& e : m.problems) said.push_back(ErrorText(e, Language::English));
    said.push_back(ErrorText(m.error, Language::English));
    for (const Error& e : m.run.reportErrors) said.push_back(ErrorText(e, Language::English));
    std::string all;
    for (const std::string& line : said) all.append(line).append(1, '\n');
    EXPECT_NE(all.find(says), std::string::npos) << all;
    EXPECT_TRUE(m.removed.empty());
    EXPECT_EQ(Listing(dir / "p"), before);
    VerifyJob verify;
    verify.sFolder = dir / "p";
    EXPECT_FALSE(VerifyFolder(verify).Ok());
  }
  TempDir dir;
};

// N = 3 of one layout given up after one shard, which wrote over tiles of
// the N = 2 shards of another: once its manifest is removed, the merge of
// the two must find the tiles it wrote.
TEST_F(MergeTest, ShardsGivenUpWithAnotherCountLeaveTilesTheMergeFinds) {
  Run("a.txt", 1, 2);
  Run("a.txt", 2, 2);
  Run("b.txt", 1, 3);
  ExpectRefusedAndUntouched("N = 2, 3");
  fs::remove(dir / ("p/" + ShardManifestName(1, 3)));
  ExpectRefusedAndUntouched("is not the tile the shard wrote");
}

// A whole run that starts withdraws the shard manifests, however it ends:
// no merge can later describe its tiles.
TEST_F(MergeTest, AWholeRunThatStopsOrFailsLeavesNoShardsToMerge) {
  Run("a.txt", 1, 2);
  Run("a.txt", 2, 2);
  struct StopAtOnce : RunObserver {
    bool ShouldStop() override { return true; }
  } stop;
  ASSERT_EQ(Run("b.txt", 0, 0, "s.txt", &stop).outcome, RunReport::Outcome::Aborted);
  ExpectRefusedAndUntouched("holds no shard manifest");

  Run("a.txt", 1, 2);
  Run("a.txt", 2, 2);
  fs::create_directory(dir / "p/12.bmp.d");
  fs::remove(dir / "p/12.bmp");
  fs::rename(dir / "p/12.bmp.d", dir / "p/12.bmp");  // a folder where tile 12 goes: it fails
  ASSERT_EQ(Run("b.txt", 0, 0).outcome, RunReport::Outcome::Failed);
  ExpectRefusedAndUntouched("holds no shard manifest");
}

// A shard of another run may not share the folder while one runs.
TEST_F(MergeTest, AShardOfAnotherRunIsRefusedWhileOneHoldsTheFolder) {
  Run("a.txt", 1, 2);
  // Shard 2 of the same run, holding the folder as it would while it runs.
  RunReport running;
  running.circleList = Run("a.txt", 2, 2).circleList;
  Folder held;
  ASSERT_FALSE(held.Open(dir / "p", Folder::Lock::Shared));
  Manifest m;
  ASSERT_FALSE(ReadManifest(held, ShardManifestName(2, 2), m, std::size_t{1} << 30));
  running.circleList = m.circleList;
  running.settingsFile = m.settingsFile;
  ShardLock lock;
  ASSERT_FALSE(lock.Take(held, running, 2));
  const auto before = Listing(dir / "p");
  const RunReport other = Run("b.txt", 1, 2);
  EXPECT_EQ(other.error.code, ErrorCode::FolderBusy);
  EXPECT_NE(ErrorText(other.error, Language::English).find("shards of another run"), std::string::npos);
  EXPECT_EQ(Listing(dir / "p"), before);
  EXPECT_EQ(Run("a.txt", 1, 2).outcome, RunReport::Outcome::Completed);  // its own run's shards may
  lock.Release();
  EXPECT_EQ(Run("b.txt", 1, 2).outcome, RunReport::Outcome::Completed);  // and another's, once none holds it
}

// A record whose row and column disagree with its number is not one this
// program wrote: the merge filed records by one and chose owners by the
// other, and removed a real tile.
TEST_F(MergeTest, ARecordWhoseRowAndColumnDisagreeWithItsNumberIsRefused) {
  Run("a.txt", 1, 2);
  Run("a.txt", 2, 2);
  const std::string path = dir / ("p/" + ShardManifestName(1, 2));
  std::ifstream in(path);
  json m = json::parse(in);
  in.close();
  json& tile = m["tiles"][0];
  tile["row"] = tile["row"].get<int>() + 1;
  WriteText(path, m.dump(1));
  ExpectRefusedAndUntouched("where its number puts it");
}

// Shards of plans of another size: the merge once indexed a table sized by
// one plan with the blocks of the other, and wrote out of bounds.
TEST_F(MergeTest, ShardsOfOtherSettingsAreRefusedBeforeTheirBlocksAreCompared) {
  Run("a.txt", 1, 2);
  Run("a.txt", 2, 2, "wide.txt");
  ExpectRefusedAndUntouched("other settings");
}

// A merge that cannot write its manifest removes nothing.
// Under a bound too small for the shards' manifests the merge names the
// bound, and touches nothing.
TEST_F(MergeTest, AMergeBeyondItsMemoryBoundNamesTheBound) {
  for (int k = 1; k <= 2; ++k) ASSERT_EQ(Run("a.txt", k, 2).outcome, RunReport::Outcome::Completed);
  const auto before = Listing(dir / "p");
  const MergeReport m = MergeShards(dir / "p", "halvex-tiles", 4096);
  EXPECT_FALSE(m.bMerged);
  std::string said = ErrorText(m.error, Language::English);
  for (const Error& e : m.problems) said += ErrorText(e, Language::English) + "\n";
  EXPECT_NE(said.find("more than the memory bound"), std::string::npos) << said;
  EXPECT_EQ(said.find("File too large"), std::string::npos) << said;
  EXPECT_EQ(Listing(dir / "p"), before);
}

TEST_F(MergeTest, AMergeThatCannotWriteItsManifestRemovesNothing) {
  fs::create_directories(dir / "p");
  WriteText(dir / "p/900.bmp", "a stale tile");
  Run("a.txt", 1, 2);
  Run("a.txt", 2, 2);
  fs::remove(dir / "p/halvex-run.json");
  fs::create_directory(dir / "p/halvex-run.json");
  ExpectRefusedAndUntouched("halvex-run.json");
  EXPECT_TRUE(fs::exists(dir / "p/900.bmp"));
}

// A shard's manifest lists its own tiles only, and a merge of sound shards
// says which stale tiles it removed.
TEST_F(MergeTest, ShardManifestsListTheirOwnTilesAndTheMergeNamesWhatItRemoved) {
  fs::create_directories(dir / "p");
  WriteText(dir / "p/900.bmp", "a stale tile");
  const RunReport one = Run("a.txt", 1, 2);
  const RunReport two = Run("a.txt", 2, 2);
  for (const auto& [k, r] : {std::pair{1, &one}, {2, &two}}) {
    std::ifstream in(dir / ("p/" + ShardManifestName(k, 2)));
    const json m = json::parse(in);
    EXPECT_EQ(static_cast<long long>(m["tiles"].size()), r->nTilesTotal) << k;
  }
  EXPECT_EQ(one.nTilesTotal + two.nTilesTotal, 63);
  const MergeReport m = MergeShards(dir / "p");
  ASSERT_TRUE(m.bMerged);
  EXPECT_EQ(m.removed, std::vector<long long>{900});
  VerifyJob verify;
  verify.sFolder = dir / "p";
  EXPECT_TRUE(VerifyFolder(verify).Ok());
}

// More shards than blocks: refused by the run and the plan before anything is
// written; a shard name with an absurd count is refused by the merge without
// a line for every shard it lacks.
TEST_F(MergeTest, ShardCountsAreHeldToTheBlocksOfThePlan) {
  EXPECT_EQ(Run("a.txt", 1, 21).error.code, ErrorCode::TooManyShards);
  EXPECT_FALSE(fs::exists(dir / "p"));
  TileJob job;
  job.sCircleListPath = dir / "a.txt";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "p";
  RunObserver quiet;
  EXPECT_EQ(PlanJob(job, 2000000000, quiet).run.error.code, ErrorCode::TooManyShards);
  Run("a.txt", 1, 2);
  std::ifstream in(dir / ("p/" + ShardManifestName(1, 2)));
  json m = json::parse(in);
  m["shard"]["count"] = 2147483647;
  WriteText(dir / "p/halvex-shard-1-of-2147483647.json", m.dump(1));
  fs::remove(dir / ("p/" + ShardManifestName(1, 2)));
  ExpectRefusedAndUntouched("more than the 20 render blocks");
}

}  // namespace
}  // namespace halvex
