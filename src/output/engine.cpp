#include "output/engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <bit>
#include <ctime>
#include <cstring>

#include "output/bitmapwriter.h"
#include "output/blockpainter.h"
#include "output/blockrender.h"
#include "output/manifest.h"
#include "output/overview.h"
#include "platform/fileio.h"
#include "platform/monopack.h"
#include "platform/textfile.h"

namespace halvex {

std::string ProgressCaption(const TilePlan& plan, const TileRowPosition& at) {
  char sz[256];
  std::snprintf(sz, sizeof sz, "X分块%d Y分块%d -- %d of %d , %d of %d ,%d of %d  ", plan.nTilesX, plan.nTilesY, at.bx,
                plan.nBlocksX, at.by, plan.nBlocksY, at.ty, plan.nBlockTilesY);
  return sz;
}

Error OutputFolderOf(const std::string& outputPath, std::string& folder) {
  folder.clear();
  Error e;
  e.sPath = outputPath;
  if (outputPath.size() < 4) {
    e.code = ErrorCode::OutputPathTooShort;
    e.n[0] = 4;
    return e;
  }
  if (outputPath.size() > kMaxPathChars) {
    e.code = ErrorCode::OutputPathTooLong;
    e.n[0] = static_cast<long long>(outputPath.size());
    e.n[1] = static_cast<long long>(kMaxPathChars);
    return e;
  }
  folder = outputPath.substr(0, outputPath.size() - 4);
  return {};
}

std::string FileExtOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}

TileWindow TileWindowOf(const TilePlan& plan, int col, int row) {
  const long long s = plan.nTileSize, m = plan.nMargin;
  const long long rb = static_cast<long long>(plan.nTilesY) + 1 - row;
  return {(col - 1) * s - m, (rb - 1) * s - m, col * s + m, rb * s + m};
}

