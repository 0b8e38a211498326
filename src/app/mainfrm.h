// CMainFrame: the main window with its menu, dockable toolbar and status bar.
// Commands are routed to the view, the document, the frame and the
// application in that order; a command that none of them handles is shown
// disabled and its keys do nothing.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "output/engine.h"

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QProgressBar;
class QMenu;
class QProxyStyle;
class QTimer;

namespace halvex {

class CHalvexApp;
class CHalvexDoc;
class COverviewWnd;
class CToolBarWnd;
class CViewWindow;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  CMainFrame(CHalvexApp& app, CHalvexDoc& doc);
  ~CMainFrame() override;

  bool PreCreateWindow() { return true; }
  // Builds the bars; 0 on success, -1 when a bar cannot be made.
  int OnCreate();
  // Creates the view as the frame's client.
  CViewWindow* CreateView();

  CViewWindow* View() const { return view_; }
  QAction* Action(int command) const { return actions_.value(command); }
  CToolBarWnd* ToolBar() const { return toolBar_; }
  QMenu* RecentFilesMenu() const { return fileMenu_; }
  QString MessageText() const;
  QLabel* IndicatorPane(int index) const;  // 1 caps, 2 num, 3 scroll
  // A run's progress in the status bar: the bar and its text ("分块 k / n，
  // 剩余 …"), shown only while a run goes on.
  QProgressBar* RunProgressBar() const { return progressBar_; }
  QLabel* RunProgressText() const { return progressText_; }
  COverviewWnd* OverviewWindow() const;

  // Once the window manager has framed the shown window, makes it fit the
  // screen's free area with its frame, if it does not.
  void FitWhenFramed();

  // Routes a command; false when nothing handles it. With bExecute false it
  // only asks whether a handler exists.
  bool OnCmdMsg(int command, bool bExecute);
  // Enables the commands that have a handler and ticks the bar items.
  void UpdateCommandUI();
  // The framework's caption: the document title, " - " and the window title.
  void OnUpdateFrameTitle();
  void RebuildRecentFileMenu();
  void SetMessageText(const QString& text);
  void UpdateIndicators();

  // Files dropped onto the window: a circle list (by its name) or a
  // settings file (by its two lines) starts read data with the dialogs
  // opening on them, the settings found beside a lone circle list (see
  // SettingsFileBeside); any other file opens as a document.
  void OnDropFiles(const QStringList& paths);

  // Test hook: make the toolbar fail to load, as a missing resource would.
  static bool s_bFailToolbarForTest;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* MakeAction(int command, const QString& text);
  void OnViewToolbar();
  void OnViewStatusBar();
  void OnViewOverview();
  void OnRunStarted();
  void OnRunProgress(long long done, long long total);
  void OnRunEnded();
  // A press and release of `button` at the view's centre.
  void ClickView(Qt::MouseButton button);

  CHalvexApp& app_;
  CHalvexDoc& doc_;
  CViewWindow* view_ = nullptr;
  CToolBarWnd* toolBar_ = nullptr;
  QLabel* messagePane_ = nullptr;
  QLabel* indicators_[3] = {nullptr, nullptr, nullptr};
  QTimer* indicatorTimer_ = nullptr;
  QLabel* progressText_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QElapsedTimer runClock_;
  QPointer<COverviewWnd> overview_;
  QMenu* fileMenu_ = nullptr;
  QProxyStyle* menuStyle_ = nullptr;
  QAction* recentAnchor_ = nullptr;  // the separator after the recent files
  QHash<int, QAction*> actions_;
  QList<QAction*> recentActions_;
  bool bCloseAfterRun_ = false;
  QAction* runKey_ = nullptr;   // Menu, Shift+F10
  QAction* stopKey_ = nullptr;  // Esc, enabled during a run
};

// How the last run ended, for the status bar: the tiles written, blank,
// failed and in all, the time it took and the folder; or why it failed.
QString RunEndText(const RunReport& report, double seconds);

// Whether the file's name is that of a layout the run reads: a .txt circle
// list, or an extension the layout readers go by (.csv, .gds, .oas, .dxf,
// .drl and their kin).
bool IsLayoutFileName(const QString& path);
// Whether the file is a settings file: a regular file of at most 4 KiB whose
// two lines scan as the settings' six and four numbers.
bool IsSettingsFile(const QString& path);
// The settings file beside a circle list: "<name>-settings.txt",
// "<name>_settings.txt", "<name>.settings.txt" or "settings.txt" in its
// folder, else the folder's only settings file; empty when none or several.
QString SettingsFileBeside(const QString& circleList);

}  // namespace halvex
