#include "output/engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <ctime>
#include <cmath>
#include <cstring>

#include "output/bitmapwriter.h"
#include "output/blockpainter.h"
#include "output/blockrender.h"
#include "output/discstore.h"
#include "output/manifest.h"
#include "output/outputpaths.h"
#include "output/overview.h"
#include "output/shard.h"
#include "output/tilesink.h"
#include "platform/fileio.h"
#include "platform/folder.h"
#include "platform/monopack.h"
#include "platform/textfile.h"
#include "platform/workers.h"

namespace halvex {

RunPosition RunPositionOf(const TilePlan& plan, const TileRowPosition& at) {
  return {plan.nTilesX, plan.nTilesY, at.bx, plan.nBlocksX, at.by, plan.nBlocksY, at.ty, plan.nBlockTilesY};
}

Error MakeTileJob(const std::string& circleListPath, const std::string& settingsPath, const std::string& outputPath,
                  TileJob& job) {
  job = TileJob{};
  if (Error e = OutputFolderOf(outputPath, job.sFolder)) return e;
  job.sCircleListPath = circleListPath;
  job.sSettingsPath = settingsPath;
  return {};
}

Error OutputFolderOf(const std::string& outputPath, std::string& folder) {
  folder.clear();
  if (outputPath.size() < 4) return Error::OutputPathTooShort(outputPath, 4);
  if (outputPath.size() > kMaxPathChars) {
    return Error::OutputPathTooLong(outputPath, static_cast<long long>(outputPath.size()),
                                    static_cast<long long>(kMaxPathChars));
  }
  // The folder is the path less its last four characters. Refused when that
  // names no folder of its own: nothing, the current or parent folder, a
  // path ending in a separator (the folder above would receive the tiles),
  // or a name cut inside a UTF-8 character.
  const std::string named = outputPath.substr(0, outputPath.size() - 4);
  const std::size_t slash = named.find_last_of('/');
  const std::string last = slash == std::string::npos ? named : named.substr(slash + 1);
  std::size_t lead = named.size();  // the start of the last UTF-8 sequence
  while (lead > 0 && (static_cast<unsigned char>(named[lead - 1]) & 0xC0) == 0x80 && named.size() - lead < 3) --lead;
  bool cut = false;
  if (lead > 0 && static_cast<unsigned char>(named[lead - 1]) >= 0xC0) {
    const unsigned char c = static_cast<unsigned char>(named[lead - 1]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    cut = named.size() - (lead - 1) < length;
  } else if (lead < named.size()) {
    cut = true;  // continuation bytes with no lead
  }
  if (last.empty() || last == "." || last == ".." || cut) {
    Error e;
    e.code = ErrorCode::OutputFolderUnsound;
    e.sPath = outputPath;
    e.sField = named;
    return e;
  }
  folder = named;
  return {};
}

// What a cell layout held, for the report; nothing for other sources, or
// when the layout cannot be read (its read says why).
void NoteLayout(const DiscSource& source, RunReport& report) {
  auto summary = std::make_shared<LayoutSummary>();
  std::string layers;
  bool cells = false;
  if (!source.HeldLayout(*summary, layers, cells) && cells) report.circleList.layout = std::move(summary);
}

InputOptions InputOf(const TileJob& job) {
  InputOptions options = job.input;
  options.dLayoutUnitUm = job.dLayoutUnitUm;
  // A layout's placed cells are held while its discs are read: at most
  // half the bound, the rest left for the discs or their store.
  options.nMaxKeptBytes = job.nMemoryCap / 2;
  return options;
}

std::string FileExtOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}

Error CheckJobPaths(const TileJob& job) {
  return CheckOutputPaths({{"CIRCLES", job.sCircleListPath}, {"SETTINGS", job.sSettingsPath}},
                          {{"--manifest-csv", job.sManifestCsv},
                           {"--overview", job.sOverviewPath},
                           {"--stage", job.sStageCsv},
                           {"--fidelity", job.sFidelityCsv}},
                          job.sFolder, "OUTPUT");
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

namespace {

// White pixels of a tile file: the set bits behind the header (the row
// padding is zero).
long long CountWhite(const std::vector<std::uint8_t>& file) {
  return CountBits(file.data() + kMonoBmpHeaderBytes, file.size() - kMonoBmpHeaderBytes);
}

// The run's account of its tiles while workers store them: each tile's
// record, the counters, the first failure, and the stop a failure or the
// observer calls for. One mutex guards it all.
class TileLedger {
 public:
  explicit TileLedger(RunReport& report) : report_(report) {}

  // Enters tile `number` as walked: blank, written, or failed with `error`.
  // False when the run must stop (a full disk: walking on would only fail
  // again for every tile).
  bool Enter(long long number, const TileRecord& record, Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.tiles[static_cast<std::size_t>(number) - 1] = record;
    ++report_.nTilesWalked;
    switch (record.status) {
      case TileRecord::Status::Blank: ++report_.nTilesBlank; return true;
      case TileRecord::Status::Written: ++report_.nTilesWritten; return true;
      default: break;
    }
    ++report_.nTilesFailed;
    if (!report_.firstTileError) report_.firstTileError = error;
    if (error.code != ErrorCode::DiskFull) return true;
    if (!report_.error) report_.error = std::move(error);
    stop_.request_stop();
    return false;
  }

  void Fail(Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!report_.error) report_.error = std::move(error);
    stop_.request_stop();
  }

  void RequestStop(const TileRowPosition& at) {
    std::lock_guard<std::mutex> lock(mutex_);
    bStopRequested_ = true;
    report_.stoppedAt = at;
    stop_.request_stop();
  }

  bool Stopping() const { return stop_.stop_requested(); }
  // The observer asked to stop (as opposed to a failure); read once the workers are done.
  bool StopRequested() const { return bStopRequested_; }
  long long Walked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_.nTilesWalked;
  }
  long long Total() const { return report_.nTilesTotal; }

 private:
  RunReport& report_;
  std::stop_source stop_;
  std::mutex mutex_;
  bool bStopRequested_ = false;
};

// The walk over the blocks of one run, on one thread or several. Workers take
// blocks in walk order (bx outer, by inner); within a block the tile rows go
// from the bottom up and the tiles of a row from the left. Before each tile
// row a worker asks its gate whether to go on: on one thread the gate asks
// the observer directly, on several it publishes the row to the thread that
// called RunTiles, which talks to the observer.
class TileWalk {
 public:
  // `blocks`: the slots ((bx - 1) * nBlocksY + by - 1) to walk, in order.
  TileWalk(const TilePlan& plan, const std::vector<int>& blocks, const Folder& folder, RunReport& report,
           OverviewImage* overview)
      : plan_(plan),
        blocks_(blocks),
        folder_(folder),
        sink_(TileSinkOf(report.format)),
        metresPerPixel_(report.settings.dPixelSize * report.dLayoutUnitUm * 1e-6),
        ledger_(report),
        overview_(overview) {}

