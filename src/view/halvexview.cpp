#include "view/halvexview.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "layout/discrender.h"
#include "messages/messages.h"
#include "output/bitmapwriter.h"
#include "output/tileplan.h"
#include "output/tilesink.h"
#include "platform/fileio.h"
#include "platform/folder.h"
#include "platform/textformat.h"

namespace halvex {

namespace fs = std::filesystem;

namespace {

// Sets the flag for its lifetime and tells the host when the run begins and
// when it is over; a preview that waited for the run's end is asked for then.
class RunningFlag {
 public:
  RunningFlag(bool& flag, const bool& redrawAllowed, CViewHost& host)
      : flag_(flag), redrawAllowed_(redrawAllowed), host_(host) {
    flag_ = true;
    host_.RunStarted();
  }
  ~RunningFlag() {
    flag_ = false;
    host_.EndRunProgress();
    if (redrawAllowed_) host_.Invalidate(false);
  }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& flag_;
  const bool& redrawAllowed_;
  CViewHost& host_;
};

}  // namespace

// Before every tile row the run pumps the view's messages (a left click there
// sets bAbortRequested) and, unless it stops, shows where it is in the main
// window's caption.
class CHalvexView::RunProgress : public RunObserver {
 public:
  explicit RunProgress(CHalvexView& view) : view_(view) {}
  bool ShouldStop() override {
    view_.host_.PumpMessages();
    return view_.bAbortRequested;
  }
  void TileRowBegun(const TilePlan& plan, const TileRowPosition& at) override {
    view_.host_.SetMainWindowText(RunProgressCaption(RunPositionOf(plan, at)));
  }
  void TilesDone(long long done, long long total) override { view_.host_.ShowRunProgress(done, total); }

