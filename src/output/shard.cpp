#include "output/shard.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "output/blockrender.h"
#include "output/manifest.h"
#include "output/outputpaths.h"
#include "output/tilesink.h"
#include "platform/fileio.h"
#include "platform/textformat.h"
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

// The shard manifests of the folder, as (K, N).
Error ShardManifestsIn(const Folder& folder, std::vector<std::pair<int, int>>& found) {
  return folder.ForEachName([&](const char* name) {
    int k = 0, n = 0;
    if (ParseShardManifestName(name, k, n)) found.emplace_back(k, n);
  });
}

}  // namespace

long long RemoveShardManifests(const Folder& folder) {
  std::vector<std::pair<int, int>> found;
  if (ShardManifestsIn(folder, found)) return 0;
  long long removed = 0;
  for (const auto& [k, n] : found) removed += folder.Remove(ShardManifestName(k, n));
  return removed;
}

namespace {

// How the list was read, where it matters for the discs: its format, the
// layers taken, shapes skipped, the unit of numbers without one.
std::string ReadAs(const InputFile& list) {
  std::string text;
  if (list.sFormat != "text") text += " read as " + list.sFormat;
  if (!list.sLayers.empty()) text += ", layers " + list.sLayers;
  if (list.bSkipNonCircles) text += ", shapes that are not discs skipped";
  if (list.dUnitUm > 0) text += Format(", %g um a unit", list.dUnitUm);
  return text;
}

}  // namespace

std::string ShardLockName(const RunReport& run, int n) {
  Sha256Stream identity;
  identity.Update(run.circleList.sha256.data(), run.circleList.sha256.size());
  const std::string read = ReadAs(run.circleList);
  identity.Update(read.data(), read.size());
  identity.Update(run.settingsFile.sha256.data(), run.settingsFile.sha256.size());
  const std::string rest = std::to_string(n) + (run.walk == WalkKind::Reference ? " reference" : " fast") + " " +
                           TileFormatName(run.format) + " " + Format("%.17g", run.dLayoutUnitUm) + " " +
                           PixelRuleName(run.settings.pixelRule);
  identity.Update(rest.data(), rest.size());
  Sha256Digest digest{};
  if (!identity.Finish(digest)) return {};
  return ".halvex-shards-" + HexOf(digest).substr(0, 16) + ".lock";
}