  void Run(const std::vector<std::unique_ptr<BlockPainter>>& painters, RunObserver& observer) {
    if (painters.size() == 1) {
      RunAlone(*painters.front(), observer);
    } else {
      RunThreads(painters, observer);
    }
  }

  // The observer asked to stop (as opposed to a failure).
  bool StopRequested() const { return ledger_.StopRequested(); }

 private:
  using Gate = std::function<bool(const TileRowPosition&)>;
  using TileDone = std::function<void()>;

  void RunAlone(BlockPainter& painter, RunObserver& observer) {
    const Gate gate = [&](const TileRowPosition& at) {
      if (observer.ShouldStop()) {
        ledger_.RequestStop(at);
        return false;
      }
      observer.TileRowBegun(plan_, at);
      return true;
    };
    try {
      Work(painter, gate, [&] { observer.TilesDone(ledger_.Walked(), ledger_.Total()); });
    } catch (...) {
      ledger_.Fail(ErrorOfCurrentException());
    }
  }

  void RunThreads(const std::vector<std::unique_ptr<BlockPainter>>& painters, RunObserver& observer) {
    // The first tile row's question comes before any tile, as on one thread.
    if (observer.ShouldStop()) {
      const BlockPosition first = BlockAtSlot(plan_, blocks_.empty() ? 0 : blocks_.front());
      ledger_.RequestStop(TileRowPosition{first.bx, first.by, 1});
      return;
    }
    // A worker publishes each tile row it begins and wakes the calling
    // thread, which asks the observer and tells it the row and the count.
    long long reported = -1;
    const Error failed = RunWorkers(
        static_cast<int>(painters.size()),
        [&](int k, WorkerGroup& group) {
          const Gate gate = [this, &group](const TileRowPosition& at) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              latest_ = at;
              bRowBegun_ = true;
            }
            group.Wake();
            return !ledger_.Stopping() && !group.StopRequested();
          };
          Work(*painters[static_cast<std::size_t>(k)], gate, [] {});
        },
        [&](WorkerGroup&) {
          TileRowPosition at;
          bool begun;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            begun = std::exchange(bRowBegun_, false);
            at = latest_;
          }
          const long long done = ledger_.Walked();
          if (!ledger_.Stopping() && observer.ShouldStop()) ledger_.RequestStop(at);
          if (begun) observer.TileRowBegun(plan_, at);
          if (done != reported) observer.TilesDone(done, ledger_.Total());
          reported = done;
        },
        std::chrono::milliseconds(20));
    if (failed) ledger_.Fail(failed);
  }

  // One worker: blocks in walk order until none is left or the run stops.
  void Work(BlockPainter& painter, const Gate& beginRow, const TileDone& tileDone) {
    std::vector<std::uint8_t> file, encoded;
    const int blocks = static_cast<int>(blocks_.size());
    for (int k; !ledger_.Stopping() && (k = next_.fetch_add(1)) < blocks;) {
      // Named, not a structured binding: the lambda below captures them.
      const BlockPosition at = BlockAtSlot(plan_, blocks_[static_cast<std::size_t>(k)]);
      const int bx = at.bx, by = at.by;
      if (Error e = painter.PaintBlock(bx, by)) {
        ledger_.Fail(std::move(e));
        return;
      }
      const bool walked = WalkTilesOfBlock(
          plan_, bx, by, [&](int ty) { return beginRow(TileRowPosition{bx, by, ty}); },
          [&](const TileCut& cut, int tx, int ty) {
            if (!StoreTile(painter, file, encoded, cut, tx, ty)) return false;
            tileDone();
            return true;
          });
      if (!walked) return;
    }
  }

  // Cuts, packs, encodes and writes one tile and enters it; false when the
  // run must stop. The encoding, the digest of the file as written and the
  // white count are made here, by the thread that writes the tile, while
  // its bytes are in the cache; a tile whose digest cannot be made is not
  // written (it could not be told from a damaged one later).
  bool StoreTile(BlockPainter& painter, std::vector<std::uint8_t>& tile, std::vector<std::uint8_t>& encoded,
                 const TileCut& cut, int tx, int ty) {
    TileRecord record;
    record.nDiscs = painter.DiscsReaching(tx, ty);
    const bool white = painter.CutTile(tx, ty, tile);
    Error error;
    if (white) {
      record.nWhite = CountWhite(tile);
      std::string why;
      const std::vector<std::uint8_t>* file =
          sink_.Encode(tile, static_cast<int>(plan_.nTileEdge), metresPerPixel_, encoded, why);
      if (file && file->size() > sink_.FileBytes(plan_)) {
        // Never so by the format's arithmetic; a file that was would not be
        // read back.
        why = "larger than a tile's file can be";
        file = nullptr;
      }
      if (!file) {
        error = Error::TileEncodeFailed(folder_.PathOf(sink_.FileName(cut.number)), TileFormatName(sink_.Format()), why);
      } else if (!Sha256(file->data(), file->size(), record.sha256)) {
        error = SystemError(ErrorCode::DigestFailed, folder_.PathOf(sink_.FileName(cut.number)), 0);
      } else {
        error = sink_.Store(folder_, cut.number, *file);
      }
      if (!error) {
        record.nBytes = static_cast<long long>(file->size());
        if (overview_) overview_->AddTile(cut.col, cut.row, tile.data());
      }
    }
    record.status = !white ? TileRecord::Status::Blank : error ? TileRecord::Status::Failed : TileRecord::Status::Written;
    return ledger_.Enter(cut.number, record, std::move(error));
  }

  const TilePlan& plan_;
  const std::vector<int>& blocks_;
  const Folder& folder_;
  const TileSink& sink_;
  const double metresPerPixel_;  // the tiles' physical pixel size, for the formats that carry it
  TileLedger ledger_;
  OverviewImage* overview_;
  std::atomic<int> next_{0};
  std::mutex mutex_;  // guards the two below
  TileRowPosition latest_;  // the last tile row a worker began
  bool bRowBegun_ = false;
};

