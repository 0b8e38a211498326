#include "output/shard.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <dirent.h>

#include "output/blockrender.h"
#include "output/manifest.h"
#include "platform/fileio.h"
#include "platform/workers.h"

namespace halvex {

std::vector<int> AssignShards(const std::vector<long long>& weights, int n) {
  std::vector<int> shardOf(weights.size(), 1);
  if (n <= 1) return shardOf;
  unsigned __int128 total = 0;
  for (const long long w : weights) total += static_cast<unsigned long long>(std::max(w, 0LL));
  if (total == 0) {
    // Nothing weighs anything: by count.
    for (std::size_t b = 0; b < weights.size(); ++b) {
      shardOf[b] = static_cast<int>(b * static_cast<std::size_t>(n) / weights.size()) + 1;
    }
    return shardOf;
  }
  // Integers only, so that every machine cuts the same way.
  unsigned __int128 before = 0;
  for (std::size_t b = 0; b < weights.size(); ++b) {
    const auto w = static_cast<unsigned long long>(std::max(weights[b], 0LL));
    const unsigned __int128 middle2 = 2 * before + w;  // twice the middle of the block's weight
    const auto k = static_cast<long long>(middle2 * static_cast<unsigned>(n) / (2 * total));
    shardOf[b] = static_cast<int>(std::min<long long>(k, n - 1)) + 1;
    before += w;
  }
  return shardOf;
}

std::string ShardManifestName(int k, int n) {
  return "halvex-shard-" + std::to_string(k) + "-of-" + std::to_string(n) + ".json";
}

bool ParseShardManifestName(const std::string& name, int& k, int& n) {
  int used = 0;
  if (std::sscanf(name.c_str(), "halvex-shard-%d-of-%d.json%n", &k, &n, &used) != 2) return false;
  return used == static_cast<int>(name.size()) && name == ShardManifestName(k, n) && k >= 1 && k <= n;
}

namespace {

// The shard manifests of the folder, as (K, N); false when it cannot be read.
bool ShardManifestsIn(const std::string& folder, std::vector<std::pair<int, int>>& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir)) {
    int k = 0, n = 0;
    if (ParseShardManifestName(entry->d_name, k, n)) found.emplace_back(k, n);
  }
  ::closedir(dir);
  return true;
}

std::string BlockName(const TilePlan& plan, int slot) {
  const BlockPosition at = BlockAtSlot(plan, slot);
  return "block (" + std::to_string(at.bx) + ", " + std::to_string(at.by) + ")";
}

}  // namespace

long long RemoveShardManifests(const std::string& folder) {
  std::vector<std::pair<int, int>> found;
  ShardManifestsIn(folder, found);
  long long removed = 0;
  for (const auto& [k, n] : found) removed += RemoveFileIfPresent(folder + "/" + ShardManifestName(k, n));
  return removed;
}

long long TilesOfBlock(const TilePlan& plan, int bx, int by) {
  const long long cols = std::min<long long>(plan.nBlockTilesX, plan.nTilesX - static_cast<long long>(bx - 1) * plan.nBlockTilesX);
  const long long rows = std::min<long long>(plan.nBlockTilesY, plan.nTilesY - static_cast<long long>(by - 1) * plan.nBlockTilesY);
  return std::max(cols, 0LL) * std::max(rows, 0LL);
}

std::vector<long long> BlockWeights(const BlockIndex& index, const TilePlan& plan) {
  std::vector<long long> weights;
  weights.reserve(static_cast<std::size_t>(plan.nBlocksX) * static_cast<std::size_t>(plan.nBlocksY));
  for (int bx = 1; bx <= plan.nBlocksX; ++bx) {
    for (int by = 1; by <= plan.nBlocksY; ++by) {
      weights.push_back(static_cast<long long>(index.Count(bx, by)) + kTileWeightInDiscs * TilesOfBlock(plan, bx, by));
    }
  }
  return weights;
}

