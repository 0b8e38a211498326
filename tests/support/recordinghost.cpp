/*
 * Logs every file dialog request, then pops the next queued answer; an empty queue cancels just as
 * a queued nullopt does.
 */
#include "support/recordinghost.h"

#include "output/engine.h"

namespace halvex::test {

std::optional<FileDialogResult> RecordingHost::DoFileDialog(const FileDialogRequest& request) {
  dialogs.push_back(request);
  if (answers.empty()) return std::nullopt;
  auto answer = answers.front();
  answers.pop_front();
  if (!answer) return std::nullopt;
  return FileDialogResult{*answer, FileExtOf(*answer)};
}

}  // namespace halvex::test