namespace {

// White pixels of a tile file: the set bits behind the header (the row
// padding is zero).
long long CountWhite(const std::vector<std::uint8_t>& file) {
  return CountBits(file.data() + kMonoBmpHeaderBytes, file.size() - kMonoBmpHeaderBytes);
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The walk over the blocks of one run, on one thread or several. Workers take
// blocks in walk order (bx outer, by inner); within a block the tile rows go
// from the bottom up and the tiles of a row from the left. Before each tile
// row a worker asks its gate whether to go on: on one thread the gate asks
// the observer directly, on several it publishes the row to the thread that
// called RunTiles, which talks to the observer.
class Walk {
 public:
  Walk(const TilePlan& plan, const std::string& folder, RunReport& report, OverviewImage* overview)
      : plan_(plan), folder_(folder), report_(report), overview_(overview) {}

  void Run(const std::vector<std::unique_ptr<BlockPainter>>& painters, RunObserver& observer) {
    if (painters.size() == 1) {
      RunAlone(*painters.front(), observer);
    } else {
      RunThreads(painters, observer);
    }
  }

  // The observer asked to stop (as opposed to a failure).
  bool StopRequested() const { return bStopRequested_; }

 private:
  using Gate = std::function<bool(const TileRowPosition&)>;
  using TileDone = std::function<void()>;

  void RunAlone(BlockPainter& painter, RunObserver& observer) {
    const Gate gate = [&](const TileRowPosition& at) {
      if (observer.ShouldStop()) {
        RequestStop(at);
        return false;
      }
      observer.TileRowBegun(plan_, at);
      return true;
    };
    Work(painter, gate, [&] { observer.TilesDone(report_.nTilesWalked, report_.nTilesTotal); });
  }

  void RunThreads(const std::vector<std::unique_ptr<BlockPainter>>& painters, RunObserver& observer) {
    // The first tile row's question comes before any tile, as on one thread.
    if (observer.ShouldStop()) {
      RequestStop(TileRowPosition{1, 1, 1});
      return;
    }
    const Gate gate = [this](const TileRowPosition& at) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = at;
        bRowBegun_ = true;
      }
      wake_.notify_one();
      return !stop_.stop_requested();
    };
    running_ = static_cast<int>(painters.size());
    std::vector<std::jthread> threads;
    threads.reserve(painters.size());
    for (const auto& painter : painters) {
      threads.emplace_back([this, &painter, &gate] {
        Work(*painter, gate, [] {});
        {
          std::lock_guard<std::mutex> lock(mutex_);
          --running_;
        }
        wake_.notify_one();
      });
    }

    std::unique_lock<std::mutex> lock(mutex_);
    long long reported = -1;
    while (running_ > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return bRowBegun_ || running_ == 0; });
      const bool begun = std::exchange(bRowBegun_, false);
      const TileRowPosition at = latest_;
      const long long done = report_.nTilesWalked;
      lock.unlock();
      if (!stop_.stop_requested() && observer.ShouldStop()) RequestStop(at);
      if (begun) observer.TileRowBegun(plan_, at);
      if (done != reported) observer.TilesDone(done, report_.nTilesTotal);
      reported = done;
      lock.lock();
    }
    lock.unlock();
    threads.clear();  // joins
    if (report_.nTilesWalked != reported) observer.TilesDone(report_.nTilesWalked, report_.nTilesTotal);
  }

  // One worker: blocks in walk order until none is left or the run stops.
  void Work(BlockPainter& painter, const Gate& beginRow, const TileDone& tileDone) {
    std::vector<std::uint8_t> file;
    const int blocks = plan_.nBlocksX * plan_.nBlocksY;
    for (int b; !stop_.stop_requested() && (b = next_.fetch_add(1)) < blocks;) {
      const int bx = b / plan_.nBlocksY + 1, by = b % plan_.nBlocksY + 1;
      if (Error e = painter.PaintBlock(bx, by)) {
        Fail(std::move(e));
        return;
      }
      for (int ty = 1; ty <= plan_.nBlockTilesY; ++ty) {
        if (!beginRow(TileRowPosition{bx, by, ty})) return;
        for (int tx = 1; tx <= plan_.nBlockTilesX; ++tx) {
          const TileCut cut = TileOf(plan_, bx, by, tx, ty);
          if (cut.bSkipped) continue;
          if (!StoreTile(painter, file, cut, tx, ty)) return;
          tileDone();
        }
      }
    }
  }

  // Cuts, packs and writes one tile and records it; false when the run must
  // stop (a full disk). The digest and the white count are taken here, by
  // the thread that wrote the tile, while its bytes are in the cache.
  bool StoreTile(BlockPainter& painter, std::vector<std::uint8_t>& file, const TileCut& cut, int tx, int ty) {
    TileRecord record;
    record.nDiscs = painter.DiscsReaching(tx, ty);
    const bool white = painter.CutTile(tx, ty, file);
    Error error;
    if (white) {
      record.nWhite = CountWhite(file);
      error = StoreMonoBmp(file, folder_ + "/" + std::to_string(cut.number) + ".bmp");
      if (!error) {
        record.nBytes = static_cast<long long>(file.size());
        record.sha256 = Sha256(file.data(), file.size());
        if (overview_) overview_->AddTile(cut.col, cut.row, file.data());
      }
    }
    record.status = !white ? TileRecord::Status::Blank : error ? TileRecord::Status::Failed : TileRecord::Status::Written;
    std::lock_guard<std::mutex> lock(mutex_);
    report_.tiles[static_cast<std::size_t>(cut.number) - 1] = record;
    ++report_.nTilesWalked;
    if (!white) {
      ++report_.nTilesBlank;
      return true;
    }
    if (!error) {
      ++report_.nTilesWritten;
      return true;
    }
    ++report_.nTilesFailed;
    if (!report_.firstTileError) report_.firstTileError = error;
    if (error.code != ErrorCode::DiskFull) return true;
    // Walking on would only fail again for every tile.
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

  const TilePlan& plan_;
  const std::string& folder_;
  RunReport& report_;  // counters and records guarded by mutex_ while workers run
  OverviewImage* overview_;
  std::atomic<int> next_{0};
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  TileRowPosition latest_;  // the last tile row a worker began
  bool bRowBegun_ = false;
  int running_ = 0;
  bool bStopRequested_ = false;
};

RunReport& Failed(RunReport& report, Error error) {
  report.outcome = RunReport::Outcome::Failed;
  report.error = std::move(error);
  return report;
}

