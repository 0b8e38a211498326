// Shards of a run: the split of the blocks, the shards run in any order and
// merged into the folder a whole run leaves (tiles byte for byte, the manifest
// but for its times, verify content), a shard stopped and run again, and
// merges that must refuse and touch nothing.
#include "output/shard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "output/engine.h"
#include "output/manifest.h"
#include "output/verify.h"
#include "platform/fileio.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;
using test::WriteText;

std::map<std::string, std::vector<std::uint8_t>> Tiles(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> tiles;
  for (const std::string& name : test::FilesIn(folder)) {
    if (name.ends_with(".bmp")) tiles[name] = test::ReadBytes(folder + "/" + name);
  }
  return tiles;
}

// The manifest less its times.
json Untimed(const std::string& folder) {
  std::ifstream in(folder + "/" + kManifestName);
  json m = json::parse(in);
  m.erase("started");
  m.erase("finished");
  return m;
}

// The outcome the folder's run manifest gives ("running" while shards or a
// run are writing), or "" when there is none.
std::string RunManifestResult(const std::string& folder) {
  std::ifstream in(folder + "/" + kManifestName);
  if (!in) return {};
  return json::parse(in)["outcome"]["result"];
}

// Discs of every size across a raster of 9 x 7 tiles of 100 px in blocks of
// 2 x 2 (20 blocks), denser on the left so that blocks weigh differently,
// and an empty band where tiles stay blank.
void MakeLayout(const TempDir& dir, unsigned seed, const std::string& circles = "c.txt") {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, 900), uy(0, 700), ur(0.3, 9);
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    double x = ux(rng);
    if (i % 3 == 0) x = x / 4;                 // the left quarter holds half as many again
    const double y = uy(rng);
    if (y > 200 && y < 500) continue;          // a blank band
    char line[96];
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", x, y, i % 50 == 0 ? 40.0 : ur(rng));
    text += line;
  }
  WriteText(dir / circles, text);
  WriteText(dir / "s.txt", "900 700 1 1 0 0\n100 4 2 2\n");
}

class ShardTest : public ::testing::Test {
 protected:
  TileJob Job(const std::string& folder, int k = 0, int n = 0, const std::string& circles = "c.txt") {
    TileJob job;
    job.sCircleListPath = dir / circles;
    job.sSettingsPath = dir / "s.txt";
    job.sFolder = dir / folder;
    job.nJobs = 2;
    job.nShard = k;
    job.nShards = n;
    return job;
  }
  RunReport Shard(int k, int n, const std::string& folder = "shards") {
    RunReport r = RunTiles(Job(folder, k, n), quiet);
    EXPECT_EQ(r.outcome, RunReport::Outcome::Completed) << ErrorText(r.error, Language::English);
    return r;
  }
  void Whole() {
    const RunReport r = RunTiles(Job("whole"), quiet);
    ASSERT_TRUE(r.Succeeded()) << ErrorText(r.error, Language::English);
    ASSERT_GT(r.nTilesBlank, 0);
    ASSERT_GT(r.nTilesWritten, 0);
  }
  // `earlier`: the folder held tiles before (some replaced, a stale one
  // removed), which the whole run's did not.
  void ExpectTheWholeRun(const std::string& folder, bool earlier = false) {
    EXPECT_EQ(Tiles(dir / folder), Tiles(dir / "whole"));
    json merged = Untimed(dir / folder), whole = Untimed(dir / "whole");
    if (earlier) {
      EXPECT_GT(merged["totals"]["replaced"], 0);
      EXPECT_EQ(merged["totals"]["removed"], 1);
      for (json* m : {&merged, &whole}) {
        m->at("totals").erase("replaced");
        m->at("totals").erase("removed");
      }
    }
    EXPECT_EQ(merged, whole);
    VerifyJob verify;
    verify.sFolder = dir / folder;
    EXPECT_TRUE(VerifyFolder(verify).Ok());
  }

  TempDir dir;
  RunObserver quiet;
};

