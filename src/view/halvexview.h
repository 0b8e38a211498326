// CHalvexView: the desktop's view. It holds the two input paths, the four
// flags, the output settings record and the tile counts; it paints the
// preview, and a right click runs the tiling engine into the folder the user
// names. It reaches the window system only through CViewHost, so the desktop
// and the tests run the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "view/viewhost.h"
#include "layout/circlelist.h"
#include "layout/disclist.h"
#include "layout/outputsettings.h"
#include "output/engine.h"
#include "output/overview.h"
#include "output/tileplan.h"
#include "platform/surface.h"

namespace halvex {

// The file of tile (col, row) of `plan` in `folder`, counted from 1 at the
// top left. The desktop writes BMP tiles.
std::string TileFilePath(const std::string& folder, const TilePlan& plan, int col, int row,
                         TileFormat format = TileFormat::Bmp);

class CHalvexView {
 public:
  static constexpr const char* kHint = "【编辑】->Read Data , 鼠标右键输出bmp，左键中止";
  static constexpr const char* kFileInUse = "TXT file in use";
  static constexpr const char* kDone = "处理完毕!";

  explicit CHalvexView(CViewHost& host) : host_(host) {}
  virtual ~CHalvexView() = default;
  CHalvexView(const CHalvexView&) = delete;
  CHalvexView& operator=(const CHalvexView&) = delete;

  std::string sCircleListPath;
  std::string sSettingsPath;
  char szOutPath[256] = {};
  bool bSettingsChosen = false;
  bool bCircleListChosen = false;
  bool bRedrawAllowed = true;
  bool bAbortRequested = false;
  OutputSettings settings;  // zeros until a run loads the file: dScale 0 draws nothing
  int nTilesX = 0;
  int nTilesY = 0;

  // Our additions: the memory bound of a run and its render threads. The
  // desktop keeps one thread, so that its messages are pumped before every
  // tile row.
  std::size_t nMemoryCap = kDefaultMemoryCap;
  int nJobs = 1;

  // Handlers. OnDraw paints the preview when bRedrawAllowed (and clears it),
  // then the hint; during a run the preview waits, bRedrawAllowed stays set
  // and the run's end asks the host for a repaint.
  void OnDraw(CDC* pDC);
  void OnEditReadData();
  // The same, with the two dialogs opening on these files (a file dropped
  // onto the window and the settings found beside it): the person still
  // confirms or changes each. Either may be empty.
  void OnEditReadData(const std::string& circleList, const std::string& settingsFile);
  void OnViewAllowRedraw();
  void OnLButtonDown();
  void OnRButtonDown();

  // Clears the area to black, maps it y-up with the origin at its bottom-left
  // corner (the mapping stays set) and paints every disc of the circle list
  // white, shifted by (xOffset, yOffset) pixels. Returns 1, also when a file is
  // not chosen yet (no disc then); 0 when the circle list cannot be opened,
  // after the message "TXT file in use". The pen is restored either way.
  int DrawDiscs(CDC* pDC, CRect area, int xOffset, int yOffset);

  // The tiled output run into the folder named by outputPath less its last
  // four characters: the engine, with this view's messages pumped and the
  // progress caption set before every tile row. Its outcome is in LastRun();
  // an input that cannot be opened shows "TXT file in use".
  void WriteTiles(std::string outputPath);

  // Stores the surface as a 1-bit .bmp file at path, or nothing when it holds
  // no white pixel. Returns 1 when done (file written or blank tile), 0 when
  // the file could not be written completely: nothing is left under its name.
  int WriteBitmapFile(const CSurface& bitmap, std::string path);

  // The overview of the last run's folder, its longer side at most
  // `longestSide` pixels: the tiles the run wrote and those of earlier runs
  // it left in place (an aborted run's), read back from their files. Nothing
  // before a run has loaded the settings (or while one goes on).
  std::unique_ptr<OverviewImage> MakeOverview(int longestSide) const;
  // The file of tile (col, row) of the last run, counted from 1 at the top left.
  std::string TilePathOf(int col, int row) const;

  bool IsRunning() const { return bRunning_; }
  const RunReport& LastRun() const { return report_; }
  const SkippedLines& LastSkipped() const { return skipped_; }
  // The completion message: "处理完毕!", followed by what went wrong, if
  // anything the run has not shown already: the run's error, its tiles, the
  // first tile that failed, every manifest or report that could not be
  // written (each once) and the skipped lines.
  static std::string CompletionMessage(const RunReport& report);

 private:
  class RunProgress;

  CViewHost& host_;
  DiscListCache cache_;
  bool bRunning_ = false;
  bool bSettingsLoaded_ = false;  // a run has loaded the settings file
  RunReport report_;
  SkippedLines skipped_;
  std::vector<std::uint8_t> writeBlock_;
};

}  // namespace halvex