RunReport& Failed(RunReport& report, Error error) {
  report.outcome = RunReport::Outcome::Failed;
  report.error = std::move(error);
  return report;
}

Error MemoryBoundError(const TilePlan& plan, bool wholeBlock, std::size_t need, std::size_t cap) {
  const long long edge = plan.nTileEdge;
  return Error::MemoryBound(wholeBlock ? plan.nBlockWidth : edge, wholeBlock ? plan.nBlockHeight : edge,
                            static_cast<long long>(need),
                            static_cast<long long>(std::min<std::size_t>(cap, static_cast<std::size_t>(1) << 62)),
                            wholeBlock);
}

}  // namespace

namespace {

// Bytes the run keeps for each tile of the plan: its record, and the number
// of an earlier tile of the folder, listed and perhaps kept.
constexpr std::size_t kBytesPerTile = sizeof(TileRecord) + 2 * sizeof(long long);
// Bytes a run keeps whatever its size: the buffer the manifest and the
// table are written through, with room for their last line.
constexpr std::size_t kRunFixedBytes = std::size_t{8} << 20;
// Bytes a parsed disc costs while the run holds the list: its x, y and r,
// its range of blocks kept while the index is built, and its index entry
// (more for a disc that reaches several blocks: the index counts those
// before it stores them). What a renderer keeps per disc is charged for the
// largest block once the index is built.
constexpr std::size_t kBytesPerDiscInAll = kBytesPerDisc + 4 + 4;
// A list whose index does not fit goes into a temporary store only while
// its discs reach at most this many blocks each on average.
constexpr long long kMostBlocksPerDiscToStore = 16;

// A painter's surfaces and tile, and, for a tile format other than BMP, the
// encoded file and the encoder's own memory.
std::size_t WorkerBytes(const TilePlan& plan, WalkKind walk, TileFormat format) {
  const TileSink& sink = TileSinkOf(format);
  const std::size_t encoding = format == TileFormat::Bmp ? 0 : sink.FileBytes(plan) + sink.ScratchBytes(plan);
  return (walk == WalkKind::Reference ? ReferencePainter::BytesFor(plan) : BlockRenderer::BytesFor(plan)) + encoding;
}

Error Budget(std::size_t need, std::size_t cap, Error::Needs what, long long count) {
  return Error::MemoryBoundIndex(static_cast<long long>(std::min<std::size_t>(need, std::size_t{1} << 62)),
                                 static_cast<long long>(std::min<std::size_t>(cap, std::size_t{1} << 62)), what, count);
}

// The first line of the settings file that gave too few numbers (a missing
// line gives none), or no error.
Error ShortLine(const std::string& path, const SettingsText& text) {
  if (text.nLine1Items < 6) return Error::SettingsLineShort(path, 1, std::max(text.nLine1Items, 0), 6, text.sLine1);
  if (text.nLine2Items < 4) return Error::SettingsLineShort(path, 2, std::max(text.nLine2Items, 0), 4, text.sLine2);
  return {};
}

}  // namespace

std::size_t RunBytesBeforeDiscs(const TilePlan& plan, WalkKind walk, TileFormat format) {
  return WorkerBytes(plan, walk, format) + static_cast<std::size_t>(TileCount(plan)) * kBytesPerTile + kRunFixedBytes;
}

Error CheckSettings(const std::string& path, const OutputSettings& s, const TilePlan& plan, const SettingsText& text) {
  if (Error shortLine = ShortLine(path, text)) return shortLine;
  if (!text.sOutOfRangeField.empty()) {
    Error e;
    e.code = ErrorCode::SettingsValueOutOfRange;
    e.sPath = path;
    e.sField = text.sOutOfRangeField;
    e.sText = text.sOutOfRangeText;
    return e;
  }
  Error e = CheckTilePlan(s, plan);
  for (const auto& [field, value] : {std::pair{"fOffsetX", s.fOffsetX}, {"fOffsetY", s.fOffsetY}}) {
    if (!e && !std::isfinite(value)) e = Error::OffsetNotFinite(field, static_cast<double>(value));
  }
  return e;
}