Error MemoryBoundError(const TilePlan& plan, bool wholeBlock, std::size_t need, std::size_t cap) {
  Error e;
  e.code = ErrorCode::MemoryBound;
  const long long edge = plan.nTileEdge;
  e.n[0] = wholeBlock ? plan.nBlockWidth : edge;
  e.n[1] = wholeBlock ? plan.nBlockHeight : edge;
  e.n[2] = static_cast<long long>(need);
  e.n[3] = static_cast<long long>(std::min<std::size_t>(cap, static_cast<std::size_t>(1) << 62));
  e.n[4] = wholeBlock ? 1 : 0;
  return e;
}

}  // namespace

namespace {

// The part of a run after its folder exists: whatever happens, the caller
// writes the manifest of it.
void RunInFolder(const TileJob& job, RunObserver& observer, DiscListCache* cache, RunReport& report) {
  const TilePlan& plan = report.plan;
  const bool reference = job.walk == WalkKind::Reference;
  if (Error e = Sha256OfFile(job.sSettingsPath, ErrorCode::SettingsUnreadable, report.settingsFile.sha256,
                             report.settingsFile.nBytes)) {
    Failed(report, std::move(e));
    return;
  }

  // The list: parsed once for the fast walk; the reference walk reads it for
  // every block and only makes sure here that it can.
  std::shared_ptr<const DiscList> list;
  if (!reference || job.bFidelity) {
    Error e;
    if (cache) {
      e = cache->Get(job.sCircleListPath, list);
    } else {
      auto parsed = std::make_shared<DiscList>();
      e = ReadDiscList(job.sCircleListPath, *parsed);
      list = std::move(parsed);
    }
    if (e) {
      Failed(report, std::move(e));
      return;
    }
    report.skipped = list->skipped;
    report.nDiscs = static_cast<long long>(list->Size());
  } else if (CStdioFile probe; !probe.Open(job.sCircleListPath)) {
    Failed(report, SystemError(ErrorCode::CircleListUnreadable, job.sCircleListPath, errno));
    return;
  }
  if (Error e = Sha256OfFile(job.sCircleListPath, ErrorCode::CircleListUnreadable, report.circleList.sha256,
                             report.circleList.nBytes)) {
    Failed(report, std::move(e));
    return;
  }

  // One painter a thread, as many threads as asked, as there are blocks and
  // as the memory bound allows.
  const std::size_t perWorker = reference ? ReferencePainter::BytesFor(plan) : BlockRenderer::BytesFor(plan);
  const int blocks = plan.nBlocksX * plan.nBlocksY;
  int jobs = reference ? 1 : std::clamp(job.nJobs, 1, std::max(1, blocks));
  jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), std::max<std::size_t>(1, job.nMemoryCap / perWorker)));
  report.nJobs = jobs;
  BlockIndex index;
  if (!reference) index.Build(*list, report.settings, plan);
  std::vector<std::unique_ptr<BlockPainter>> painters;
  for (int k = 0; k < jobs; ++k) {
    Error e;
    if (reference) {
      auto painter = std::make_unique<ReferencePainter>(plan, report.settings, job.sCircleListPath);
      e = painter->Init();
      painters.push_back(std::move(painter));
    } else {
      auto painter = std::make_unique<BlockRenderer>(*list, index, report.settings, plan);
      e = painter->Init();
      painters.push_back(std::move(painter));
    }
    if (e) {
      Failed(report, std::move(e));
      return;
    }
  }

  std::unique_ptr<OverviewImage> overview;
  if (!job.sOverviewPath.empty()) overview = std::make_unique<OverviewImage>(plan, job.nOverviewSize);
  Walk walk(plan, job.sFolder, report, overview.get());
  walk.Run(painters, observer);
  if (reference) {
    const ListTally& tally = static_cast<const ReferencePainter&>(*painters.front()).Tally();
    report.skipped = tally.skipped;
    report.nDiscs = tally.nDiscs;
  }
  if (report.error) {
    report.outcome = RunReport::Outcome::Failed;
  } else if (walk.StopRequested() && report.nTilesWalked < report.nTilesTotal) {
    report.outcome = RunReport::Outcome::Aborted;
  } else {
    report.outcome = RunReport::Outcome::Completed;
  }

  if (overview) {
    if (Error e = overview->WritePng(job.sOverviewPath, job.bOverviewGrid)) report.reportErrors.push_back(std::move(e));
  }
  if (job.bFidelity) {
    std::vector<DiscFidelity> detail;
    report.bFidelity = true;
    report.fidelity = MeasureFidelity(*list, report.settings, plan, job.sFidelityCsv.empty() ? nullptr : &detail);
    if (!job.sFidelityCsv.empty()) {
      if (Error e = WriteFidelityCsv(job.sFidelityCsv, detail)) report.reportErrors.push_back(std::move(e));
    }
  }
}

