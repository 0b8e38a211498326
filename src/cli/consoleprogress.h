// The command line's observer of a run: progress on stderr (a line per tile
// row, or a bar on a terminal), and SIGINT/SIGTERM as a request to stop.
#pragma once

#include <chrono>
#include <cstdio>

#include "output/engine.h"

namespace halvex {

enum class ProgressMode { None, Lines, Bar };

class ConsoleProgress : public RunObserver {
 public:
  ConsoleProgress(std::FILE* err, ProgressMode mode) : err_(err), mode_(mode) {}

  bool ShouldStop() override { return SignalArrived(); }
  void TileRowBegun(const TilePlan& plan, const TileRowPosition& at) override;
  void TilesDone(long long done, long long total) override;

  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // Ends a progress bar, if one is showing, with the last counts.
  void Finish();

  // Installs SIGINT and SIGTERM handlers that ask the run to stop.
  static void InstallSignalHandlers();
  // Whether one of them has arrived (and not been forgotten since).
  static bool SignalArrived();
  static void ForgetSignal();

 private:
  void DrawBar();

  std::FILE* err_;
  ProgressMode mode_;
  long long done_ = 0, total_ = 0;
  bool bBarShowing_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace halvex
