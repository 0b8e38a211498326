// What the view needs of the window system, as a small interface of our own.
// The desktop application implements it over Qt widgets, and the tests with a
// recorder that answers the dialogs and message boxes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/surface.h"

namespace halvex {

// Open and save file dialogs: the texts and flags the caller asks for. The
// filter is in the "Name (*.ext)|*.ext||" form; the host translates it.
struct FileDialogRequest {
  bool bOpen = true;
  std::string sDefaultExt;
  std::string sFileName;
  unsigned nFlags = 0;
  std::string sFilter;
  std::string sTitle;  // empty: the platform's default title
  std::string sInitialDir;  // the folder it opens in; empty: the host's choice
  // The run's output rather than an input: the host remembers the folders
  // of the two apart.
  bool bOutput = false;
};

enum : unsigned {
  OFN_READONLY = 0x1,
  OFN_OVERWRITEPROMPT = 0x2,
  OFN_HIDEREADONLY = 0x4,
};

struct FileDialogResult {
  std::string sPathName;  // full path of the chosen file
  std::string sFileExt;   // its extension without the dot, empty when none
};

class CViewHost {
 public:
  virtual ~CViewHost() = default;

  // Modal message box with an OK button, owned by the view and captioned with
  // the application title.
  virtual void MessageBox(std::string_view text) = 0;
  // Modal question with Yes and No buttons, likewise; true for Yes.
  virtual bool Confirm(std::string_view text) = 0;
  // The view's client rectangle (origin 0, 0).
  virtual CRect GetClientRect() = 0;
  // Asks for a repaint of the whole client area later.
  virtual void Invalidate(bool erase) = 0;
  // The main window's caption.
  virtual void SetMainWindowText(std::string_view text) = 0;
  // Gives up the rest of the time slice, then dispatches every pending message
  // (dropping close requests addressed to the view itself) until none is left.
  virtual void PumpMessages() = 0;
  // Shows a file dialog; nothing when it is cancelled.
  virtual std::optional<FileDialogResult> DoFileDialog(const FileDialogRequest& request) = 0;
  // A run begins: what shows the last run's output is out of date from now.
  virtual void RunStarted() {}
  // A run's progress: tiles walked of the plan's total, after every tile.
  virtual void ShowRunProgress(long long /*done*/, long long /*total*/) {}
  // The run has ended, however it ended; its progress goes.
  virtual void EndRunProgress() {}
};

}  // namespace halvex
