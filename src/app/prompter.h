// Modal dialogs of the desktop: message boxes and the open and save file
// dialogs. They go through one replaceable object, so that a test can answer
// them instead of a person.
#pragma once

#include <QString>
#include <optional>

#include "view/viewhost.h"

class QDialog;
class QWidget;

namespace halvex {

class CPrompter {
 public:
  virtual ~CPrompter() = default;
  // Modal message box with an OK button.
  virtual void MessageBox(QWidget* owner, const QString& caption, const QString& text);
  // A file dialog as the request asks (filter in "Name (*.ext)|*.ext||" form);
  // the chosen full path, or nothing when cancelled.
  virtual std::optional<QString> FileDialog(QWidget* owner, const FileDialogRequest& request);
  // Question with Yes/No buttons (the overwrite prompt of the save dialog).
  virtual bool Confirm(QWidget* owner, const QString& caption, const QString& text);
  // Runs a modal dialog; returns its result.
  virtual int Exec(QDialog& dialog);

  // The object in use; a default one (real Qt dialogs) until one is set.
  static CPrompter& Current();
  // Installs `prompter` (not owned) or, with nullptr, the default one.
  static void Install(CPrompter* prompter);
};

// The folder a file dialog opens in when its request names none: the folder
// of the file chosen last in any of them. The application keeps it between
// starts.
QString LastFolder();
void SetLastFolder(const QString& folder);
// A file dialog through the current prompter, opening in the last folder used
// unless the request names one; the chosen file's folder becomes the last.
std::optional<QString> AskFile(QWidget* owner, FileDialogRequest request);

// "TXT Files (*.txt)|*.txt||" -> "TXT Files (*.txt)": the filter in Qt's form.
QString QtNameFilter(const QString& filter);

}  // namespace halvex