// Any order, N of 1, 3, 7 and as many shards as blocks (20).
TEST_F(ShardTest, ShardsMergedAreTheWholeRunForAnyCount) {
  MakeLayout(dir, 11);
  Whole();
  for (const int n : {1, 3, 7, 20}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    std::string folder = "n";  // (GCC 12 warns falsely of "n" + std::to_string(n))
    folder += std::to_string(n);
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(n)));
    long long tiles = 0;
    std::size_t blocks = 0;
    for (const int k : order) {
      const RunReport r = Shard(k, n, folder);
      tiles += r.nTilesTotal;
      blocks += r.shardBlocks.size();
      EXPECT_EQ(r.nStaleRemoved, 0);
    }
    EXPECT_EQ(tiles, 63);
    EXPECT_EQ(blocks, 20u);
    const MergeReport m = MergeShards(dir / folder);
    ASSERT_TRUE(m.bMerged) << ErrorText(m.problems.empty() ? m.error : m.problems.front(), Language::English);
    ExpectTheWholeRun(folder);
    for (int k = 1; k <= n; ++k) EXPECT_FALSE(fs::exists(dir / (folder + "/" + ShardManifestName(k, n))));
  }
}

// Stopped after its first tile row: the shard's manifest says aborted, the
// merge names the shard and touches nothing; run again, the merge gives the
// whole run. The stale tile of an earlier layout goes only then.
TEST_F(ShardTest, AShardStoppedMidwayAndRunAgainMergesToTheWholeRun) {
  MakeLayout(dir, 12);
  Whole();
  fs::create_directories(dir / "shards");
  WriteText(dir / "shards/900.bmp", "an earlier layout's tile");
  Shard(1, 3);
  Shard(3, 3);
  struct StopSoon : RunObserver {
    int asked = 0;
    bool ShouldStop() override { return ++asked > 2; }
  } stop;
  TileJob one = Job("shards", 2, 3);
  one.nJobs = 1;  // asked before every tile row
  const RunReport stopped = RunTiles(one, stop);
  ASSERT_EQ(stopped.outcome, RunReport::Outcome::Aborted);
  ASSERT_GT(stopped.nTilesWalked, 0);
  const MergeReport refused = MergeShards(dir / "shards");
  EXPECT_FALSE(refused.bMerged);
  ASSERT_EQ(refused.problems.size(), 1u);
  const std::string refusal = ErrorText(refused.problems[0], Language::English);
  EXPECT_NE(refusal.find("shard 2 did not complete (aborted)"), std::string::npos) << refusal;
  EXPECT_TRUE(fs::exists(dir / "shards/900.bmp"));
  EXPECT_EQ(RunManifestResult(dir / "shards"), kRunning);

  Shard(2, 3);
  ASSERT_TRUE(MergeShards(dir / "shards").bMerged);
  ExpectTheWholeRun("shards", true);
  EXPECT_FALSE(fs::exists(dir / "shards/900.bmp"));
}

// A shard run twice gives the same tiles and manifest (idempotent).
TEST_F(ShardTest, AShardRunAgainChangesNothing) {
  MakeLayout(dir, 13);
  Shard(2, 4);
  const auto tiles = Tiles(dir / "shards");
  std::ifstream first(dir / ("shards/" + ShardManifestName(2, 4)));
  json a = json::parse(first);
  const RunReport again = Shard(2, 4);
  EXPECT_EQ(again.nReplaced, again.nTilesWritten);
  std::ifstream second(dir / ("shards/" + ShardManifestName(2, 4)));
  json b = json::parse(second);
  EXPECT_EQ(Tiles(dir / "shards"), tiles);
  for (json* m : {&a, &b}) {
    m->erase("started");
    m->erase("finished");
    m->at("totals").erase("replaced");
  }
  EXPECT_EQ(a, b);
}

// A missing shard: named, and nothing removed or written.
TEST_F(ShardTest, MissingShardFailsTheMergeNamesItAndRemovesNothing) {
  MakeLayout(dir, 14);
  fs::create_directories(dir / "shards");
  WriteText(dir / "shards/900.bmp", "stale");
  Shard(1, 3);
  Shard(3, 3);
  const auto before = test::FilesIn(dir / "shards");
  const MergeReport m = MergeShards(dir / "shards");
  EXPECT_FALSE(m.bMerged);
  EXPECT_EQ(m.nShards, 3);
  EXPECT_EQ(m.missing, std::vector<int>{2});
  EXPECT_EQ(test::FilesIn(dir / "shards"), before);
  EXPECT_EQ(RunManifestResult(dir / "shards"), kRunning);
}