 private:
  CHalvexView& view_;
};

int CHalvexView::DrawDiscs(CDC* pDC, CRect area, int xOffset, int yOffset) {
  PrepareArea(*pDC, area);
  skipped_.Clear();
  if (!bSettingsChosen || !bCircleListChosen) return 1;
  // Until a run has loaded the settings into the record, a preview places
  // the discs with the chosen settings file read into a copy: the record
  // itself is written by runs only.
  const OutputSettings* placement = &settings;
  OutputSettings preview;
  if (!bSettingsLoaded_) {
    preview = settings;
    if (!LoadOutputSettings(sSettingsPath, preview)) placement = &preview;
  }
  // The parse is kept while the file is unchanged.
  std::shared_ptr<const DiscList> list;
  // A layout in another format (by its extension or first bytes) is read
  // through its own source; the text list through the cache.
  if (const Error e = OpenDiscSource(sCircleListPath, InputOptions{}, &cache_)->ReadAll(list, {})) {
    const bool told = e.code == ErrorCode::CircleListUnreadable || e.code == ErrorCode::CsvHeaderInvalid ||
                      e.code == ErrorCode::LayoutInvalid || e.code == ErrorCode::LayoutNotCircles ||
                      e.code == ErrorCode::LayoutTooManyDiscs;
    host_.MessageBox(told ? ErrorText(e, Language::Chinese) : kFileInUse);
    return 0;
  }
  skipped_ = list->skipped;
  PaintDiscs(*pDC, *list, *placement, xOffset, yOffset);
  return 1;
}

void CHalvexView::OnDraw(CDC* pDC) {
  const CRect rect = host_.GetClientRect();
  const int width = rect.Width();
  const int height = rect.Height();
  // A paint during a run comes from the run's own message pump, while the
  // run may hold the list: the preview waits for the run's end (which asks
  // for a repaint) and keeps its permission until then.
  if (bRedrawAllowed && !bRunning_) {
    DrawDiscs(pDC, rect, 0, 0);
    bRedrawAllowed = false;
  }
  pDC->TextOut(rect.left + width / 2, rect.top + height / 2, kHint);
}

void CHalvexView::OnEditReadData() { OnEditReadData({}, {}); }

void CHalvexView::OnEditReadData(const std::string& circleList, const std::string& settingsFile) {
  // A circle list changed in the middle of a run would corrupt its output.
  if (bRunning_) return;
  auto offer = [](FileDialogRequest& request, const std::string& file) {
    if (file.empty()) return;
    const fs::path path(file);
    request.sInitialDir = path.parent_path().string();
    request.sFileName = path.filename().string();
  };
  FileDialogRequest dlg;
  dlg.bOpen = true;
  dlg.sDefaultExt = "*.txt";
  dlg.sFileName = "txt";
  dlg.nFlags = OFN_READONLY;
  dlg.sFilter = "TXT Files (*.txt)|*.txt||";
  dlg.sTitle = "选择圆的坐标列表txt文件:x y r";
  FileDialogRequest dlg2 = dlg;
  offer(dlg, circleList);
  bool circleListChosenNow = false;
  if (auto chosen = host_.DoFileDialog(dlg)) {
    sCircleListPath = chosen->sPathName;
    bCircleListChosen = true;
    circleListChosenNow = true;
  }

  // The settings file usually sits beside the circle list just chosen.
  if (circleListChosenNow) dlg2.sInitialDir = fs::path(sCircleListPath).parent_path().string();
  offer(dlg2, settingsFile);
  dlg2.sFilter = "Text Files (*.txt)|*.txt||";
  dlg2.sTitle = "选择输出BMP的设置txt文件";
  if (auto chosen = host_.DoFileDialog(dlg2)) {
    sSettingsPath = chosen->sPathName;
    bSettingsChosen = true;
  }
}

void CHalvexView::OnViewAllowRedraw() {
  bRedrawAllowed = true;
  host_.Invalidate(false);
}

void CHalvexView::OnLButtonDown() { bAbortRequested = true; }

void CHalvexView::OnRButtonDown() {
  if (!bSettingsChosen || !bCircleListChosen) return;
  // A second run started from within the running one's message pump would
  // write into the same surfaces and folder.
  if (bRunning_) return;

  FileDialogRequest dlg;
  dlg.bOpen = false;
  dlg.nFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  dlg.sFilter = "位图文件(*.bmp)|*.bmp|";
  dlg.bOutput = true;
  const auto chosen = host_.DoFileDialog(dlg);
  if (!chosen) return;

  std::string filename = chosen->sPathName;
  if (chosen->sFileExt.empty()) filename += ".bmp";
  // The save dialog asked about the file it names; the tiles of an earlier
  // run in the folder are worth a question of their own.
  std::string path;
  Folder folder;
  std::vector<long long> earlier;
  if (!OutputFolderOf(filename, path) && !folder.Open(path) && !folder.ListNumberedTiles(earlier) && !earlier.empty()) {
    char question[160];
    std::snprintf(question, sizeof question, "文件夹中已有 %zu 个分块文件，替换它们吗？", earlier.size());
    if (!host_.Confirm(question)) return;
  }
  WriteTiles(filename);
  host_.MessageBox(CompletionMessage(report_));
}

void CHalvexView::WriteTiles(std::string outputPath) {
  RunningFlag running(bRunning_, bRedrawAllowed, host_);
  report_ = RunReport{};
  // A left click before this run must not stop it.
  bAbortRequested = false;

  TileJob job;
  if (Error e = MakeTileJob(sCircleListPath, sSettingsPath, outputPath, job)) {
    report_.outcome = RunReport::Outcome::Failed;
    report_.error = std::move(e);
    return;
  }
  std::memset(szOutPath, 0, sizeof szOutPath);
  std::memcpy(szOutPath, outputPath.data(), outputPath.size());
  job.settings = settings;
  job.nJobs = nJobs;
  job.nMemoryCap = nMemoryCap;
  job.sTool = "halvex";
  RunProgress progress(*this);
  report_ = RunTiles(job, progress, &cache_);

  if (report_.bSettingsLoaded) {
    settings = report_.settings;
    bSettingsLoaded_ = true;
    nTilesX = report_.plan.nTilesX;
    nTilesY = report_.plan.nTilesY;
  }
  skipped_ = report_.skipped;
  const ErrorCode code = report_.error.code;
  if (code == ErrorCode::SettingsUnreadable || code == ErrorCode::CircleListUnreadable) {
    // "TXT file in use", and what the system said.
    host_.MessageBox(ErrorText(report_.error, Language::Chinese));
  }
}

std::unique_ptr<OverviewImage> CHalvexView::MakeOverview(int longestSide) const {
  if (bRunning_ || !report_.bSettingsLoaded || report_.sFolder.empty() || report_.plan.nTilesX <= 0 ||
      report_.plan.nTilesY <= 0) {
    return nullptr;
  }
  const TilePlan& plan = report_.plan;
  auto overview = std::make_unique<OverviewImage>(plan, longestSide);
  // The tiles the folder holds: those the run wrote and those of an earlier
  // run it left in place, as they are on disk now, in the run's format; one
  // that is gone, of another size or not a tile of the plan stays black.
  const TileSink& sink = TileSinkOf(report_.format);
  Folder folder;
  if (folder.Open(report_.sFolder)) return overview;
  std::vector<std::uint8_t> file, decoded;
  for (std::size_t i = 0; i < report_.tiles.size(); ++i) {
    if (report_.tiles[i].status != TileRecord::Status::Written && !report_.tiles[i].bEarlierKept) continue;
    const long long number = static_cast<long long>(i) + 1;
    if (sink.Load(folder, plan, number, ErrorCode::FolderUnreadable, file)) continue;
    const std::vector<std::uint8_t>* tile = sink.Decode(file, plan, decoded);
    if (!tile) continue;
    const auto [col, row] = TilePlaceOf(plan, number);
    overview->AddTile(col, row, tile->data());
  }
  return overview;
}

std::string TileFilePath(const std::string& folder, const TilePlan& plan, int col, int row, TileFormat format) {
  return folder + "/" + TileSinkOf(format).FileName(TileNumberAt(plan, col, row));
}

std::string CHalvexView::TilePathOf(int col, int row) const {
  return TileFilePath(report_.sFolder, report_.plan, col, row, report_.format);
}

int CHalvexView::WriteBitmapFile(const CSurface& bitmap, std::string path) {
  // Blank test: no white pixel, no file (an older file of that name stays).
  if (bitmap.IsEmpty() || !EncodeMonoBmp(bitmap, writeBlock_)) return 1;
  return StoreMonoBmp(writeBlock_, path) ? 0 : 1;
}

std::string CHalvexView::CompletionMessage(const RunReport& r) {
  using Outcome = RunReport::Outcome;
  std::string text = kDone;
  std::string shownError;  // the run's error as the box gives it in full
  const ErrorCode code = r.error.code;
  const bool diskFull = r.outcome == Outcome::Failed && code == ErrorCode::DiskFull;
  switch (r.outcome) {
    case Outcome::Completed:
    case Outcome::NotRun:
      break;
    case Outcome::Aborted:
      text += "\n输出已中止，未写完所有分块。";
      break;
    case Outcome::Failed:
      if (diskFull) {
        text += "\n磁盘已满，输出已停止。";
      } else if (code != ErrorCode::SettingsUnreadable && code != ErrorCode::CircleListUnreadable) {
        // The unreadable inputs have had their own box.
        shownError = ErrorText(r.error, Language::Chinese);
        text += "\n输出未完成：" + shownError;
      }
      break;
  }
  const bool walked = r.nTilesWalked > 0 || r.outcome == Outcome::Aborted;
  if (walked && r.outcome != Outcome::Completed) {
    text += Format("\n已写出 %lld 个分块文件，%lld 个失败，共 %lld 个分块。", r.nTilesWritten, r.nTilesFailed,
                   r.nTilesTotal);
  }
  if (r.nTilesFailed > 0 && (diskFull || r.error.code != ErrorCode::TileWriteFailed)) {
    // The tile and the system's reason, in the words of a failed tile write.
    Error first = r.firstTileError;
    first.code = ErrorCode::TileWriteFailed;
    text += "\n第一个失败：" + ErrorText(first, Language::Chinese);
  }
  // Every manifest, report or removal that failed, whatever became of the
  // tiles; the one that is the run's error is given once.
  for (const Error& e : r.reportErrors) {
    const std::string line = ErrorText(e, Language::Chinese);
    if (line != shownError) text += "\n" + line;
  }
  if (r.skipped.nCount > 0) {
    std::string lines;
    for (long long n : r.skipped.firstLines) {
      if (!lines.empty()) lines += ", ";
      lines += std::to_string(n);
    }
    if (r.skipped.nCount > static_cast<long long>(r.skipped.firstLines.size())) lines += ", …";
    text += Format("\n圆列表中有 %lld 行不是三个数，已跳过（行 %s）。", r.skipped.nCount, lines.c_str());
  }
  return text;
}

}  // namespace halvex