JobPlan PlanJob(const TileJob& job, int shards, RunObserver& observer) {
  JobPlan out;
  RunReport& report = out.report;
  auto failed = [&](Error e) {
    report.outcome = RunReport::Outcome::Failed;
    report.error = std::move(e);
    return out;
  };
  PreparedRun prepared;
  TileJob whole = job;
  whole.nShard = whole.nShards = 0;
  if (shards < 1) {
    Error e;
    e.code = ErrorCode::ShardInvalid;
    e.n[0] = 1;
    e.n[1] = shards;
    return failed(std::move(e));
  }
  whole.walk = WalkKind::Fast;
  try {
    if (!PrepareRun(whole, observer, nullptr, report, prepared)) return out;
  } catch (...) {
    return failed(ErrorOfCurrentException());
  }
  const TilePlan& plan = report.plan;
  const BlockIndex& index = *prepared.index;
  const std::vector<long long> weights = BlockWeights(index, plan);
  const std::vector<int> shardOf = AssignShards(weights, shards);
  out.nTileBytes = static_cast<long long>(TileFileBytes(plan));
  // The tiles some disc reaches, from the discs placed on each block as the
  // walk places them (nothing painted): the tiles that may be written.
  BlockRenderer renderer(*prepared.list, index, report.settings, plan);
  if (Error e = renderer.Init()) return failed(std::move(e));
  out.shards.resize(static_cast<std::size_t>(shards));
  for (int k = 1; k <= shards; ++k) out.shards[static_cast<std::size_t>(k) - 1].k = k;
  for (int bx = 1; bx <= plan.nBlocksX; ++bx) {
    for (int by = 1; by <= plan.nBlocksY; ++by) {
      JobPlan::Block block;
      block.bx = bx;
      block.by = by;
      block.nDiscs = static_cast<long long>(index.Count(bx, by));
      block.nTiles = TilesOfBlock(plan, bx, by);
      block.nShard = shardOf[out.blocks.size()];
      if (Error e = renderer.PaintBlock(bx, by)) return failed(std::move(e));
      for (int ty = 1; ty <= plan.nBlockTilesY; ++ty) {
        for (int tx = 1; tx <= plan.nBlockTilesX; ++tx) {
          if (!TileOf(plan, bx, by, tx, ty).bSkipped && renderer.DiscsReaching(tx, ty) > 0) ++block.nTilesReached;
        }
      }
      JobPlan::Shard& shard = out.shards[static_cast<std::size_t>(block.nShard) - 1];
      shard.blocks.push_back(static_cast<int>(out.blocks.size()));
      shard.nDiscs += block.nDiscs;
      shard.nTiles += block.nTiles;
      shard.nTilesReached += block.nTilesReached;
      shard.nBytesAtMost += block.nTilesReached * out.nTileBytes;
      out.blocks.push_back(block);
    }
  }
  report.outcome = RunReport::Outcome::Completed;
  return out;
}

