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
// A shard may get no block when a block outweighs the rest.
std::vector<int> AssignShards(const std::vector<long long>& weights, int n);

// The shard of each block of the plan (as AssignShards), each block
// weighing its discs and kTileWeightInDiscs a tile; the weights by slot into
// `weights` when given.
std::vector<int> ShardsOfBlocks(const PreparedRun& prepared, const TilePlan& plan, int n,
                                std::vector<long long>* weights = nullptr);
// The blocks of shard k of n by slot, in walk order, and their weight.
struct ShardBlocks {
  std::vector<int> slots;
  long long nWeight = 0;
};
ShardBlocks BlocksOfShard(const PreparedRun& prepared, const TilePlan& plan, int k, int n);

// "halvex-shard-K-of-N.json": the manifest of shard k of n in the folder.
std::string ShardManifestName(int k, int n);
// Whether `name` is such a name; its k and n.
bool ParseShardManifestName(const std::string& name, int& k, int& n);

// Removes the folder's shard manifests; how many went.
long long RemoveShardManifests(const Folder& folder);

// The shards of one run share the folder's lock, and no other run's shards
// may share it with them: each also holds, shared, a lock file of the run's
// identity (its inputs' digests, N and the walk).
std::string ShardLockName(const RunReport& run, int n);
class ShardLock {
 public:
  ShardLock() = default;
  ~ShardLock() { Release(); }
  ShardLock(const ShardLock&) = delete;
  ShardLock& operator=(const ShardLock&) = delete;
  // Takes the run's lock file in the folder, which the caller holds shared.
  // FolderBusy (sText naming the shards of another run) while a shard of
  // another run holds its own.
  [[nodiscard]] Error Take(const Folder& folder, const RunReport& run, int n);
  void Release();

 private:
  int fd_ = -1;
};
// Removes the lock files of shards: only for a holder of the folder alone
// (then no shard runs). How many went.
long long RemoveShardLocks(const Folder& folder);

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
  RunRecord run;  // settings, plan and inputs, or the error
  std::vector<Block> blocks;
  std::vector<Shard> shards;
  long long nTileBytes = 0;  // one tile file
};
JobPlan PlanJob(const TileJob& job, int shards, RunObserver& observer);

// What a merge found and did.
struct MergeReport {
  static constexpr std::size_t kMissingNamed = 20;    // missing shards named at most
  static constexpr std::size_t kProblemsNamed = 100;  // tiles that do not hold named at most
  Error error;                     // the folder, or no shard manifest at all
  int nShards = 0;                 // N of the shard manifests
  long long nMissing = 0;          // shards with no manifest
  std::vector<int> missing;        // the first kMissingNamed of them
  std::vector<Error> problems;     // shards failed, on other inputs, blocks not covered once, tiles changed
  RunReport run;                   // the run as merged (when nothing is wrong)
  std::vector<long long> removed;  // the stale tiles removed
  bool bMerged = false;            // the run manifest written and stale tiles removed
};

// Checks that the folder's shard manifests are all N shards of one run
// (the same plan, settings, inputs, tool and walk), each completed with
// every tile written, together covering every block once, and that every
// tile they recorded is in the folder as they wrote it (size and SHA-256);
// then writes the run manifest a whole run would have written (under a
// temporary name first), removes the numbered tiles no shard wrote, puts
// the manifest in place and removes the shard manifests. Touches nothing
// when anything is wrong. What it keeps of the manifests, and a tile read,
// stay within `memoryCap` bytes. With `stageCsv`, once merged, the stage
// job file of the whole run, as a run with it writes it.
MergeReport MergeShards(const std::string& folder, const std::string& tool = "halvex-tiles",
                        std::size_t memoryCap = kDefaultMemoryCap, const std::string& stageCsv = {},
                        const StageOptions& stage = {});

}  // namespace halvex