namespace {

// The blocks the run walks, by slot in walk order: every block, or a
// shard's (with its tile count and weight into the report).
std::vector<int> BlocksToWalk(const TileJob& job, const PreparedRun& prepared, RunReport& report) {
  const TilePlan& plan = report.plan;
  std::vector<int> walked;
  if (job.nShards == 0) {
    walked.resize(static_cast<std::size_t>(BlockCount(plan)));
    for (std::size_t b = 0; b < walked.size(); ++b) walked[b] = static_cast<int>(b);
    return walked;
  }
  ShardBlocks mine = BlocksOfShard(prepared, plan, job.nShard, job.nShards);
  report.nTilesTotal = 0;
  for (const int b : mine.slots) {
    const BlockPosition at = BlockAtSlot(plan, b);
    report.nTilesTotal += TilesOfBlock(plan, at.bx, at.by).Count();
  }
  report.nShardWeight = mine.nWeight;
  report.shardBlocks = mine.slots;
  return std::move(mine.slots);
}

// What a fast-walk renderer keeps for the discs of the largest block: their
// placed state, and, when they are read from a store, the entries as read.
std::size_t RendererBytesFor(const PreparedRun& prepared, PixelRule rule) {
  const auto most = static_cast<std::size_t>(prepared.MostInABlock());
  return BlockIndex::RendererBytesFor(most, rule) + (prepared.store ? most * kStoreEntryBytes : 0);
}

// One painter a thread: as many threads as asked, as there are blocks and as
// the memory bound allows (the reference walk has one). NoMemory when a
// painter's surfaces cannot be made.
Error MakePainters(const TileJob& job, const PreparedRun& prepared, const DiscSource& source, RunReport& report,
                   std::vector<std::unique_ptr<BlockPainter>>& painters) {
  const TilePlan& plan = report.plan;
  const bool reference = job.walk == WalkKind::Reference;
  const std::size_t perWorker = WorkerBytes(plan, job.walk, report.format);
  const std::size_t perDisc = reference ? 0 : RendererBytesFor(prepared, report.settings.pixelRule);
  int jobs = reference ? 1 : std::clamp(job.nJobs, 1, std::max(1, BlockCount(plan)));
  jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs),
                                                std::max<std::size_t>(1, prepared.nBudget / (perWorker + perDisc))));
  report.nJobs = jobs;
  auto add = [&painters](auto painter) {
    Error e = painter->Init();
    painters.push_back(std::move(painter));
    return e;
  };
  for (int k = 0; k < jobs; ++k) {
    Error e = reference ? add(std::make_unique<ReferencePainter>(plan, report.settings, source))
                    : prepared.store ? add(std::make_unique<BlockRenderer>(*prepared.store, report.settings, plan))
                                     : add(std::make_unique<BlockRenderer>(*prepared.list, *prepared.index,
                                                                           report.settings, plan));
    if (e) return e;
  }
  return {};
}

// The outcome once the walk is over.
void SettleOutcome(bool stopRequested, RunReport& report) {
  if (report.error) {
    report.outcome = RunReport::Outcome::Failed;
  } else if (stopRequested && report.nTilesWalked < report.nTilesTotal) {
    report.outcome = RunReport::Outcome::Aborted;
  } else if (report.nTilesFailed > 0) {
    // Every tile walked, but not every one written: not a success.
    report.outcome = RunReport::Outcome::Failed;
    report.error = report.firstTileError;
  } else {
    report.outcome = RunReport::Outcome::Completed;
  }
}

// The overview and the fidelity figures the job asks for; what cannot be
// written goes into reportErrors.
void WriteExtras(const TileJob& job, const DiscList* list, OverviewImage* overview, RunReport& report) {
  if (overview) {
    if (Error e = overview->WritePng(job.sOverviewPath, job.bOverviewGrid)) report.reportErrors.push_back(std::move(e));
  }
  if (job.bFidelity && list) {
    std::vector<DiscFidelity> detail;
    report.bFidelity = true;
    report.fidelity = MeasureFidelity(*list, report.settings, report.plan, job.sFidelityCsv.empty() ? nullptr : &detail);
    if (!job.sFidelityCsv.empty()) {
      if (Error e = WriteFidelityCsv(job.sFidelityCsv, detail)) report.reportErrors.push_back(std::move(e));
    }
  }
}

// The stage job file of a run that wrote every tile and every other file
// it was asked for: a stage must not be driven over a job with holes in it,
// nor beside a manifest that says the run failed.
void WriteStage(const TileJob& job, const Folder& folder, RunReport& report) {
  if (job.sStageCsv.empty() || report.outcome != RunReport::Outcome::Completed || report.nTilesFailed > 0 ||
      !report.reportErrors.empty()) {
    return;
  }
  if (Error e = WriteStageFiles(report, job.stage, job.sStageCsv, folder)) report.reportErrors.push_back(std::move(e));
}

