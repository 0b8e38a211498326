// The tiled output run.
//
// Each render block is painted once on the block surface; its tiles are then
// copied one by one onto the tile surface and stored by WriteBitmapFile. Between
// tile rows the run pumps the host's messages, so a left click can set
// bAbortRequested, and shows its progress in the main window's caption.

#include <cstdio>
#include <cstring>

#include "output/halvexview.h"
#include "output/tileplan.h"
#include "platform/fileio.h"

namespace {

constexpr std::size_t kPathChars = 255;  // paths live in 256-character buffers

class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& flag_;
};

int DecimalDigits(long long n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

void CHalvexView::WriteTiles(std::string outputPath) {
  using Outcome = RunReport::Outcome;
  RunningFlag running(bRunning_);
  report_ = RunReport{};
  // A left click before this run must not stop it.
  bAbortRequested = false;

  auto refuse = [&](Outcome outcome, std::string message) {
    report_.outcome = outcome;
    report_.sMessage = std::move(message);
    host_.MessageBox(report_.sMessage);
  };

  // 1-2: the output path and the folder named by it less its last four
  // characters. Both live in 256-character buffers.
  if (outputPath.size() < 4) {
    refuse(Outcome::Refused, "输出路径 \"" + outputPath + "\" 太短：至少需要 4 个字符。");
    return;
  }
  if (outputPath.size() > kPathChars) {
    refuse(Outcome::Refused, "输出路径太长（" + std::to_string(outputPath.size()) +
                                 " 个字符，最多 255 个）：" + outputPath);
    return;
  }
  std::memset(szOutPath, 0, sizeof szOutPath);
  std::memcpy(szOutPath, outputPath.data(), outputPath.size());
  char szFold[256] = {};
  std::memcpy(szFold, szOutPath, outputPath.size() - 4);
  report_.sFolder = szFold;

  // 5: the settings, loaded afresh for every run.
  if (!halvex::LoadOutputSettings(sSettingsPath, settings)) {
    refuse(Outcome::SettingsUnreadable, kFileInUse);
    return;
  }
  bSettingsLoaded_ = true;

  // 6: the plan, refused before anything is written when it cannot give a
  // sound run.
  const halvex::TilePlan plan = halvex::ComputeTilePlan(settings);
  nTilesX = plan.nTilesX;
  nTilesY = plan.nTilesY;
  if (std::string problem = halvex::CheckTilePlan(settings, plan, nMemoryCap, bPlainPath); !problem.empty()) {
    refuse(Outcome::Refused, problem);
    return;
  }
  const long long lastNumber = static_cast<long long>(plan.nTilesX) * plan.nTilesY;
  if (std::strlen(szFold) + 1 + DecimalDigits(lastNumber) + 4 > kPathChars) {
    refuse(Outcome::Refused, "输出路径太长：分块文件名 \"" + std::string(szFold) + "/" +
                                 std::to_string(lastNumber) + ".bmp\" 超过 255 个字符。");
    return;
  }

  // 3: the folder, once the settings are known to be sound.
  int error = 0;
  if (!halvex::MakeFolder(szFold, error)) {
    refuse(Outcome::FolderFailed, "无法创建输出文件夹 \"" + std::string(szFold) +
                                      "\"：" + std::strerror(error));
    return;
  }

  report_.nTilesTotal = lastNumber;
  if (bPlainPath) {
    PlainWalk(plan, szFold);
  } else {
    FastWalk(plan, szFold);
  }
}

bool CHalvexView::RemoveStaleTiles(const char* szFold) {
  int error = 0;
  const long removed = halvex::RemoveNumberedTiles(szFold, error);
  if (removed < 0) {
    report_.outcome = RunReport::Outcome::StaleNotRemoved;
    report_.sMessage = "无法删除输出文件夹 \"" + std::string(szFold) + "\" 中以前的分块文件：" +
                       std::strerror(error);
    host_.MessageBox(report_.sMessage);
    return false;
  }
  report_.nStaleRemoved = removed;
  return true;
}

bool CHalvexView::CountTile(bool bBlank, int nError, const char* path) {
  if (bBlank) {
    ++report_.nTilesBlank;
    return true;
  }
  if (nError == 0) {
    ++report_.nTilesWritten;
    return true;
  }
  ++report_.nTilesFailed;
  if (report_.nTilesFailed == 1) {
    report_.nFirstError = nError;
    report_.sFirstFailedPath = path;
  }
  if (halvex::IsDiskFullError(nError)) {
    // Walking on would only fail again for every tile.
    report_.outcome = RunReport::Outcome::DiskFull;
    report_.sMessage = std::strerror(nError);
    return false;
  }
  return true;
}

bool CHalvexView::BeginTileRow(const halvex::TilePlan& plan, int bx, int by, int ty) {
  // Keep the window alive, honour an abort, show the progress.
  host_.PumpMessages();
  if (bAbortRequested) {
    report_.outcome = RunReport::Outcome::Aborted;
    return false;
  }
  ShowProgress(plan, bx, by, ty);
  return true;
}

void CHalvexView::ShowProgress(const halvex::TilePlan& plan, int bx, int by, int ty) {
  char sz[256];
  std::snprintf(sz, sizeof sz, "X分块%d Y分块%d -- %d of %d , %d of %d ,%d of %d  ", nTilesX, nTilesY,
                bx, plan.nBlocksX, by, plan.nBlocksY, ty, plan.nBlockTilesY);
  host_.SetMainWindowText(sz);
}

// The walk as first designed: the renderer reads the circle list for every
// block and paints every disc, each tile is copied onto the tile surface and
// read back whole. Kept as the reference the fast walk is tested against.
void CHalvexView::PlainWalk(const halvex::TilePlan& plan, const char* szFold) {
  using Outcome = RunReport::Outcome;
  const int blockWidth = static_cast<int>(plan.nBlockWidth);
  const int blockHeight = static_cast<int>(plan.nBlockHeight);
  const int tileEdge = static_cast<int>(plan.nTileEdge);
  CSurface blockBitmap, tileBitmap;
  if (!blockBitmap.Create(blockWidth, blockHeight) || !tileBitmap.Create(tileEdge, tileEdge)) {
    report_.outcome = Outcome::NoMemory;
    report_.sMessage = "内存不足：无法创建 " + std::to_string(blockWidth) + " x " +
                       std::to_string(blockHeight) + " 像素的块表面。";
    host_.MessageBox(report_.sMessage);
    return;
  }
  CDC blockDC(&blockBitmap), tileDC(&tileBitmap);
  blockDC.SetBkMode(TRANSPARENT);
  tileDC.SetBkMode(TRANSPARENT);
  char szTmpName[256];
  char szN0[32];

  bool staleRemoved = false;
  for (int bx = 1; bx <= plan.nBlocksX; ++bx) {
    for (int by = 1; by <= plan.nBlocksY; ++by) {
      // 9.1: paint the block.
      const halvex::BlockOffset off = halvex::BlockOffsetOf(plan, bx, by);
      if (!DrawDiscs(&blockDC, CRect{0, 0, blockWidth, blockHeight}, off.offX, off.offY)) {
        report_.outcome = Outcome::ListUnreadable;
        report_.sMessage = kFileInUse;
        return;
      }
      report_.skipped = skipped_;
      // Settings and circle list are both read: the numbered tiles of an
      // earlier run go, so the folder never mixes two layouts.
      if (!staleRemoved && !RemoveStaleTiles(szFold)) return;
      staleRemoved = true;

      for (int ty = 1; ty <= plan.nBlockTilesY; ++ty) {
        if (!BeginTileRow(plan, bx, by, ty)) return;
        // 9.2.4: cut and store each tile of the row.
        for (int tx = 1; tx <= plan.nBlockTilesX; ++tx) {
          const halvex::TileCut cut = halvex::TileOf(plan, bx, by, tx, ty);
          if (cut.bSkipped) continue;
          tileDC.StretchBlt(0, 0, tileEdge, tileEdge, &blockDC, (tx - 1) * plan.nTileSize,
                            (ty - 1) * plan.nTileSize + tileEdge, tileEdge, -tileEdge, SRCCOPY);
          std::memset(szTmpName, 0, sizeof szTmpName);
          std::memset(szN0, 0, sizeof szN0);
          std::strcpy(szTmpName, szFold);
          std::snprintf(szN0, sizeof szN0, "/%d.bmp", cut.number);
          std::strcat(szTmpName, szN0);
          ++report_.nTilesWalked;
          const int done = WriteBitmapFile(tileBitmap, szTmpName);
          if (!CountTile(done && bLastTileBlank, done ? 0 : nLastWriteError, szTmpName)) return;
        }
      }
    }
  }
  report_.outcome = Outcome::Completed;
}
