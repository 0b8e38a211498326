// The command line's observer of a run: its progress on stderr, and SIGINT or
// SIGTERM as a request to stop at the next tile row.
#pragma once

#include <chrono>
#include <cstdio>

#include "output/engine.h"

namespace halvex {

enum class ProgressMode {
  None,
  Lines,  // plain lines for logs and job output, a few per run
  Bar,    // a bar redrawn in place, for a terminal
};

class ConsoleProgress : public RunObserver {
 public:
  // In Lines mode a line whenever another tenth of the tiles is done, and
  // besides when `lineSeconds` have passed since the last one.
  static constexpr double kLineSeconds = 5;

  ConsoleProgress(std::FILE* err, ProgressMode mode, double lineSeconds = kLineSeconds)
      : err_(err), mode_(mode), lineSeconds_(lineSeconds) {}

  bool ShouldStop() override;
  void TileRowBegun(const TilePlan& plan, const TileRowPosition& at) override;
  void TilesDone(long long done, long long total) override;
  void TemporaryStore(const std::string& place, long long discs) override;
  void Sorting(double done) override;

  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // Ends a progress bar, if one is showing, with the last counts.
  void Finish();
  // For tests that must act at a known point of a run: once `tiles` tiles
  // are done the process stops itself (SIGSTOP), to go on when it is sent
  // SIGCONT. 0: never.
  void StopSelfAfter(long long tiles) { stopAfter_ = tiles; }
  // What the run tells besides its progress (a temporary store) is told
  // whatever the mode, unless quiet.
  void SetQuiet(bool quiet) { bQuiet_ = quiet; }

 private:
  void DrawBar();
  // Ends the line a bar of the sort is drawn on.
  void EndSortLine();
  void PrintLine();
  // The time left at the pace so far, as "m:ss", or "--:--" before any tile.
  std::string Left() const;

  std::FILE* err_;
  ProgressMode mode_;
  double lineSeconds_;
  long long done_ = 0, total_ = 0;
  bool bBarShowing_ = false;
  long long lineTenth_ = 0;  // the tenth of the work the last line told
  int sortPercent_ = -1;     // the share of the sort last told
  bool bSortShowing_ = false;  // a bar of the sort is on the line
  long long stopAfter_ = 0;
  bool bQuiet_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDrawn_ = start_;
};

}  // namespace halvex