// Removes the stage job file the job names, when it is a regular file:
// until the run writes its own, none stands beside the folder.
void WithdrawStageCsv(const TileJob& job) {
  struct stat st {};
  if (!job.sStageCsv.empty() && ::lstat(job.sStageCsv.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::unlink(job.sStageCsv.c_str());
  }
}

// The walk, once the folder is the run's: painters, the walk, the reports.
void Walk(const TileJob& job, RunObserver& observer, const PreparedRun& prepared, const Folder& folder,
          RunReport& report) {
  const std::vector<int> walked = BlocksToWalk(job, prepared, report);
  const std::unique_ptr<DiscSource> source = OpenDiscSource(job.sCircleListPath, InputOf(job));
  std::vector<std::unique_ptr<BlockPainter>> painters;
  if (Error e = MakePainters(job, prepared, *source, report, painters)) {
    Failed(report, std::move(e));
    return;
  }
  std::unique_ptr<OverviewImage> overview;
  if (!job.sOverviewPath.empty()) overview = std::make_unique<OverviewImage>(report.plan, job.nOverviewSize);
  TileWalk walk(report.plan, walked, folder, report, overview.get());
  walk.Run(painters, observer);
  if (job.walk == WalkKind::Reference) {
    const ListTally& tally = static_cast<const ReferencePainter&>(*painters.front()).Tally();
    report.skipped = tally.skipped;
    report.nDiscs = tally.nDiscs;
  }
  SettleOutcome(walk.StopRequested(), report);
  WriteExtras(job, prepared.list.get(), overview.get(), report);
}

// Earlier tiles: those this run wrote over, and, when it completed with every
// tile written, the removal of those it did not write; what stays is noted.
void SettleEarlierTiles(const Folder& folder, const std::vector<long long>& earlier, RunReport& report) {
  for (long long n : earlier) report.nReplaced += report.Wrote(n);
  // The other tiles of the folder belong to the other shards: only the
  // merge, which knows them all, may judge which are stale.
  if (report.nShards > 0) return;
  const bool complete = report.outcome == RunReport::Outcome::Completed && report.nTilesFailed == 0;
  SettleNumberedTiles(folder, complete, earlier, report);
}

}  // namespace

void SettleNumberedTiles(const Folder& folder, bool removeStale, const std::vector<long long>& earlier,
                         RunReport& report) {
  const char* extension = TileSinkOf(report.format).Extension();
  if (removeStale) {
    std::vector<long long> removed;
    if (Error e = folder.RemoveNumberedTiles([&report](long long n) { return report.Wrote(n); }, removed, extension)) {
      report.reportErrors.push_back(std::move(e));
    }
    report.nStaleRemoved += static_cast<long long>(removed.size());
  }
  std::vector<long long> present;
  if (folder.ListNumberedTiles(present, extension)) present = earlier;
  for (long long n : present) {
    if (report.Wrote(n)) continue;
    report.keptEarlier.push_back(n);
    if (n <= static_cast<long long>(report.tiles.size())) {
      report.tiles[static_cast<std::size_t>(n) - 1].bEarlierKept = true;
    }
  }
}

void ReportErrorsFail(RunReport& report) {
  if (report.outcome != RunReport::Outcome::Completed || report.reportErrors.empty()) return;
  report.outcome = RunReport::Outcome::Failed;
  report.error = report.reportErrors.front();
}

std::string ManifestNameOf(const TileJob& job) {
  return job.nShards > 0 ? ShardManifestName(job.nShard, job.nShards) : kManifestName;
}

namespace {

// The list's figures, as a store's header (or the pass that counts for one)
// gives them, into the run's report.
void ListFiguresOf(const StoreHeader& h, RunReport& report) {
  report.circleList.nBytes = h.nListBytes;
  report.circleList.sha256 = h.listSha256;
  report.skipped = h.skipped;
  report.nDiscs = h.nDiscs;
}

// Prepares the walk to read the blocks' discs from `store` (opened for the
// run's settings): the list's figures from its header, and the memory of
// the largest block checked against what is left.
bool UseStore(const TileJob& job, std::shared_ptr<DiscStore> store, std::size_t perWorker, std::size_t budget,
              RunReport& report, PreparedRun& prepared) {
  ListFiguresOf(store->Header(), report);
  report.circleList.bStore = true;
  const long long blocks = BlockCount(report.plan);
  if (job.nShards > blocks) {
    Failed(report, Error::TooManyShards(job.nShards, blocks));
    return false;
  }
  prepared.store = std::move(store);
  // A block of more discs than any budget holds (a store that says so is
  // refused here, before the product below could wrap).
  const bool most = static_cast<std::size_t>(prepared.MostInABlock()) <= budget / kStoreEntryBytes;
  const std::size_t need = most ? perWorker + RendererBytesFor(prepared, report.settings.pixelRule)
                                 : std::numeric_limits<std::size_t>::max();
  if (need > budget) {
    // No index is built: what a renderer holds of the largest block is.
    Failed(report, Budget(job.nMemoryCap - budget + need, job.nMemoryCap, Error::Needs::BlockDiscs,
                          prepared.MostInABlock()));
    prepared.store.reset();
    return false;
  }
  prepared.nBudget = budget;
  return true;
}

// Sorts the list into a store of its own, beside the output folder (on the
// disk the tiles go to) or, when that cannot be written or has no room for
// it, in $TMPDIR. The store is an unnamed file (as is the scratch file of
// its sort), so that it goes with the run whatever becomes of the process:
// nothing of it is ever left beside the folder.
bool PrepareTemporaryStore(const TileJob& job, RunObserver& observer, std::size_t perWorker, std::size_t budget,
                           RunReport& report, PreparedRun& prepared) {
  const std::string& list = job.sCircleListPath;
  const std::vector<std::string> places = {FolderPartOf(job.sFolder), [] {
                                             const char* tmp = std::getenv("TMPDIR");
                                             return std::string(tmp && *tmp ? tmp : "/tmp");
                                           }()};
  const std::unique_ptr<DiscSource> source = OpenDiscSource(list, InputOf(job));
  const std::size_t sortBytes = budget - std::min(budget, perWorker);
  // What the list gives, told before it is sorted: a layout counts its
  // discs exactly, a text list is judged by its size.
  const long long discs = EstimateDiscs(*source);
  Error failed;
  for (const std::string& dir : places) {
    int error = 0;
    const int fd = OpenAnonymousFile(dir, error);
    if (fd < 0) {
      if (!failed) failed = SystemError(ErrorCode::StoreWriteFailed, dir, error);
      continue;
    }
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } closeWhenDone{fd};
    const std::string shownAs = dir + (dir.back() == '/' ? "" : "/") + "(temporary disc store)";
    observer.TemporaryStore(dir, discs);
    StoreReport made;
    Error e = MakeDiscStore(*source, report.settings, report.settingsText, shownAs, sortBytes, made,
                            [&observer](double done) {
                              observer.Sorting(done);
                              return !observer.ShouldStop();
                            },
                            job.dLayoutUnitUm, fd);
    if (e.code == ErrorCode::WorkStopped) {
      report.outcome = RunReport::Outcome::Aborted;
      return false;
    }
    auto store = std::make_shared<DiscStore>();
    if (!e) e = store->Open(shownAs, report.settingsText.sha256, report.plan, fd);
    if (!e) {
      report.circleList.sPath = list;
      return UseStore(job, std::move(store), perWorker, budget, report, prepared);
    }
    // A fault of the list is the list's wherever the store goes; a place
    // without room may be followed by one with.
    if (e.code != ErrorCode::StoreWriteFailed && e.code != ErrorCode::ScratchTooSmall &&
        e.code != ErrorCode::DiskFull) {
      Failed(report, std::move(e));
      return false;
    }
    if (!failed) failed = std::move(e);
  }
  Failed(report, std::move(failed));
  return false;
}

}  // namespace

