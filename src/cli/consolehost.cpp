/*
 * Carries what a view tells its host during a run to stderr, and brings a stop request back the
 * other way. The signal handler leaves a flag, which PumpMessages reads when the view next calls
 * it and passes on as a click. Captions become plain lines, or a bar computed from the counts of
 * the view's LastRun, so SetView must come before the run for the bar and the stop to work.
 * barShowing_ ties the outputs together: a message first ends an open bar line.
 */
#include "cli/consolehost.h"

#include <csignal>
#include <cstring>

namespace halvex {

namespace {
// A handler may portably write only a volatile sig_atomic_t or a lock-free atomic, so the handler
// sets this and leaves the rest to PumpMessages.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int) { g_signal = 1; }
}  // namespace

void ConsoleHost::InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool ConsoleHost::SignalArrived() { return g_signal != 0; }

void ConsoleHost::FinishProgress() {
  if (barShowing_) std::fputc('\n', err_);
  barShowing_ = false;
}

void ConsoleHost::MessageBox(std::string_view text) {
  if (quietMessages_ && text == CHalvexView::kDone) return;
  FinishProgress();
  std::fprintf(err_, "halvex-tiles: %.*s\n", static_cast<int>(text.size()), text.data());
}

void ConsoleHost::SetMainWindowText(std::string_view text) {
  if (mode_ == ProgressMode::None) return;
  if (mode_ == ProgressMode::Lines || !view_) {
    std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
    return;
  }
  const RunReport& r = view_->LastRun();
  const double done = static_cast<double>(r.nTilesWalked);
  const double total = static_cast<double>(r.nTilesTotal > 0 ? r.nTilesTotal : 1);
  const double fraction = done / total;
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  const int filled = static_cast<int>(fraction * kWidth);
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
  bar[kWidth] = '\0';
  const double elapsed = Elapsed();
  char eta[32] = "--:--";
  if (done > 0) {
    // Scales the time so far by tiles left over tiles done: 10 of 40 tiles after 5 s gives 5 * 30
    // / 10 = 15, shown as "0:15".
    const long left = static_cast<long>(elapsed * (total - done) / done + 0.5);
    std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
  }
  std::fprintf(err_, "\r[%s] %lld/%lld tiles  %.1f s  left %s ", bar, r.nTilesWalked, r.nTilesTotal,
               elapsed, eta);
  std::fflush(err_);
  barShowing_ = true;
}

void ConsoleHost::PumpMessages() {
  if (g_signal && view_) view_->OnLButtonDown();
}

std::optional<FileDialogResult> ConsoleHost::DoFileDialog(const FileDialogSpec&) {
  if (answers_.empty()) return std::nullopt;
  FileDialogResult result;
  result.sPathName = std::move(answers_.front());
  answers_.pop_front();
  result.sFileExt = FileExtOf(result.sPathName);
  return result;
}

}  // namespace halvex