namespace {

bool IsShardLockName(const char* name) {
  const std::string_view n(name);
  return n.size() == 15 + 16 + 5 && n.starts_with(".halvex-shards-") && n.ends_with(".lock");
}

// Whether some process holds the lock file `name` of the folder (a shard of
// the run it names is running).
bool LockFileHeld(const Folder& folder, const char* name) {
  const int fd = ::openat(folder.Fd(), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Another run's shard lock that a running shard holds, or "".
std::string HeldLockOtherThan(const Folder& folder, const std::string& mine) {
  std::vector<std::string> locks;
  (void)folder.ForEachName([&](const char* name) {
    if (IsShardLockName(name) && name != mine) locks.emplace_back(name);
  });
  for (const std::string& name : locks) {
    if (LockFileHeld(folder, name.c_str())) return name;
  }
  return {};
}

}  // namespace

Error ShardLock::Take(const Folder& folder, const RunReport& run, int n) {
  Release();
  const std::string name = ShardLockName(run, n);
  Error busy = SystemError(ErrorCode::FolderBusy, folder.Path(), 0);
  busy.sText = "the shards of another run";
  // Shards of another run hold the folder: refused before anything is
  // written. Two runs' shards that start together may both see none; each
  // looks again once it holds its own, and then at least one of them goes.
  if (!HeldLockOtherThan(folder, name).empty()) return busy;
  const int fd = ::openat(folder.Fd(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SystemError(ErrorCode::FolderFailed, folder.PathOf(name), errno);
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return SystemError(ErrorCode::FolderFailed, folder.PathOf(name), error);
  }
  fd_ = fd;
  if (!HeldLockOtherThan(folder, name).empty()) {
    Release();
    return busy;
  }
  return {};
}

void ShardLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

long long RemoveShardLocks(const Folder& folder) {
  std::vector<std::string> locks;
  (void)folder.ForEachName([&](const char* name) {
    if (IsShardLockName(name)) locks.emplace_back(name);
  });
  long long removed = 0;
  for (const std::string& name : locks) removed += folder.Remove(name);
  return removed;
}

std::vector<int> ShardsOfBlocks(const PreparedRun& prepared, const TilePlan& plan, int n,
                                std::vector<long long>* weights) {
  std::vector<long long> weight;
  weight.reserve(static_cast<std::size_t>(BlockCount(plan)));
  for (int b = 0; b < BlockCount(plan); ++b) {
    const BlockPosition at = BlockAtSlot(plan, b);
    weight.push_back(prepared.DiscsOf(at.bx, at.by) +
                     kTileWeightInDiscs * TilesOfBlock(plan, at.bx, at.by).Count());
  }
  std::vector<int> shardOf = AssignShards(weight, n);
  if (weights) *weights = std::move(weight);
  return shardOf;
}

ShardBlocks BlocksOfShard(const PreparedRun& prepared, const TilePlan& plan, int k, int n) {
  std::vector<long long> weights;
  const std::vector<int> shardOf = ShardsOfBlocks(prepared, plan, n, &weights);
  ShardBlocks mine;
  for (std::size_t b = 0; b < shardOf.size(); ++b) {
    if (shardOf[b] != k) continue;
    mine.slots.push_back(static_cast<int>(b));
    mine.nWeight += weights[b];
  }
  return mine;
}

JobPlan PlanJob(const TileJob& job, int shards, RunObserver& observer) {
  JobPlan out;
  RunReport report;
  // The plan keeps the record of the run it prepared.
  auto done = [&] {
    out.run = std::move(report);
    return out;
  };
  auto failed = [&](Error e) {
    report.outcome = RunReport::Outcome::Failed;
    report.error = std::move(e);
    return done();
  };
  PreparedRun prepared;
  TileJob whole = job;
  whole.nShard = whole.nShards = 0;
  if (shards < 1) {
    return failed(Error::ShardInvalid(1, shards));
  }
  whole.walk = WalkKind::Fast;
  whole.bFidelity = false;
  try {
    if (!PrepareRun(whole, observer, nullptr, report, prepared, true)) return done();
  } catch (...) {
    return failed(ErrorOfCurrentException());
  }
  const TilePlan& plan = report.plan;
  if (shards > BlockCount(plan)) return failed(Error::TooManyShards(shards, BlockCount(plan)));
  const std::vector<int> shardOf = ShardsOfBlocks(prepared, plan, shards);
  // A BMP tile has its size; a compressed one at most its format's bound.
  out.nTileBytes = static_cast<long long>(TileSinkOf(job.format).FileBytes(plan));
  // The tiles some disc reaches: a store counted them when it was made, and
  // the pass over a list file counts them the same way; a list read whole
  // (from a pipe) gives them from its discs placed on each block as the walk
  // places them (nothing painted). These are the tiles that may be written.
  std::unique_ptr<BlockRenderer> renderer;
  if (!prepared.store && !prepared.counts) {
    renderer = std::make_unique<BlockRenderer>(*prepared.list, *prepared.index, report.settings, plan);
    if (Error e = renderer->Init()) return failed(std::move(e));
  }
  out.shards.resize(static_cast<std::size_t>(shards));
  for (int k = 1; k <= shards; ++k) out.shards[static_cast<std::size_t>(k) - 1].k = k;
  for (int b = 0; b < BlockCount(plan); ++b) {
    const auto [bx, by] = BlockAtSlot(plan, b);
    JobPlan::Block block;
    block.bx = bx;
    block.by = by;
    block.nDiscs = prepared.DiscsOf(bx, by);
    block.nTiles = TilesOfBlock(plan, bx, by).Count();
    block.nShard = shardOf[static_cast<std::size_t>(b)];
    if (prepared.store) {
      block.nTilesReached = prepared.store->TilesReached(bx, by);
    } else if (prepared.counts) {
      block.nTilesReached = static_cast<long long>(prepared.counts->reached[static_cast<std::size_t>(b)]);
    } else {
      if (Error e = renderer->PaintBlock(bx, by)) return failed(std::move(e));
      WalkTilesOfBlock(plan, bx, by, [&](const TileCut&, int tx, int ty) {
        if (renderer->DiscsReaching(tx, ty) > 0) ++block.nTilesReached;
        return true;
      });
    }
    JobPlan::Shard& shard = out.shards[static_cast<std::size_t>(block.nShard) - 1];
    shard.blocks.push_back(b);
    shard.nDiscs += block.nDiscs;
    shard.nTiles += block.nTiles;
    shard.nTilesReached += block.nTilesReached;
    shard.nBytesAtMost += block.nTilesReached * out.nTileBytes;
    out.blocks.push_back(block);
  }
  report.outcome = RunReport::Outcome::Completed;
  return done();
}

namespace {

// Adds shard k to `missing`, up to a few (the count goes on).
void NoteMissing(MergeReport& out, int k) {
  ++out.nMissing;
  if (out.missing.size() < MergeReport::kMissingNamed) out.missing.push_back(k);
}

// Whether the shards' manifests describe one run: the plan, settings,
// inputs, tool and walk of the first, before anything else is compared.
void CheckOneRun(const std::vector<Manifest>& shards, MergeReport& out) {
  const Manifest& first = shards.front();
  const auto toolOf = [](const Manifest& m) {
    return m.sTool + " " + m.sToolVersion + " (" + m.sWalk + " walk, " + TileFormatName(m.format) + " tiles, " +
           Format("%g", m.dLayoutUnitUm) + " um a layout unit)";
  };
  for (const Manifest& m : shards) {
    if (m.settings != first.settings || m.settingsFile.sha256 != first.settingsFile.sha256 ||
        m.settingsFile.nBytes != first.settingsFile.nBytes) {
      out.problems.push_back(Error::ShardOtherSettings(m.nShard, first.nShard));
    }
    if (m.circleList.sha256 != first.circleList.sha256 || m.circleList.nBytes != first.circleList.nBytes ||
        ReadAs(m.circleList) != ReadAs(first.circleList)) {
      out.problems.push_back(Error::ShardOtherList(m.nShard, first.nShard,
                                                   HexOf(m.circleList.sha256) + ReadAs(m.circleList),
                                                   HexOf(first.circleList.sha256) + ReadAs(first.circleList)));
    }
    if (m.sTool != first.sTool || m.sToolVersion != first.sToolVersion || m.sWalk != first.sWalk ||
        m.format != first.format || m.dLayoutUnitUm != first.dLayoutUnitUm) {
      out.problems.push_back(Error::ShardOtherTool(m.nShard, first.nShard, toolOf(m), toolOf(first)));
    }
  }
}

// Every tile a shard says it wrote, against the file now in the folder: its
// size and SHA-256. Read no further than the size a tile of the plan can
// have in its format (a BMP's is fixed; a compressed one's is bounded).
void CheckTileFiles(const Folder& folder, const Manifest& m, std::vector<std::uint8_t>& file, MergeReport& out) {
  const TileSink& sink = TileSinkOf(m.format);
  const std::size_t size = sink.FileBytes(m.plan);
  const bool fixed = m.format == TileFormat::Bmp;
  for (const ManifestTile& t : m.tiles) {
    if (t.status != TileRecord::Status::Written) continue;
    Sha256Digest digest{};
    if (fixed ? static_cast<unsigned long long>(t.nBytes) != size
              : t.nBytes < 1 || static_cast<unsigned long long>(t.nBytes) > size) {
      out.problems.push_back(
          Error::ShardTileWrongSize(m.nShard, t.nNumber, t.nBytes, static_cast<long long>(size), !fixed));
    } else if (Error e = sink.Load(folder, m.plan, t.nNumber, ErrorCode::TileWriteFailed, file)) {
      out.problems.push_back(Error::ShardTileUnreadable(m.nShard, t.nNumber, std::move(e)));
    } else if (file.size() != static_cast<std::size_t>(t.nBytes) || !Sha256(file.data(), file.size(), digest) ||
               digest != t.sha256) {
      out.problems.push_back(Error::ShardTileChanged(m.nShard, t.nNumber));
    }
    if (out.problems.size() >= MergeReport::kProblemsNamed) return;
  }
}

}  // namespace

MergeReport MergeShards(const std::string& path, const std::string& tool, std::size_t memoryCap,
                        const std::string& stageCsv, const StageOptions& stage) {
  MergeReport out;
  if (Error e = CheckOutputPaths({}, {{"--stage", stageCsv}}, path, "FOLDER")) {
    out.error = std::move(e);
    return out;
  }
  // Alone in the folder: no shard may be writing while the merge judges it.
  Folder folder;
  if (Error e = folder.Open(path, Folder::Lock::Exclusive)) {
    out.error = std::move(e);
    return out;
  }
  std::vector<std::pair<int, int>> found;
  if (Error e = ShardManifestsIn(folder, found)) {
    out.error = std::move(e);
    return out;
  }
  std::map<int, std::set<int>> byCount;  // N -> the K present
  for (const auto& [k, n] : found) byCount[n].insert(k);
  if (byCount.empty()) {
    out.error.code = ErrorCode::NoShardManifests;
    out.error.sPath = path;
    return out;
  }
  if (byCount.size() > 1) {
    out.error.code = ErrorCode::ShardsMixed;
    out.error.sPath = path;
    for (const auto& [n, ks] : byCount) out.error.sText += (out.error.sText.empty() ? "" : ", ") + std::to_string(n);
    return out;
  }
  const int n = byCount.begin()->first;
  out.nShards = n;
  const std::set<int>& present = byCount.begin()->second;

  std::vector<Manifest> shards;
  std::size_t manifestBytes = memoryCap;
  for (const int k : present) {
    Manifest m;
    if (Error e = ReadManifest(folder, ShardManifestName(k, n), m, manifestBytes)) {
      out.problems.push_back(Error::ShardManifestBad(k, std::move(e)));
      continue;
    }
    if (m.nShards != n || m.nShard != k) {
      out.problems.push_back(Error::ShardManifestNamesOther(k, m.nShard, m.nShards));
      continue;
    }
    // What the merge keeps of the manifests counts against the bound.
    const std::size_t kept = m.tiles.size() * sizeof(ManifestTile) + 4096;
    manifestBytes -= std::min(manifestBytes, kept);
    if (manifestBytes == 0) {
      out.error = Error::MemoryBoundIndex(static_cast<long long>(memoryCap) + 1, static_cast<long long>(memoryCap),
                                          Error::Needs::TileRecords, 0);
      return out;
    }
    shards.push_back(std::move(m));
  }
  if (shards.empty()) return out;
  // One run first: nothing else of the shards is compared (nor indexed by
  // their plans) unless they are shards of one plan.
  CheckOneRun(shards, out);
  if (!out.problems.empty()) return out;
  const Manifest& first = shards.front();
  const TilePlan& plan = first.plan;
  const long long blocks = BlockCount(plan);
  if (n > blocks) {
    out.problems.push_back(Error::ShardsOverBlocks(n, blocks));
    return out;
  }
  for (int k = 1; k <= n; ++k) {
    if (!present.count(k)) NoteMissing(out, k);
  }
  for (const Manifest& m : shards) {
    const long long failed = std::count_if(m.tiles.begin(), m.tiles.end(), [](const ManifestTile& t) {
      return t.status == TileRecord::Status::Failed;
    });
    const long long notWalked = std::count_if(m.tiles.begin(), m.tiles.end(), [](const ManifestTile& t) {
      return t.status == TileRecord::Status::NotWalked;
    });
    if (m.sOutcome != "completed" || failed > 0 || notWalked > 0) {
      out.problems.push_back(Error::ShardIncomplete(m.nShard, m.sOutcome, failed));
    }
  }
  // Every block once, when every shard is there.
  std::vector<int> owner(static_cast<std::size_t>(blocks), 0);
  for (const Manifest& m : shards) {
    for (const int b : m.shardBlocks) {
      int& o = owner[static_cast<std::size_t>(b)];
      if (o != 0) {
        const BlockPosition at = BlockAtSlot(plan, b);
        out.problems.push_back(Error::BlockClaimedTwice(m.nShard, o, at.bx, at.by));
      }
      o = m.nShard;
    }
  }
  if (out.nMissing == 0 && out.problems.empty()) {
    for (std::size_t b = 0; b < owner.size(); ++b) {
      if (owner[b] != 0) continue;
      const BlockPosition at = BlockAtSlot(plan, static_cast<int>(b));
      out.problems.push_back(Error::BlockInNoShard(at.bx, at.by));
    }
  }
  if (out.nMissing > 0 || !out.problems.empty()) return out;
  // The files, against what the shards recorded.
  std::vector<std::uint8_t> file;
  for (const Manifest& m : shards) {
    CheckTileFiles(folder, m, file, out);
    if (!out.problems.empty()) return out;
  }

  // The run as a whole run would have reported it.
  RunReport& r = out.run;
  r.outcome = RunReport::Outcome::Completed;
  r.sFolder = path;
  r.bSettingsLoaded = true;
  r.settings = first.settings;
  r.plan = plan;
  r.circleList = first.circleList;
  r.settingsFile = first.settingsFile;
  r.settingsText = first.settingsText;
  r.walk = first.sWalk == "reference" ? WalkKind::Reference : WalkKind::Fast;
  r.format = first.format;
  r.dLayoutUnitUm = first.dLayoutUnitUm;
  r.nDiscs = first.nDiscs;
  r.skipped = first.skipped;
  r.sStarted = first.sStarted;
  r.nTilesTotal = TileCount(plan);
  r.tiles.assign(static_cast<std::size_t>(r.nTilesTotal), TileRecord{});
  for (const Manifest& m : shards) {
    r.sStarted = std::min(r.sStarted, m.sStarted);
    r.nJobs = std::max(r.nJobs, m.nThreads);
    r.nReplaced += m.nReplaced;
    for (const ManifestTile& t : m.tiles) {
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
  // The stale tiles, those no shard wrote, are known before anything goes:
  // the manifest that says they were removed is written first, whole and
  // synced, under its temporary name; they are set aside, and removed for
  // good only once the manifest is in place. A merge that fails on the way
  // puts them back: it touches nothing.
  std::vector<long long> present2;
  const char* extension = TileSinkOf(r.format).Extension();
  if (Error e = folder.ListNumberedTiles(present2, extension)) {
    out.error = std::move(e);
    return out;
  }
  std::vector<long long> stale;
  for (const long long t : present2) {
    if (!r.Wrote(t)) stale.push_back(t);
  }
  r.nStaleRemoved = static_cast<long long>(stale.size());
  r.sFinished = UtcNow();
  folder.RemoveDeadTemporaries();
  // The shards' tiles on the disk for good before the manifest names them
  // (each shard synced its own; shards on other machines wrote through
  // theirs).
  if (Error e = folder.Sync()) {
    r.reportErrors.push_back(std::move(e));
    return out;
  }
  ReplacingFile manifest;
  const std::string manifestTool = first.sTool.empty() ? tool : first.sTool;
  if (Error e = StartManifest(manifest, r, manifestTool, folder, kManifestName)) {
    r.reportErrors.push_back(std::move(e));
    return out;
  }
  if (Error e = manifest.Seal()) {
    r.reportErrors.push_back(std::move(e));
    return out;
  }
  // The stage job file asked for is written with the manifest; one in the
  // folder without it is an earlier whole run's, which does not describe
  // the merged tiles, and goes.
  std::vector<Folder::AsideTile> aside;
  const bool staged = !stageCsv.empty();
  if (staged) {
    if (Error e = WriteStageFiles(r, stage, stageCsv, folder)) {
      r.reportErrors.push_back(std::move(e));
      return out;
    }
  }
  auto withdraw = [&] {
    folder.PutBack(aside);
    if (staged) {
      folder.Remove(kStageJsonName);
      struct stat st {};
      if (::lstat(stageCsv.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(stageCsv.c_str());
    }
  };
  const std::set<long long> staleSet(stale.begin(), stale.end());
  Error settingAside = folder.SetAsideNumberedTiles([&](long long t) { return !staleSet.count(t); }, aside, extension);
  if (!settingAside && !staged) settingAside = folder.SetAside(kStageJsonName, aside);
  if (settingAside) {
    // Not every stale tile can go: the manifest would say otherwise. The
    // shard manifests stay, so the merge can be run again.
    withdraw();
    r.reportErrors.push_back(std::move(settingAside));
    return out;
  }
  if (Error e = manifest.Commit()) {
    withdraw();
    r.reportErrors.push_back(std::move(e));
    return out;
  }
  folder.DropAside(aside, out.removed);
  // The stage job file set aside is no tile.
  out.removed.erase(std::remove(out.removed.begin(), out.removed.end(), 0LL), out.removed.end());
  out.bMerged = true;
  // The run manifest holds all they said.
  RemoveShardManifests(folder);
  RemoveShardLocks(folder);
  if (Error e = folder.Sync()) r.reportErrors.push_back(std::move(e));
  return out;
}

}  // namespace halvex