namespace {

// Whether some disc of the list reaches a render block of the plan.
bool AnyDiscReaches(const DiscList& list, const RunReport& report) {
  const BlockReach reach(report.settings, report.plan);
  int x0, x1, y0, y1;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    if (reach.Of(list.x[i], list.y[i], list.r[i], x0, x1, y0, y1)) return true;
  }
  return false;
}

// NoDiscOnRaster for a list none of whose discs reaches the raster.
Error NoDiscReaches(const DiscList& list, const std::string& path, const RunReport& report) {
  DiscExtent extent;
  for (std::size_t i = 0; i < list.Size(); ++i) extent.Add(list.x[i], list.y[i], list.r[i]);
  return extent.NoneOnRaster(path, static_cast<long long>(list.Size()), report.settings, report.plan);
}

}  // namespace

long long PreparedRun::DiscsOf(int bx, int by) const {
  if (store) return store->Count(bx, by);
  if (counts) {
    return static_cast<long long>(
        counts->entries[static_cast<std::size_t>(bx - 1) * static_cast<std::size_t>(counts->header.nBlocksY) +
                        static_cast<std::size_t>(by - 1)]);
  }
  return static_cast<long long>(index->Count(bx, by));
}

long long PreparedRun::MostInABlock() const {
  if (store) return store->MostInABlock();
  if (counts) {
    return counts->entries.empty()
               ? 0
               : static_cast<long long>(*std::max_element(counts->entries.begin(), counts->entries.end()));
  }
  return static_cast<long long>(index->MostInABlock());
}

