#include "cli/consoleprogress.h"

#include <csignal>
#include <string>

namespace halvex {

namespace {
volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int) { g_signal = 1; }
}  // namespace

void ConsoleProgress::InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool ConsoleProgress::SignalArrived() { return g_signal != 0; }

void ConsoleProgress::ForgetSignal() { g_signal = 0; }

void ConsoleProgress::TileRowBegun(const TilePlan& plan, const TileRowPosition& at) {
  if (mode_ == ProgressMode::Lines) {
    std::fprintf(err_, "%s\n", ProgressCaption(plan, at).c_str());
  } else if (mode_ == ProgressMode::Bar) {
    DrawBar();
  }
}

void ConsoleProgress::TilesDone(long long done, long long total) {
  done_ = done;
  total_ = total;
  // A terminal needs no more than about ten redraws a second.
  if (mode_ == ProgressMode::Bar && std::chrono::steady_clock::now() - lastDrawn_ > std::chrono::milliseconds(100)) {
    DrawBar();
  }
}

void ConsoleProgress::DrawBar() {
  lastDrawn_ = std::chrono::steady_clock::now();
  const double total = static_cast<double>(total_ > 0 ? total_ : 1);
  const double fraction = static_cast<double>(done_) / total;
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(kWidth, '-');
  for (int i = 0; i < filled && i < kWidth; ++i) bar[i] = '#';
  const double elapsed = Elapsed();
  char eta[32] = "--:--";
  if (done_ > 0) {
    const long left = static_cast<long>(elapsed * (total - static_cast<double>(done_)) / static_cast<double>(done_) + 0.5);
    std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
  }
  std::fprintf(err_, "\r[%s] %lld/%lld tiles  %.1f s  left %s ", bar.c_str(), done_, total_, elapsed, eta);
  std::fflush(err_);
  bBarShowing_ = true;
}

void ConsoleProgress::Finish() {
  if (!bBarShowing_) return;
  DrawBar();  // where the run ended, whatever the last redraw showed
  std::fputc('\n', err_);
  bBarShowing_ = false;
}

}  // namespace halvex
