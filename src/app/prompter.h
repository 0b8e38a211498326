// Modal dialogs of the desktop: message boxes and the open and save file
// dialogs. They go through one replaceable object, so that a test can answer
// them instead of a person.
#pragma once

#include <QString>
#include <Qt>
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

// The window flags of every dialog: a caption and a close box, and with
// `viewer` (a print preview) a maximise box. No minimise box: a dialog is
// transient for the main window, and under a window manager with no
// taskbar a minimised one would not come back, nor the window it holds.
Qt::WindowFlags DialogFlags(bool viewer = false);
// Under a window manager that gives a dialog a minimise box anyway, the
// dialog is shown again at once when minimised (with its owner, which some
// take with it). Every dialog run through the prompter gets this.
void KeepShown(QWidget& dialog);


// The folder a file dialog opens in when its request names none: for inputs
// and documents the folder of the one chosen last, for the run's output the
// folder of the output chosen last (at first the inputs'). The application
// keeps both between starts.
QString LastFolder();
void SetLastFolder(const QString& folder);
QString LastOutputFolder();
void SetLastOutputFolder(const QString& folder);
// A file dialog through the current prompter, opening in the last folder used
// for its kind unless the request names one; the chosen file's folder
// becomes the last of its kind.
std::optional<QString> AskFile(QWidget* owner, FileDialogRequest request);

// Whether `path` is a folder a run wrote tiles into: it holds the run's
// manifest or a numbered tile.
bool IsTileFolder(const QString& path);

// "TXT Files (*.txt)|*.txt||" -> "TXT Files (*.txt)": the filter in Qt's form.
QString QtNameFilter(const QString& filter);

}  // namespace halvex
