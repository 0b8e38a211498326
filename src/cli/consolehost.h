// The view's host on a console: message boxes go to stderr, the caption
// becomes progress, the file dialogs answer with the paths of the command line,
// and SIGINT/SIGTERM act as a left click during the run.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "output/halvexview.h"

namespace halvex {

enum class ProgressMode { None, Lines, Bar };

class ConsoleHost : public CViewHost {
 public:
  ConsoleHost(std::FILE* err, ProgressMode mode) : err_(err), mode_(mode) {}

  void SetView(CHalvexView* view) { view_ = view; }
  // Answers for the next file dialogs, in order; an empty queue cancels.
  void QueueDialogAnswer(std::string path) { answers_.push_back(std::move(path)); }
  void SetQuietMessages(bool quiet) { quietMessages_ = quiet; }
  void StartClock() { start_ = std::chrono::steady_clock::now(); }
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // Ends a progress bar line, if one is showing.
  void FinishProgress();

  void MessageBox(std::string_view text) override;
  CRect GetClientRect() override { return {}; }
  void Invalidate(bool) override {}
  void SetMainWindowText(std::string_view text) override;
  void PumpMessages() override;
  std::optional<FileDialogResult> DoFileDialog(const FileDialogSpec& request) override;

  // Installs SIGINT and SIGTERM handlers that request an abort; true once one
  // of them has arrived.
  static void InstallSignalHandlers();
  static bool SignalArrived();

 private:
  std::FILE* err_;
  ProgressMode mode_;
  CHalvexView* view_ = nullptr;
  std::deque<std::string> answers_;
  bool quietMessages_ = false;
  bool barShowing_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace halvex