MergeReport MergeShards(const std::string& folder, const std::string& tool) {
  MergeReport out;
  // Alone in the folder: no shard may be writing while the merge judges it.
  FolderLock lock;
  if (Error e = lock.Take(folder)) {
    out.error = std::move(e);
    return out;
  }
  std::vector<std::pair<int, int>> found;
  if (!ShardManifestsIn(folder, found)) {
    out.error = SystemError(ErrorCode::FolderUnreadable, folder, errno);
    return out;
  }
  std::map<int, std::set<int>> byCount;  // N -> the K present
  for (const auto& [k, n] : found) byCount[n].insert(k);
  if (byCount.empty()) {
    out.error.code = ErrorCode::NoShardManifests;
    out.error.sPath = folder;
    return out;
  }
  if (byCount.size() > 1) {
    out.error.code = ErrorCode::ShardsMixed;
    out.error.sPath = folder;
    for (const auto& [n, ks] : byCount) out.error.sText += (out.error.sText.empty() ? "" : ", ") + std::to_string(n);
    return out;
  }
  const int n = byCount.begin()->first;
  out.nShards = n;
  const std::set<int>& present = byCount.begin()->second;
  for (int k = 1; k <= n; ++k) {
    if (!present.count(k)) out.missing.push_back(k);
  }

  std::vector<Manifest> shards;
  for (const int k : present) {
    Manifest m;
    if (Error e = ReadManifestFile(folder + "/" + ShardManifestName(k, n), m)) {
      out.problems.push_back("shard " + std::to_string(k) + ": " + ErrorText(e, Language::English));
      continue;
    }
    if (m.nShards != n || m.nShard != k) {
      out.problems.push_back("shard " + std::to_string(k) + ": its manifest names shard " + std::to_string(m.nShard) +
                             " of " + std::to_string(m.nShards));
      continue;
    }
    shards.push_back(std::move(m));
  }
  if (shards.empty()) return out;

  // One run: the same inputs, byte for byte, the same settings and plan, the
  // same tool and walk.
  const Manifest& first = shards.front();
  for (const Manifest& m : shards) {
    const std::string who = "shard " + std::to_string(m.nShard);
    if (m.circleList.sha256 != first.circleList.sha256 || m.circleList.nBytes != first.circleList.nBytes) {
      out.problems.push_back(who + " was run on another circle list than shard " + std::to_string(first.nShard) +
                             " (SHA-256 " + HexOf(m.circleList.sha256) + ", not " + HexOf(first.circleList.sha256) +
                             ")");
    }
    if (m.settingsFile.sha256 != first.settingsFile.sha256 || m.settings != first.settings) {
      out.problems.push_back(who + " was run with other settings than shard " + std::to_string(first.nShard));
    }
    if (m.sTool != first.sTool || m.sToolVersion != first.sToolVersion || m.sWalk != first.sWalk) {
      out.problems.push_back(who + " was run by " + m.sTool + " " + m.sToolVersion + " (" + m.sWalk + " walk), shard " +
                             std::to_string(first.nShard) + " by " + first.sTool + " " + first.sToolVersion + " (" +
                             first.sWalk + " walk)");
    }
    const long long failed = std::count_if(m.tiles.begin(), m.tiles.end(), [](const ManifestTile& t) {
      return t.status == TileRecord::Status::Failed;
    });
    if (m.sOutcome != "completed" || failed > 0) {
      out.problems.push_back(who + " did not complete (" + m.sOutcome +
                             (failed > 0 ? ", " + std::to_string(failed) + " tiles not written" : std::string()) +
                             "): run it again");
    }
  }
  // Every block once, when every shard is there.
  const TilePlan& plan = first.plan;
  const std::size_t blocks = static_cast<std::size_t>(plan.nBlocksX) * static_cast<std::size_t>(plan.nBlocksY);
  std::vector<int> owner(blocks, 0);
  for (const Manifest& m : shards) {
    for (const int b : m.shardBlocks) {
      int& o = owner[static_cast<std::size_t>(b)];
      if (o != 0) {
        out.problems.push_back(BlockName(plan, b) + " is claimed by shards " + std::to_string(o) + " and " +
                               std::to_string(m.nShard));
      }
      o = m.nShard;
    }
  }
  if (out.missing.empty() && out.problems.empty()) {
    for (std::size_t b = 0; b < blocks; ++b) {
      if (owner[b] == 0) out.problems.push_back(BlockName(plan, static_cast<int>(b)) + " is in no shard");
    }
  }
  if (!out.missing.empty() || !out.problems.empty()) return out;

  // The run as a whole run would have reported it.
  RunReport& r = out.run;
  r.outcome = RunReport::Outcome::Completed;
  r.sFolder = folder;
  r.bSettingsLoaded = true;
  r.settings = first.settings;
  r.plan = plan;
  r.circleList = first.circleList;
  r.settingsFile = first.settingsFile;
  r.settingsText = first.settingsText;
  r.walk = first.sWalk == "reference" ? WalkKind::Reference : WalkKind::Fast;
  r.nDiscs = first.nDiscs;
  r.skipped = first.skipped;
  r.sStarted = first.sStarted;
  r.tiles.assign(first.tiles.size(), TileRecord{});
  r.nTilesTotal = static_cast<long long>(first.tiles.size());
  for (const Manifest& m : shards) {
    r.sStarted = std::min(r.sStarted, m.sStarted);
    r.nJobs = std::max(r.nJobs, m.nThreads);
    r.nReplaced += m.nReplaced;
    for (const ManifestTile& t : m.tiles) {
      const BlockPosition at = BlockOfTile(plan, t.nCol, t.nRow);
      if (owner[static_cast<std::size_t>(BlockSlot(plan, at.bx, at.by))] != m.nShard) continue;
      TileRecord& record = r.tiles[static_cast<std::size_t>(t.nNumber) - 1];
      record.status = t.status;
      record.nDiscs = t.nDiscs;
      record.nWhite = t.nWhite;
      record.nBytes = t.nBytes;
      record.sha256 = t.sha256;
      ++r.nTilesWalked;
      r.nTilesWritten += t.status == TileRecord::Status::Written;
      r.nTilesBlank += t.status == TileRecord::Status::Blank;
    }
  }
  RemoveDeadTemporaries(folder);
  SettleNumberedTiles(folder, true, {}, r);
  r.sFinished = UtcNow();
  if (Error e = WriteManifestAs(r, first.sTool.empty() ? tool : first.sTool, folder + "/" + kManifestName)) {
    r.reportErrors.push_back(std::move(e));
    return out;
  }
  out.bMerged = true;
  // The run manifest holds all they said.
  RemoveShardManifests(folder);
  return out;
}

}  // namespace halvex
