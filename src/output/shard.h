// Shards: one run split by render blocks among N processes, on one machine
// or many, that write into the same folder; and their merge into the folder
// a whole run would have left. Which blocks a shard renders follows from the
// inputs alone (the discs each block holds), so any shard can run anywhere,
// in any order, and again.
#pragma once

#include <string>
#include <vector>

#include "output/engine.h"
#include "platform/error.h"

namespace halvex {

// The weight of a tile against a disc: writing and hashing a tile costs
// about what placing and painting this many discs does.
inline constexpr long long kTileWeightInDiscs = 1000;

// The shard (1 to n) of each block, blocks by slot ((bx - 1) * nBlocksY +
// by - 1), from their weights: the walk order cut into n runs of blocks of
// about equal weight, a block going where the middle of its weight falls.
// Shards may get no block when there are fewer blocks than shards or a block
// outweighs the rest.
std::vector<int> AssignShards(const std::vector<long long>& weights, int n);

class BlockIndex;
// Tiles of the plan in block (bx, by) (blocks at the raster's top and right
// edges hold fewer).
long long TilesOfBlock(const TilePlan& plan, int bx, int by);
// Each block's weight, by slot: its discs and kTileWeightInDiscs a tile.
std::vector<long long> BlockWeights(const BlockIndex& index, const TilePlan& plan);

// "halvex-shard-K-of-N.json": the manifest of shard k of n in the folder.
std::string ShardManifestName(int k, int n);
// Whether `name` is such a name; its k and n.
bool ParseShardManifestName(const std::string& name, int& k, int& n);

// Removes the folder's shard manifests; how many went.
long long RemoveShardManifests(const std::string& folder);

// The job without its render: the plan, every block's discs and tiles, and
// what each of `shards` shards would render and write.
struct JobPlan {
  struct Block {
    int bx = 0, by = 0;
    long long nDiscs = 0;       // discs that reach the block
    long long nTiles = 0;       // tiles of the plan it holds
    long long nTilesReached = 0;  // of those, tiles some disc reaches: the ones that may be written
    int nShard = 0;
  };
  struct Shard {
    int k = 0;
    std::vector<int> blocks;  // indices into `blocks`
    long long nDiscs = 0, nTiles = 0, nTilesReached = 0, nBytesAtMost = 0;
  };
  RunReport report;  // settings, plan and inputs, or the error
  std::vector<Block> blocks;
  std::vector<Shard> shards;
  long long nTileBytes = 0;  // one tile file
};
JobPlan PlanJob(const TileJob& job, int shards, RunObserver& observer);

// What a merge found and did.
struct MergeReport {
  Error error;                     // the folder, or no shard manifest at all
  int nShards = 0;                 // N of the shard manifests
  std::vector<int> missing;        // shards with no manifest
  std::vector<std::string> problems;  // shards failed, on other inputs, blocks not covered once
  RunReport run;                   // the run as merged (when nothing is wrong)
  bool bMerged = false;            // the run manifest written and stale tiles removed
};

// Checks that the folder's shard manifests are all N shards of one run
// (the same inputs, settings and tool), each completed with every tile
// written, together covering every block once; then writes the run manifest
// a whole run would have written, removes the numbered tiles no shard wrote,
// and removes the shard manifests. Touches nothing when anything is wrong.
MergeReport MergeShards(const std::string& folder, const std::string& tool = "halvex-tiles");

}  // namespace halvex
