// The desktop application's tests share this: the application started
// headless, with dialogs and message boxes answered by a scripted prompter.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPrintDialog>
#include <QProgressBar>
#include <QRegularExpression>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPrinter>
#include <QScrollArea>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <deque>
#include <set>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <optional>

#include "app/halvex.h"
#include "app/halvexdoc.h"
#include "app/mainfrm.h"
#include "app/overviewwnd.h"
#include "app/resource.h"
#include "app/toolbarwnd.h"
#include "app/prompter.h"
#include "app/viewwindow.h"
#include "support/testfiles.h"

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Not in an unnamed namespace: every test file's AppTest tests must share
// one fixture class.
namespace halvex {

namespace fs = std::filesystem;
using halvex::test::TempDir;
using halvex::test::WriteText;

// Stands in for the person at the desktop, so that no dialog waits for input. Answers are taken
// from the front of each queue, and what was asked is recorded in order. When nothing is scripted,
// a file dialog is cancelled, a question gets Yes and other dialogs are rejected.
class ScriptedPrompter : public CPrompter {
 public:
  // A std::nullopt entry is a cancelled dialog that still uses up its turn: {nullopt, "s.txt"}
  // cancels the first dialog and answers the second.
  std::deque<std::optional<QString>> files;
  std::vector<FileDialogRequest> fileRequests;
  QStringList messages;
  QStringList messageCaptions;
  std::function<int(QDialog&)> onExec;
  int execs = 0;

  void MessageBox(QWidget*, const QString& caption, const QString& text) override {
    messageCaptions << caption;
    messages << text;
  }
  std::optional<QString> FileDialog(QWidget*, const FileDialogRequest& request) override {
    fileRequests.push_back(request);
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
  QStringList questions;
  std::deque<bool> confirmations;  // Yes when none is left
  bool Confirm(QWidget*, const QString&, const QString& text) override {
    questions << text;
    if (confirmations.empty()) return true;
    const bool yes = confirmations.front();
    confirmations.pop_front();
    return yes;
  }
  int Exec(QDialog& dialog) override {
    ++execs;
    return onExec ? onExec(dialog) : QDialog::Rejected;
  }
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the application is made: the settings then live in this test's own folder,
    // and no list or folder of an earlier run leaks in.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config.Path().string()));
    CPrompter::Install(&prompter);
    app = std::make_unique<CHalvexApp>();
    ASSERT_TRUE(app->InitInstance());
    frame = app->m_pMainWnd;
    view = frame->View();
    // Delivers the first paint, which spends bRedrawAllowed; tests start after it.
    QApplication::processEvents();
  }
  void TearDown() override {
    // Null when InitInstance failed (TearDown still runs then) or when a test has ended the
    // application itself.
    if (frame) frame->close();
    app->ExitInstance();
    app.reset();
    CPrompter::Install(nullptr);
  }

  // Chooses the circle list and the settings through "read data".
  void ReadData(const std::string& circles, const std::string& settings) {
    WriteText(dir / "c.txt", circles);
    WriteText(dir / "s.txt", settings);
    // The order is that of the two dialogs in OnEditReadData. Answers a test has left in the queue
    // would be taken before these.
    prompter.files.push_back(QString::fromStdString(dir / "c.txt"));
    prompter.files.push_back(QString::fromStdString(dir / "s.txt"));
    frame->Action(ID_EDIT_READDATA)->trigger();
  }
  void RightClick() { QTest::mouseClick(view, Qt::RightButton, {}, QPoint(20, 20)); }

  TempDir config;
  TempDir dir;
  ScriptedPrompter prompter;
  // Declared after the prompter and the folders, so it is destroyed before them.
  std::unique_ptr<CHalvexApp> app;
  CMainFrame* frame = nullptr;
  CViewWindow* view = nullptr;
};

// Gives the 6 by 4 tiles the tests count on: 300 / 0.5 = 600 raster pixels in steps of 100, and
// 200 / 0.5 = 400. The disc at (125, 75) lands at ((125 + 150) / 0.5, (75 + 100) / 0.5) = (550,
// 350).
inline constexpr const char* kSettings = "300 200 1 0.5 150 100\n100 4 2 2\n";
inline constexpr const char* kDiscs = "-125 -75 8\n125 75 6\n0 0 20\n-100 0 3\n";

// Maps each file name to its bytes, so one comparison of two maps finds a missing, an added or a
// changed file.
inline std::map<std::string, std::vector<std::uint8_t>> Tiles(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> tiles;
  for (const std::string& name : halvex::test::FilesIn(folder)) tiles[name] = halvex::test::ReadBytes(folder + "/" + name);
  return tiles;
}

}  // namespace halvex
