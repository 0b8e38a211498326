// CHalvexApp: the application object. It sets up the settings store and the
// recent-file list, creates the document, the main frame and the view, and
// handles the application's own commands. CAboutDlg: the about box.
#pragma once

#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QSettings>
#include <QStringList>
#include <QTranslator>
#include <memory>

class QPrinter;

namespace halvex {

class CHalvexDoc;
class CMainFrame;

// The command line: an optional document to open, or --help or --version.
struct CCommandLineInfo {
  enum class Action {
    Open,         // start, with sFileName opened when it is not empty
    ShowHelp,     // print sText and end
    ShowVersion,  // likewise
    Refuse,       // an unknown option or too many files: sText says why
  };
  Action action = Action::Open;
  QString sFileName;
  QString sText;
};
// `arguments` as QCoreApplication::arguments() gives them, the program first.
CCommandLineInfo ParseCommandLine(const QStringList& arguments);

// The main window's first place: 800 x 600 or what fits, inside `available`
// (the screen's free area) together with the window manager's `frame`
// around it. The rectangle is the window's own, the frame outside it.
QRect FirstWindowGeometry(const QRect& available, const QMargins& frame);

class CHalvexApp {
 public:
  CHalvexApp();
  virtual ~CHalvexApp();
  CHalvexApp(const CHalvexApp&) = delete;
  CHalvexApp& operator=(const CHalvexApp&) = delete;

  // Start-up; false ends the program at once. `args` are the command line's
  // arguments after the program name.
  virtual bool InitInstance(const QStringList& args = {});
  // Stores the recent-file list and takes the translations out; called when
  // the message loop has ended (or the start failed).
  int ExitInstance();
  // Qt's own dialogs (file, print) and texts speak the UI's language.
  void LoadFrameworkTranslations();
  // Takes them out again while the Qt application is still there.
  void UnloadFrameworkTranslations();

  // The application's commands: About, New, Open, Print Setup, Exit and the
  // recent files. False when the command is not one of them.
  bool OnCmdMsg(int id, bool bExecute);
  void OnAppAbout();
  void OnFileNew();
  void OnFileOpen();
  void OnFilePrintSetup();
  bool OpenDocumentFile(const QString& path);

  // Kept as an absolute path.
  void AddToRecentFileList(const QString& path);
  QStringList RecentFiles() const { return recentFiles_; }
  QPrinter& Printer();
  CHalvexDoc* GetDocument() const { return doc_.get(); }

  CMainFrame* m_pMainWnd = nullptr;
  int m_nNumPreviewPages = 0;

 private:
  void SetRegistryKey(const QString& key);
  void LoadStdProfileSettings(int maxMRU);
  void SaveStdProfileSettings();
  bool ProcessShellCommand(const QStringList& args);

  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<CHalvexDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<QPrinter> printer_;
  QTranslator frameworkTexts_;
  bool bFrameworkTextsInstalled_ = false;
  QStringList recentFiles_;
  int maxRecentFiles_ = 0;
};

// The desktop after its command line: starts `app` with `args`, runs the
// message loop and ends it. A start that fails (a document that cannot be
// opened, say) has told why in its box and returns 1; else the loop's
// status.
int RunDesktop(CHalvexApp& app, const QStringList& args);

// The application object of the running program.
CHalvexApp* AfxGetApp();

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace halvex
