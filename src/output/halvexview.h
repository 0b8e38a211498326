// CHalvexView: the state of the whole system and the operations on it. The
// view holds the two input paths, the four flags, the output settings record
// and the tile counts; it paints the preview, runs the tiled output and writes
// the tile files. It reaches the window system only through CViewHost, so the
// desktop application, the command-line tool and the tests run the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/circlelist.h"
#include "layout/disclist.h"
#include "layout/outputsettings.h"
#include "output/tileplan.h"
#include "platform/surface.h"
#include "platform/viewhost.h"

// What the last output run did.
struct RunReport {
  enum class Outcome {
    NotRun,
    Completed,           // every tile walked
    Aborted,             // stopped by an abort request
    Refused,             // bad path or settings: nothing written
    SettingsUnreadable,  // the settings file could not be opened
    ListUnreadable,      // the circle list could not be opened
    FolderFailed,        // the output folder cannot be created
    StaleNotRemoved,     // tiles of an earlier run could not be removed
    NoMemory,            // a surface could not be created
    DiskFull,            // a tile failed for lack of space; the run stopped
  };
  Outcome outcome = Outcome::NotRun;
  std::string sFolder;
  std::string sMessage;  // the reason, for outcomes other than Completed/Aborted
  long long nTilesTotal = 0;   // tiles of the plan (not skipped)
  long long nTilesWalked = 0;  // handed to the writer
  long long nTilesWritten = 0;
  long long nTilesBlank = 0;
  long long nTilesFailed = 0;
  long long nStaleRemoved = 0;
  int nFirstError = 0;  // errno of the first failed tile
  std::string sFirstFailedPath;
  SkippedLines skipped;

  bool Succeeded() const { return outcome == Outcome::Completed && nTilesFailed == 0; }
};

class CHalvexView {
 public:
  static constexpr const char* kHint = "【编辑】->Read Data , 鼠标右键输出bmp，左键中止";
  static constexpr const char* kFileInUse = "TXT file in use";
  static constexpr const char* kDone = "处理完毕!";
  // Default bound on the memory of one run's surfaces.
  static constexpr std::size_t kDefaultMemoryCap = std::size_t{2} << 30;

  explicit CHalvexView(CViewHost& host) : host_(host) {}
  virtual ~CHalvexView() = default;
  CHalvexView(const CHalvexView&) = delete;
  CHalvexView& operator=(const CHalvexView&) = delete;

  // State, in the order of the member table.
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

  // Our additions: the memory bound of a run, and what the last write and the
  // last run did.
  std::size_t nMemoryCap = kDefaultMemoryCap;
  // Render threads of a run (each with its own pair of surfaces); the desktop
  // keeps one, so that its pump runs between tile rows.
  int nJobs = 1;
  // The reference road: the circle list read for every block, every disc
  // painted on every block, every tile copied and read back whole.
  bool bPlainPath = false;
  int nLastWriteError = 0;
  bool bLastTileBlank = false;

  // Handlers.
  void OnDraw(CDC* pDC);
  void OnEditReadData();
  void OnViewAllowRedraw();
  void OnLButtonDown();
  void OnRButtonDown();

  // Clears the area to black, maps it y-up with the origin at its bottom-left
  // corner (the mapping stays set) and paints every disc of the circle list
  // white, shifted by (xOffset, yOffset) pixels. Returns 1, also when a file is
  // not chosen yet (no disc then); 0 when the circle list cannot be opened,
  // after the message "TXT file in use". The pen is restored either way.
  int DrawDiscs(CDC* pDC, CRect area, int xOffset, int yOffset);

  // The tiled output run into the folder named by outputPath less its last four
  // characters. Its outcome is in LastRun().
  void WriteTiles(std::string outputPath);

  // Stores the surface as a 1-bit .bmp file at path, or nothing when it holds
  // no white pixel. Returns 1 when done (file written or blank tile), 0 when
  // the file could not be written completely: nothing is left under its name
  // and nLastWriteError holds errno's value.
  int WriteBitmapFile(const CSurface& bitmap, std::string path);

  bool IsRunning() const { return bRunning_; }
  const RunReport& LastRun() const { return report_; }
  const SkippedLines& LastSkipped() const { return skipped_; }
  // The completion message: "处理完毕!", followed by what went wrong, if anything.
  static std::string CompletionMessage(const RunReport& report);

  CViewHost& Host() { return host_; }

 private:
  void PlainWalk(const halvex::TilePlan& plan, const char* szFold);
  void FastWalk(const halvex::TilePlan& plan, const char* szFold);
  bool RemoveStaleTiles(const char* szFold);
  // Counts one walked tile; false when the run must stop (a full disk).
  bool CountTile(bool bBlank, int nError, const char* path);
  // Pumps, checks for an abort (false then) and shows the progress caption.
  bool BeginTileRow(const halvex::TilePlan& plan, int bx, int by, int ty);
  void ShowProgress(const halvex::TilePlan& plan, int bx, int by, int ty);

  CViewHost& host_;
  halvex::DiscListCache cache_;
  bool bRunning_ = false;
  bool bSettingsLoaded_ = false;  // a run has loaded the settings file
  RunReport report_;
  SkippedLines skipped_;
  std::vector<std::uint8_t> writeBlock_;
};
