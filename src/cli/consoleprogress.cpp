/*
 * Turns the callbacks of a run into stderr progress. TilesDone stores the latest counts, and the
 * bar and line printers read them from there, so a redraw at the start of a tile row or in Finish
 * shows the last reported state. The sort of the discs has a bar of its own on the same terminal
 * line, and DrawBar ends that line before it draws. lastDrawn_ is the shared clock that spaces out
 * the output, and Finish has to come before any summary so that the summary starts on a fresh
 * line.
 */
#include "cli/consoleprogress.h"

#include <algorithm>
#include <csignal>
#include <string>

#include "platform/process.h"
#include "platform/textformat.h"

namespace halvex {

bool ConsoleProgress::ShouldStop() { return StopSignalArrived(); }

void ConsoleProgress::TileRowBegun(const TilePlan&, const TileRowPosition&) {
  if (mode_ == ProgressMode::Bar) DrawBar();
}

void ConsoleProgress::TilesDone(long long done, long long total) {
  done_ = done;
  total_ = total;
  // The limit is cleared before the stop, since later calls still have done at or above it and
  // would stop the process again after SIGCONT.
  if (stopAfter_ > 0 && done >= stopAfter_) {
    stopAfter_ = 0;
    std::raise(SIGSTOP);
  }
  const auto now = std::chrono::steady_clock::now();
  if (mode_ == ProgressMode::Bar) {
    // A terminal needs no more than about ten redraws a second.
    if (now - lastDrawn_ > std::chrono::milliseconds(100)) DrawBar();
  } else if (mode_ == ProgressMode::Lines && total > 0 && done < total) {
    // With 57 of 200 tiles done this is 570 / 200 = 2, so a line is due if the last one told tenth
    // 0 or 1.
    const long long tenth = done * 10 / total;
    if (tenth > lineTenth_ || now - lastDrawn_ >= std::chrono::duration<double>(lineSeconds_)) PrintLine();
  }
}

void ConsoleProgress::TemporaryStore(const std::string& place, long long discs) {
  if (bQuiet_) return;
  std::fprintf(err_,
               "halvex-tiles: the circle list does not fit the memory bound: its discs (about %lld) are sorted into "
               "a temporary disc store in %s, read block by block and gone when the run ends\n",
               discs, place.c_str());
  std::fflush(err_);
}

void ConsoleProgress::Sorting(double done) {
  if (mode_ == ProgressMode::None) return;
  const int percent = static_cast<int>(std::clamp(done, 0.0, 1.0) * 100);
  const auto now = std::chrono::steady_clock::now();
  if (mode_ == ProgressMode::Bar) {
    // Both tests must pass to redraw: the whole percent has changed and 100 ms have gone by. A
    // skipped call leaves sortPercent_ alone, so the change is still seen next time.
    if (percent == sortPercent_ || now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    std::fprintf(err_, "\rsorting the discs: %3d %%  %.1f s  left %s ", percent, Elapsed(),
                 TimeLeftText(Elapsed(), done).c_str());
    bSortShowing_ = true;
  } else {
    // A line a tenth, and besides every few seconds.
    if (percent / 10 == sortPercent_ / 10 && now - lastDrawn_ < std::chrono::duration<double>(lineSeconds_)) return;
    std::fprintf(err_, "halvex-tiles: sorting the discs, %d %%, %.1f s, about %s left\n", percent, Elapsed(),
                 TimeLeftText(Elapsed(), done).c_str());
  }
  sortPercent_ = percent;
  lastDrawn_ = now;
  std::fflush(err_);
}

std::string ConsoleProgress::Left() const {
  return TimeLeftText(Elapsed(), static_cast<double>(done_) / static_cast<double>(total_ > 0 ? total_ : 1));
}

void ConsoleProgress::PrintLine() {
  lastDrawn_ = std::chrono::steady_clock::now();
  // Also updated when the line was due by time, so the same tenth does not print a second line.
  lineTenth_ = total_ > 0 ? done_ * 10 / total_ : 0;
  std::fprintf(err_, "halvex-tiles: %lld of %lld tiles (%lld %%), %.1f s, about %s left\n", done_, total_,
               total_ > 0 ? done_ * 100 / total_ : 0, Elapsed(), Left().c_str());
  std::fflush(err_);
}

void ConsoleProgress::EndSortLine() {
  if (!bSortShowing_) return;
  std::fputc('\n', err_);
  bSortShowing_ = false;
}

void ConsoleProgress::DrawBar() {
  EndSortLine();
  lastDrawn_ = std::chrono::steady_clock::now();
  const double total = static_cast<double>(total_ > 0 ? total_ : 1);
  const double fraction = static_cast<double>(done_) / total;
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(kWidth, '-');
  for (int i = 0; i < filled && i < kWidth; ++i) bar[static_cast<std::size_t>(i)] = '#';
  std::fprintf(err_, "\r[%s] %lld/%lld tiles  %.1f s  left %s ", bar.c_str(), done_, total_, Elapsed(), Left().c_str());
  std::fflush(err_);
  bBarShowing_ = true;
}

void ConsoleProgress::Finish() {
  EndSortLine();
  if (!bBarShowing_) return;
  DrawBar();  // where the run ended, whatever the last redraw showed
  std::fputc('\n', err_);
  bBarShowing_ = false;
}

}  // namespace halvex