// Shards of other inputs, other counts, or none: refused, nothing touched.
TEST_F(ShardTest, ShardsOfOtherInputsOrCountsAreRefused) {
  MakeLayout(dir, 15);
  MakeLayout(dir, 16, "other.txt");
  Shard(1, 2, "mixed");
  ASSERT_EQ(RunTiles(Job("mixed", 2, 2, "other.txt"), quiet).outcome, RunReport::Outcome::Completed);
  MergeReport m = MergeShards(dir / "mixed");
  EXPECT_FALSE(m.bMerged);
  ASSERT_FALSE(m.problems.empty());
  const std::string problem = ErrorText(m.problems[0], Language::English);
  EXPECT_NE(problem.find("another circle list"), std::string::npos) << problem;
  EXPECT_EQ(RunManifestResult(dir / "mixed"), kRunning);

  Shard(1, 2, "counts");
  Shard(1, 3, "counts");
  m = MergeShards(dir / "counts");
  EXPECT_EQ(m.error.code, ErrorCode::ShardsMixed);
  EXPECT_NE(ErrorText(m.error, Language::English).find("N = 2, 3"), std::string::npos);

  fs::create_directories(dir / "none");
  EXPECT_EQ(MergeShards(dir / "none").error.code, ErrorCode::NoShardManifests);

  for (const auto& [k, n] : {std::pair{0, 3}, {4, 3}, {1, -1}}) {
    EXPECT_EQ(RunTiles(Job("bad", k, n), quiet).error.code, ErrorCode::ShardInvalid) << k << "/" << n;
  }
  EXPECT_FALSE(fs::exists(dir / "bad"));
}

// A whole run takes the place of an earlier sharded one as soon as it
// starts, however it ends: the shard manifests go before any tile is
// replaced, so that no merge can later describe (and keep) the wrong tiles.
TEST_F(ShardTest, AWholeRunWithdrawsTheShardManifestsOfAnEarlierOne) {
  MakeLayout(dir, 18);
  Shard(1, 2, "whole");
  Shard(2, 2, "whole");
  struct StopAtOnce : RunObserver {
    bool ShouldStop() override { return true; }
  } stop;
  ASSERT_EQ(RunTiles(Job("whole"), stop).outcome, RunReport::Outcome::Aborted);
  EXPECT_FALSE(fs::exists(dir / ("whole/" + ShardManifestName(1, 2))));
  EXPECT_FALSE(fs::exists(dir / ("whole/" + ShardManifestName(2, 2))));
  EXPECT_EQ(MergeShards(dir / "whole").error.code, ErrorCode::NoShardManifests);
  EXPECT_EQ(RunManifestResult(dir / "whole"), "aborted");
}

// Shards hold the folder together; a whole run or a merge holds it alone.
TEST(ShardLockTest, ShardsShareTheFolderAWholeRunDoesNot) {
  TempDir dir;
  const std::string folder = dir.Path().string();
  {
    Folder a, b, alone;
    EXPECT_FALSE(a.Open(folder, Folder::Lock::Shared));
    EXPECT_FALSE(b.Open(folder, Folder::Lock::Shared));
    EXPECT_EQ(alone.Open(folder, Folder::Lock::Exclusive).code, ErrorCode::FolderBusy);
  }
  Folder alone, shard;
  EXPECT_FALSE(alone.Open(folder, Folder::Lock::Exclusive));
  EXPECT_EQ(shard.Open(folder, Folder::Lock::Shared).code, ErrorCode::FolderBusy);
}