bool PrepareRun(const TileJob& job, RunObserver& observer, DiscListCache* cache, RunReport& report,
                PreparedRun& prepared, bool countOnly) {
  auto fail = [&report](Error e) {
    Failed(report, std::move(e));
    return false;
  };
  report.sFolder = job.sFolder;
  report.settings = job.settings;
  report.walk = job.walk;
  report.format = job.format;
  report.dLayoutUnitUm = job.dLayoutUnitUm;
  report.nShard = job.nShard;
  report.nShards = job.nShards;
  report.circleList.sPath = job.sCircleListPath;
  report.circleList.sFormat = InputFormatName(InputFormatOf(job.sCircleListPath, InputOf(job)));
  report.circleList.sLayers = job.input.sLayers;
  report.circleList.bSkipNonCircles = job.input.bSkipNonCircles;
  report.circleList.dUnitUm = job.input.dUnitUm;
  report.settingsFile.sPath = job.sSettingsPath;
  if (job.nShards < 0 || (job.nShards > 0 && (job.nShard < 1 || job.nShard > job.nShards))) {
    return fail(Error::ShardInvalid(job.nShard, job.nShards));
  }
  if (Error e = CheckJobPaths(job)) return fail(std::move(e));
  if (Error e = LoadOutputSettings(job.sSettingsPath, report.settings, &report.settingsText)) {
    return fail(std::move(e));
  }
  report.bSettingsLoaded = true;
  report.settingsFile.nBytes = report.settingsText.nBytes;
  report.settingsFile.sha256 = report.settingsText.sha256;

  // Everything below up to the folder is refused before anything is
  // touched: the plan, the memory it needs, the path limit, the list.
  report.plan = ComputeTilePlan(report.settings);
  const TilePlan& plan = report.plan;
  if (Error e = CheckSettings(job.sSettingsPath, report.settings, plan, report.settingsText)) {
    return fail(std::move(e));
  }
  const bool reference = job.walk == WalkKind::Reference;
  const std::size_t perWorker = WorkerBytes(plan, job.walk, job.format);
  if (perWorker > job.nMemoryCap) {
    return fail(MemoryBoundError(plan, reference, perWorker, job.nMemoryCap));
  }
  const long long lastNumber = TileCount(plan);
  const std::size_t tileBytes = RunBytesBeforeDiscs(plan, job.walk, job.format) - perWorker;
  if (perWorker + tileBytes > job.nMemoryCap) {
    return fail(Budget(perWorker + tileBytes, job.nMemoryCap, Error::Needs::TileRecords, lastNumber));
  }
  std::size_t budget = job.nMemoryCap - tileBytes;
  // The overview is held whole while the tiles are walked, its picture made
  // beside it at the end.
  if (!job.sOverviewPath.empty() && job.nShards == 0) {
    const std::size_t overview = OverviewImage::BytesFor(plan, job.nOverviewSize, job.bOverviewGrid);
    if (overview > budget - std::min(budget, perWorker)) {
      return fail(Budget(perWorker + tileBytes + overview, job.nMemoryCap, Error::Needs::Overview, 0));
    }
    budget -= overview;
  }
  const std::string longest = job.sFolder + "/" + TileSinkOf(job.format).FileName(lastNumber);
  if (longest.size() > kMaxPathChars) {
    return fail(Error::TileNameTooLong(longest, static_cast<long long>(kMaxPathChars)));
  }

  if (LooksLikeDiscStore(job.sCircleListPath)) {
    // Only the fast walk places discs block by block as a store gives them.
    if (reference) return fail(Error::StoreCannotServe(job.sCircleListPath, "the reference walk"));
    if (job.bFidelity) return fail(Error::StoreCannotServe(job.sCircleListPath, "the fidelity report"));
    auto store = std::make_shared<DiscStore>();
    if (Error e = store->Open(job.sCircleListPath, report.settingsText.sha256, plan)) return fail(std::move(e));
    // The discs were converted into a layout unit when the store was made:
    // a run in another would give its tiles a wrong physical size.
    const double storeUnit = store->Header().dLayoutUnitUm;
    if (storeUnit > 0 && storeUnit != job.dLayoutUnitUm) {
      return fail(Error::StoreInvalid(job.sCircleListPath, Error::StoreFault::OtherLayoutUnit));
    }
    if (store->Header().nEntries == 0) {
      // prepare makes no store of such a list; one that holds no entry all
      // the same does not keep where its discs lie.
      return fail(DiscExtent().NoneOnRaster(job.sCircleListPath, store->Header().nDiscs, report.settings, plan));
    }
    return UseStore(job, std::move(store), perWorker, budget, report, prepared);
  }
  if (countOnly && !reference && IsRegularFile(job.sCircleListPath)) {
    auto counts = std::make_shared<StoreCounts>();
    const std::unique_ptr<DiscSource> source = OpenDiscSource(job.sCircleListPath, InputOf(job));
    NoteLayout(*source, report);
    const Error e = CountDiscStore(*source, report.settings, report.settingsText, *counts,
                                   [&observer](double) { return !observer.ShouldStop(); });
    if (e.code == ErrorCode::WorkStopped) {
      report.outcome = RunReport::Outcome::Aborted;
      return false;
    }
    if (e) return fail(e);
    ListFiguresOf(counts->header, report);
    if (job.nShards > BlockCount(plan)) return fail(Error::TooManyShards(job.nShards, BlockCount(plan)));
    prepared.counts = std::move(counts);
    prepared.nBudget = budget;
    return true;
  }
  // A list too large to hold within the bound is sorted into a temporary
  // store and read from there, when the walk can read one and the list can
  // be read twice. Told from its size before it is read, or, when that
  // misjudged it, once the parse or the index runs out of room.
  const bool canStore = !reference && !job.bFidelity && IsRegularFile(job.sCircleListPath);
  const std::unique_ptr<DiscSource> source = OpenDiscSource(job.sCircleListPath, InputOf(job), cache);
  NoteLayout(*source, report);
  if (canStore && static_cast<long double>(EstimateDiscs(*source)) * kBytesPerDiscInAll >
                      static_cast<long double>(budget - std::min(budget, perWorker))) {
    return PrepareTemporaryStore(job, observer, perWorker, budget, report, prepared);
  }

  // The list, parsed once whatever the walk (the reference walk reads it
  // again for every block, so it must be a file that can be read again),
  // with its digest taken as it is read.
  if (reference && !IsRegularFile(job.sCircleListPath)) {
    // Told by its type alone: opening a pipe would wait for its writer.
    return fail(SystemError(ErrorCode::ListNotRegular, job.sCircleListPath, 0));
  }
  ParseLimits limits;
  limits.nMaxDiscs = std::min<std::size_t>((budget - perWorker) / kBytesPerDiscInAll, 0xFFFFFFFFu);
  limits.shouldStop = [&observer] { return observer.ShouldStop(); };
  limits.nThreads = reference ? 1 : job.nJobs;
  std::shared_ptr<const DiscList> list;
  Error parsed = source->ReadAll(list, limits);
  if (parsed.code == ErrorCode::CircleListStopped) {
    report.outcome = RunReport::Outcome::Aborted;
    return false;
  }
  if (parsed.code == ErrorCode::CircleListTooLarge && canStore) {
    return PrepareTemporaryStore(job, observer, perWorker, budget, report, prepared);
  }
  if (parsed.code == ErrorCode::CircleListTooLarge) {
    // The bound the user gave, not what was left of it for the list.
    parsed = Error::CircleListTooLarge(parsed.sPath, parsed.n[0], static_cast<long long>(job.nMemoryCap));
  }
  if (parsed) return fail(std::move(parsed));
  report.skipped = list->skipped;
  report.nDiscs = static_cast<long long>(list->Size());
  report.circleList.nBytes = list->nBytes;
  report.circleList.sha256 = list->sha256;
  if (list->Size() == 0) {
    // Not one disc: an empty file, the wrong file, or one in another encoding.
    return fail(NoDiscsError(*source, list->skipped.nCount, list->bLooksUtf16));
  }
  const std::size_t listBytes = std::min(budget, list->Size() * kBytesPerDisc);
  budget -= listBytes;
  if (job.bFidelity) {
    // The figures of every disc are made at the end, beside the painters.
    const std::size_t fidelity = FidelityBytesFor(list->Size(), !job.sFidelityCsv.empty());
    if (fidelity > budget - std::min(budget, perWorker)) {
      return fail(Budget(job.nMemoryCap - budget + perWorker + fidelity, job.nMemoryCap, Error::Needs::Fidelity,
                         static_cast<long long>(list->Size())));
    }
    budget -= fidelity;
  }
  const long long blocks = BlockCount(plan);
  if (job.nShards > blocks) return fail(Error::TooManyShards(job.nShards, blocks));
  if (!reference || job.nShards > 0) {
    // The reference walk needs the index only to weigh the blocks of shards.
    auto index = std::make_shared<BlockIndex>();
    if (Error e = index->Build(*list, report.settings, plan, budget - std::min(budget, perWorker), job.nJobs)) {
      // A store holds the same entries on disk: worth it for a long list,
      // not for discs that each reach many blocks (their store would be as
      // large as the index; the message says what the index needs).
      const long long entries = e.n[3];
      if (e.code != ErrorCode::MemoryBoundIndex || !canStore ||
          entries > kMostBlocksPerDiscToStore * static_cast<long long>(list->Size())) {
        return fail(std::move(e));
      }
      // The list goes, and its memory with it, before the store is made.
      list.reset();
      index.reset();
      return PrepareTemporaryStore(job, observer, perWorker, budget + listBytes, report, prepared);
    }
    budget -= std::min(budget, index->Bytes());
    if (index->Entries() == 0) return fail(NoDiscReaches(*list, job.sCircleListPath, report));
    prepared.index = std::move(index);
  } else if (!AnyDiscReaches(*list, report)) {
    return fail(NoDiscReaches(*list, job.sCircleListPath, report));
  }
  prepared.list = std::move(list);
  prepared.nBudget = budget;
  return true;
}