// Earlier tiles: those this run wrote over, and, when it completed with every
// tile written, the removal of those it did not write; what stays is noted.
void SettleEarlierTiles(const std::string& folder, const std::vector<long long>& earlier, RunReport& report) {
  const long long total = static_cast<long long>(report.tiles.size());
  auto writtenNow = [&](long long n) {
    return n <= total && report.tiles[static_cast<std::size_t>(n) - 1].status == TileRecord::Status::Written;
  };
  for (long long n : earlier) report.nReplaced += writtenNow(n);
  if (report.outcome == RunReport::Outcome::Completed && report.nTilesFailed == 0) {
    if (Error e = RemoveNumberedTiles(folder, writtenNow, report.nStaleRemoved)) report.reportErrors.push_back(std::move(e));
  }
  std::vector<long long> present;
  if (ListNumberedTiles(folder, present)) present = earlier;
  for (long long n : present) {
    if (writtenNow(n)) continue;
    report.keptEarlier.push_back(n);
    if (n <= total) report.tiles[static_cast<std::size_t>(n) - 1].bEarlierKept = true;
  }
}

}  // namespace

RunReport RunTiles(const TileJob& job, RunObserver& observer, DiscListCache* cache) {
  RunReport report;
  report.sStarted = UtcNow();
  report.sFolder = job.sFolder;
  report.settings = job.settings;
  report.walk = job.walk;
  report.circleList.sPath = job.sCircleListPath;
  report.settingsFile.sPath = job.sSettingsPath;
  if (Error e = LoadOutputSettings(job.sSettingsPath, report.settings, &report.settingsText)) {
    return Failed(report, std::move(e));
  }
  report.bSettingsLoaded = true;

  // The plan, refused before anything is touched when it cannot give a sound
  // run within the memory bound and the path limit.
  report.plan = ComputeTilePlan(report.settings);
  const TilePlan& plan = report.plan;
  if (Error e = CheckTilePlan(report.settings, plan)) return Failed(report, std::move(e));
  const bool reference = job.walk == WalkKind::Reference;
  const std::size_t perWorker = reference ? ReferencePainter::BytesFor(plan) : BlockRenderer::BytesFor(plan);
  if (perWorker > job.nMemoryCap) {
    return Failed(report, MemoryBoundError(plan, reference, perWorker, job.nMemoryCap));
  }
  const long long lastNumber = static_cast<long long>(plan.nTilesX) * plan.nTilesY;
  const std::string longest = job.sFolder + "/" + std::to_string(lastNumber) + ".bmp";
  if (longest.size() > kMaxPathChars) {
    Error e;
    e.code = ErrorCode::TileNameTooLong;
    e.sPath = longest;
    e.n[0] = static_cast<long long>(kMaxPathChars);
    return Failed(report, std::move(e));
  }
  if (Error e = MakeFolder(job.sFolder)) return Failed(report, std::move(e));
  report.nTilesTotal = lastNumber;
  report.tiles.assign(static_cast<std::size_t>(lastNumber), TileRecord{});

  // The numbered tiles already there: replaced as this run writes its own,
  // the rest removed only when it completes.
  std::vector<long long> earlier;
  if (Error e = ListNumberedTiles(job.sFolder, earlier)) {
    Failed(report, std::move(e));
  } else {
    RunInFolder(job, observer, cache, report);
  }
  SettleEarlierTiles(job.sFolder, earlier, report);

  // The manifest last, so that it describes the folder as the run leaves it.
  report.sFinished = UtcNow();
  if (!job.sManifestCsv.empty()) {
    if (Error e = WriteManifestCsv(report, job.sManifestCsv)) report.reportErrors.push_back(std::move(e));
  }
  if (Error e = WriteManifest(report, job)) report.reportErrors.push_back(std::move(e));
  return report;
}

}  // namespace halvex