// The split: every block in a shard of 1..N, in walk order (contiguous), the
// same on every call, no shard heavier than its share and one block, and
// blocks of equal weight shared out evenly.
TEST(AssignShardsTest, ContiguousBalancedAndTheSameEveryTime) {
  std::mt19937 rng(3);
  for (const int n : {1, 2, 3, 7, 20, 64}) {
    for (const int blocks : {1, 5, 20, 333}) {
      std::vector<long long> weights(static_cast<std::size_t>(blocks));
      for (long long& w : weights) w = 1000 + static_cast<long long>(rng() % 50000);
      if (blocks > 4) weights[2] = 0;
      const std::vector<int> shardOf = AssignShards(weights, n);
      ASSERT_EQ(shardOf, AssignShards(weights, n));
      ASSERT_EQ(shardOf.size(), weights.size());
      const long long total = std::accumulate(weights.begin(), weights.end(), 0LL);
      const long long heaviest = *std::max_element(weights.begin(), weights.end());
      std::vector<long long> load(static_cast<std::size_t>(n) + 1, 0);
      for (std::size_t b = 0; b < shardOf.size(); ++b) {
        ASSERT_GE(shardOf[b], 1);
        ASSERT_LE(shardOf[b], n);
        if (b > 0) {
          EXPECT_LE(shardOf[b - 1], shardOf[b]);
        }
        load[static_cast<std::size_t>(shardOf[b])] += weights[b];
      }
      for (int k = 1; k <= n; ++k) EXPECT_LE(load[static_cast<std::size_t>(k)], total / n + heaviest) << n << " " << k;
    }
  }
  const std::vector<int> even = AssignShards(std::vector<long long>(12, 7), 4);
  EXPECT_EQ(even, (std::vector<int>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
  const std::vector<int> weightless = AssignShards(std::vector<long long>(6, 0), 3);
  EXPECT_EQ(weightless, (std::vector<int>{1, 1, 2, 2, 3, 3}));
  // One block that outweighs the rest keeps a shard to itself.
  const std::vector<int> heavy = AssignShards({1, 1, 100, 1, 1}, 3);
  EXPECT_EQ(std::count(heavy.begin(), heavy.end(), heavy[2]), 1);
}

TEST(ShardNameTest, ManifestNamesRoundTripAndOthersAreNotShards) {
  int k = 0, n = 0;
  EXPECT_EQ(ShardManifestName(3, 7), "halvex-shard-3-of-7.json");
  EXPECT_TRUE(ParseShardManifestName("halvex-shard-3-of-7.json", k, n));
  EXPECT_EQ(k, 3);
  EXPECT_EQ(n, 7);
  for (const char* other : {"halvex-shard-8-of-7.json", "halvex-shard-0-of-7.json", "halvex-shard-03-of-7.json",
                            "halvex-shard-3-of-7.json.part1-2", "halvex-run.json", "halvex-shard-3-of-7.jso",
                            "halvex-shard-+3-of-7.json"}) {
    EXPECT_FALSE(ParseShardManifestName(other, k, n)) << other;
  }
}

// The plan without a render: its shards are the blocks the shards render, its
// counts those of the blocks, and the bytes it expects at most cover what
// the whole run wrote.
TEST_F(ShardTest, PlanShowsTheShardsTheRunsRender) {
  MakeLayout(dir, 17);
  Whole();
  const JobPlan plan = PlanJob(Job("whole"), 3, quiet);
  ASSERT_FALSE(plan.run.error) << ErrorText(plan.run.error, Language::English);
  ASSERT_EQ(plan.blocks.size(), 20u);
  ASSERT_EQ(plan.shards.size(), 3u);
  long long tiles = 0, bytes = 0;
  for (const JobPlan::Shard& s : plan.shards) {
    const RunReport r = Shard(s.k, 3);
    std::vector<int> slots;
    for (const int b : s.blocks) {
      const JobPlan::Block& block = plan.blocks[static_cast<std::size_t>(b)];
      slots.push_back((block.bx - 1) * r.plan.nBlocksY + block.by - 1);
      EXPECT_EQ(block.nShard, s.k);
      EXPECT_EQ(block.nTiles, TilesOfBlock(r.plan, block.bx, block.by).Count());
    }
    EXPECT_EQ(slots, r.shardBlocks);
    EXPECT_EQ(s.nTiles, r.nTilesTotal);
    EXPECT_GE(s.nTilesReached, r.nTilesWritten);
    EXPECT_LE(s.nTilesReached, s.nTiles);
    tiles += s.nTiles;
    bytes += s.nBytesAtMost;
  }
  EXPECT_EQ(tiles, 63);
  long long written = 0;
  for (const auto& [name, file] : Tiles(dir / "whole")) written += static_cast<long long>(file.size());
  EXPECT_GE(bytes, written);
}

}  // namespace
}  // namespace halvex
