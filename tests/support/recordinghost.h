// A view host for tests: records what the view shows and answers its dialogs.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "view/viewhost.h"

namespace halvex::test {

class RecordingHost : public CViewHost {
 public:
  std::vector<std::string> messages;
  std::vector<std::string> captions;
  std::vector<FileDialogRequest> dialogs;
  std::deque<std::optional<std::string>> answers;  // nullopt cancels
  std::vector<std::string> questions;
  std::deque<bool> confirmations;  // Yes when none is left
  int pumps = 0;
  int invalidations = 0;
  std::vector<std::pair<long long, long long>> progress;  // (done, total) as shown
  int progressEnds = 0;
  int runStarts = 0;
  CRect client{0, 0, 0, 0};
  std::function<void(int pump)> onPump;  // runs inside each pump pass

  void MessageBox(std::string_view text) override { messages.emplace_back(text); }
  bool Confirm(std::string_view text) override {
    questions.emplace_back(text);
    if (confirmations.empty()) return true;
    const bool yes = confirmations.front();
    confirmations.pop_front();
    return yes;
  }
  CRect GetClientRect() override { return client; }
  void Invalidate(bool) override { ++invalidations; }
  void SetMainWindowText(std::string_view text) override { captions.emplace_back(text); }
  void PumpMessages() override {
    ++pumps;
    if (onPump) onPump(pumps);
  }
  std::optional<FileDialogResult> DoFileDialog(const FileDialogRequest& request) override;
  void ShowRunProgress(long long done, long long total) override { progress.emplace_back(done, total); }
  void RunStarted() override { ++runStarts; }
  void EndRunProgress() override { ++progressEnds; }
};

}  // namespace halvex::test
