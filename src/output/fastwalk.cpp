// The output run's fast walk: the circle list is parsed once, the discs are
// indexed by render block, and blocks are rendered on one or more threads,
// each with its own block and tile surfaces. The tiles are those of the
// plain walk, bit for bit.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output/bitmapwriter.h"
#include "output/blockrender.h"
#include "output/halvexview.h"

namespace {

// What became of one tile: blank (no file), or written to `path` with
// `error` 0, or failed with errno's value.
struct TileOutcome {
  bool bBlank = true;
  int error = 0;
  std::string path;
};

// Cuts, packs and stores tile (tx, ty) of the rendered block; `file` is the
// caller's reusable buffer.
TileOutcome CutAndStore(halvex::BlockRenderer& renderer, std::vector<std::uint8_t>& file, const char* szFold,
                        const halvex::TileCut& cut, int tx, int ty) {
  TileOutcome out;
  if (!renderer.Reached(tx, ty) || !renderer.CutAndPack(tx, ty, file)) return out;
  char szN0[32];
  std::snprintf(szN0, sizeof szN0, "/%d.bmp", cut.number);
  out.bBlank = false;
  out.path = std::string(szFold) + szN0;
  out.error = halvex::StoreMonoBmp(file, out.path);
  return out;
}

}  // namespace

void CHalvexView::FastWalk(const halvex::TilePlan& plan, const char* szFold) {
  using Outcome = RunReport::Outcome;
  const auto list = cache_.Get(sCircleListPath);
  if (!list) {
    report_.outcome = Outcome::ListUnreadable;
    report_.sMessage = kFileInUse;
    host_.MessageBox(kFileInUse);
    return;
  }
  skipped_ = list->skipped;
  report_.skipped = list->skipped;
  if (!RemoveStaleTiles(szFold)) return;

  halvex::BlockIndex index;
  index.Build(*list, settings, plan);

  const int blocks = plan.nBlocksX * plan.nBlocksY;
  // Each thread has its own surfaces: as many as the memory bound allows.
  const std::size_t perThread = 3 * CSurface::BytesFor(static_cast<int>(plan.nTileEdge), static_cast<int>(plan.nTileEdge));
  int jobs = std::clamp(nJobs, 1, std::max(1, blocks));
  jobs = static_cast<int>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, nMemoryCap / perThread)));

  if (jobs == 1) {
    halvex::BlockRenderer renderer;
    if (!renderer.Init(plan)) {
      report_.outcome = Outcome::NoMemory;
      report_.sMessage = "内存不足：无法创建块表面。";
      host_.MessageBox(report_.sMessage);
      return;
    }
    std::vector<std::uint8_t> file;
    for (int bx = 1; bx <= plan.nBlocksX; ++bx) {
      for (int by = 1; by <= plan.nBlocksY; ++by) {
        renderer.Render(*list, index.Begin(bx, by), index.Count(bx, by), settings, bx, by);
        for (int ty = 1; ty <= plan.nBlockTilesY; ++ty) {
          if (!BeginTileRow(plan, bx, by, ty)) return;
          for (int tx = 1; tx <= plan.nBlockTilesX; ++tx) {
            const halvex::TileCut cut = halvex::TileOf(plan, bx, by, tx, ty);
            if (cut.bSkipped) continue;
            ++report_.nTilesWalked;
            const TileOutcome tile = CutAndStore(renderer, file, szFold, cut, tx, ty);
            if (!CountTile(tile.bBlank, tile.error, tile.path.c_str())) return;
          }
        }
      }
    }
    report_.outcome = Outcome::Completed;
    return;
  }

  // Several threads take blocks in walk order. This thread keeps pumping the
  // host's messages and showing progress; an abort request stops every
  // thread at its next tile row.
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  int running = jobs;
  bool noMemory = false;
  bool diskFull = false;
  int progress[3] = {1, 1, 1};  // bx, by, ty of the latest tile row begun
  bool progressChanged = false;

  auto worker = [&] {
    halvex::BlockRenderer renderer;
    std::vector<std::uint8_t> file;
    if (!renderer.Init(plan)) {
      std::lock_guard<std::mutex> lock(mutex);
      noMemory = true;
      stop = true;
    }
    for (int b; !stop && (b = next.fetch_add(1)) < blocks;) {
      const int bx = b / plan.nBlocksY + 1, by = b % plan.nBlocksY + 1;
      renderer.Render(*list, index.Begin(bx, by), index.Count(bx, by), settings, bx, by);
      for (int ty = 1; ty <= plan.nBlockTilesY && !stop; ++ty) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          progress[0] = bx;
          progress[1] = by;
          progress[2] = ty;
          progressChanged = true;
        }
        wake.notify_one();
        for (int tx = 1; tx <= plan.nBlockTilesX; ++tx) {
          const halvex::TileCut cut = halvex::TileOf(plan, bx, by, tx, ty);
          if (cut.bSkipped) continue;
          const TileOutcome tile = CutAndStore(renderer, file, szFold, cut, tx, ty);
          std::lock_guard<std::mutex> lock(mutex);
          ++report_.nTilesWalked;
          if (!CountTile(tile.bBlank, tile.error, tile.path.c_str())) {
            diskFull = true;
            stop = true;
          }
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      --running;
    }
    wake.notify_one();
  };

  // The first tile row's pump comes before any tile, as in one thread.
  host_.PumpMessages();
  if (bAbortRequested) {
    report_.outcome = Outcome::Aborted;
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(jobs));
  for (int k = 0; k < jobs; ++k) threads.emplace_back(worker);

  std::unique_lock<std::mutex> lock(mutex);
  while (running > 0) {
    wake.wait_for(lock, std::chrono::milliseconds(20));
    const bool changed = std::exchange(progressChanged, false);
    const int bx = progress[0], by = progress[1], ty = progress[2];
    lock.unlock();
    host_.PumpMessages();
    if (bAbortRequested) stop = true;
    if (changed) ShowProgress(plan, bx, by, ty);
    lock.lock();
  }
  lock.unlock();
  for (auto& t : threads) t.join();

  if (noMemory) {
    report_.outcome = Outcome::NoMemory;
    report_.sMessage = "内存不足：无法创建块表面。";
    host_.MessageBox(report_.sMessage);
  } else if (diskFull) {
    report_.outcome = Outcome::DiskFull;
  } else if (bAbortRequested && report_.nTilesWalked < report_.nTilesTotal) {
    report_.outcome = Outcome::Aborted;
  } else {
    report_.outcome = Outcome::Completed;
  }
}