RunReport RunTiles(const TileJob& job, RunObserver& observer, DiscListCache* cache) {
  RunReport report;
  report.sStarted = UtcNow();
  PreparedRun prepared;
  try {
    if (!PrepareRun(job, observer, cache, report, prepared)) return report;
  } catch (...) {
    return Failed(report, ErrorOfCurrentException());
  }
  const long long lastNumber = TileCount(report.plan);

  // The folder: made, held against other runs, cleared of what dead runs
  // left half-written. Shards of one run share it, each writing tiles of its
  // own; what dead runs left is cleared only by a run that holds it alone.
  const bool sharded = job.nShards > 0;
  if (Error e = MakeFolder(job.sFolder)) return Failed(report, std::move(e));
  Folder folder;
  if (Error e = folder.Open(job.sFolder, sharded ? Folder::Lock::Shared : Folder::Lock::Exclusive)) {
    return Failed(report, std::move(e));
  }
  // Tiles of one format to a folder: a run in another format than the
  // folder's tiles is refused before it touches any of them. Replacing them
  // all would take a completed run to be safe, and one that fails or is
  // stopped would leave both; the user chooses what goes.
  if (Error e = CheckFolderFormat(folder, job.format)) return Failed(report, std::move(e));
  ShardLock shardLock;
  if (sharded) {
    // Only the shards of this run may share the folder.
    if (Error e = shardLock.Take(folder, report, job.nShards)) return Failed(report, std::move(e));
    // Until this shard completes, the merge must see it as missing.
    folder.Remove(ManifestNameOf(job));
  } else {
    folder.RemoveDeadTemporaries();
    RemoveShardLocks(folder);
    // Shard manifests of an earlier sharded run speak of tiles this run
    // replaces: a merge of them would describe, and keep, the wrong tiles;
    // so would an earlier stage job file.
    RemoveShardManifests(folder);
    folder.Remove(kStageJsonName);
    // And the stage job file this run is to write: an earlier one beside a
    // run that fails would describe tiles it no longer does.
    WithdrawStageCsv(job);
  }
  // Before any earlier tile is replaced, the folder's manifest stops
  // describing them; a run that cannot withdraw it replaces nothing.
  if (Error e = WriteRunningManifest(report, job.sTool, folder)) {
    if (e.nErrno == ENOSPC || e.nErrno == EDQUOT || e.nErrno == EFBIG) e.code = ErrorCode::DiskFull;
    return Failed(report, std::move(e));
  }

  // The numbered tiles already there: replaced as this run writes its own,
  // the rest removed only when it completes.
  std::vector<long long> earlier;
  try {
    report.nTilesTotal = lastNumber;
    report.tiles.assign(static_cast<std::size_t>(lastNumber), TileRecord{});
    if (Error e = folder.ListNumberedTiles(earlier, TileSinkOf(report.format).Extension())) {
      Failed(report, std::move(e));
    } else {
      Walk(job, observer, prepared, folder, report);
    }
  } catch (...) {
    if (!report.error) Failed(report, ErrorOfCurrentException());
    report.outcome = RunReport::Outcome::Failed;
  }

  // The manifest last, so that it describes the folder as the run leaves it:
  // every other file first, made durable, and the outcome they leave.
  try {
    SettleEarlierTiles(folder, earlier, report);
    // The tiles on the disk for good before anything names them.
    if (Error e = folder.Sync()) report.reportErrors.push_back(std::move(e));
    if (!job.sManifestCsv.empty()) {
      if (Error e = WriteManifestCsv(report, job.sManifestCsv)) report.reportErrors.push_back(std::move(e));
    }
    WriteStage(job, folder, report);
    ReportErrorsFail(report);
    report.sFinished = UtcNow();
    if (Error e = WriteManifest(report, job.sTool, folder, ManifestNameOf(job))) report.reportErrors.push_back(std::move(e));
  } catch (...) {
    report.reportErrors.push_back(ErrorOfCurrentException());
  }
  ReportErrorsFail(report);
  return report;
}

}  // namespace halvex
