// The desktop as a Linux user reaches for it: the command line without a
// display, the first window size, the dialogs' window buttons, the toolbar
// docked at a side and floating, dropped files, the keys for the mouse's
// buttons, the folders the dialogs open in and the status after a run.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <clocale>
#include <cwchar>

#include "app_fixture.h"

namespace halvex {
namespace {

// The command line's answers come without a display: no X server, no
// platform chosen, and the standard error free of Qt's complaints.
TEST(CommandLineTest, AnswersWithoutADisplayAndExitStatuses) {
  const struct {
    QStringList args;
    int exitCode;
    const char* stdoutHas;
    const char* stderrHas;
  } cases[] = {
      {{"--help"}, 0, "--version", nullptr},
      {{"--version"}, 0, "halvex 1.0.0.1", nullptr},
      {{"--bogus"}, 1, nullptr, "bogus"},
      {{"a.hlx", "b.hlx"}, 1, nullptr, "只能打开一个文档"},
  };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  for (const auto& c : cases) {
    const std::string label = c.args.join(' ').toStdString();
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(HALVEX_BIN), c.args);
    ASSERT_TRUE(p.waitForFinished(60000)) << label;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << label;
    EXPECT_EQ(p.exitCode(), c.exitCode) << label;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (c.stdoutHas) {
      EXPECT_TRUE(out.contains(QString::fromUtf8(c.stdoutHas))) << label << ": " << out.toStdString();
    }
    if (c.stderrHas) {
      EXPECT_TRUE(err.contains(QString::fromUtf8(c.stderrHas))) << label << ": " << err.toStdString();
    } else {
      EXPECT_TRUE(err.isEmpty()) << label << ": " << err.toStdString();
    }
    EXPECT_FALSE(err.contains(QStringLiteral("removeTranslator"))) << label;
  }
}

// The descriptions of the help start in one terminal column, the Chinese
// argument name's included (measured with the C library's wcwidth).
TEST(CommandLineTest, HelpDescriptionsShareOneTerminalColumn) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const QString help = ParseCommandLine({QStringLiteral("halvex"), QStringLiteral("--help")}).sText;
  std::set<int> columns;
  int lines = 0;
  for (const QString& line : help.split(QLatin1Char('\n'))) {
    if (!line.startsWith(QLatin1String("  "))) continue;
    const int gap = line.indexOf(QLatin1String("  "), 2);
    ASSERT_GT(gap, 0) << line.toStdString();
    int start = gap;
    while (start < line.size() && line[start] == QLatin1Char(' ')) ++start;
    int column = 0;
    for (const wchar_t c : line.left(start).toStdWString()) column += std::max(0, ::wcwidth(c));
    columns.insert(column);
    ++lines;
  }
  std::setlocale(LC_CTYPE, "C");
  EXPECT_GE(lines, 4);  // -h, --help-all, -v and 文件
  EXPECT_EQ(columns.size(), 1u) << help.toStdString();
}

// A document named on the command line that cannot be opened: its box, and
// the program ends with status 1 without entering its message loop.
TEST(AppStartTest, ADocumentThatCannotBeOpenedEndsTheStartWithStatusOne) {
  TempDir config, dir;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config.Path().string()));
  ScriptedPrompter prompter;
  CPrompter::Install(&prompter);
  CHalvexApp app;
  const QString missing = QString::fromStdString(dir / "missing.txt");
  EXPECT_EQ(RunDesktop(app, {missing}), 1);
  EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("无法打开文档 %1。").arg(missing)});
  CPrompter::Install(nullptr);
}

// The first size: 800 x 600 where it fits, else what the free area leaves,
// with the window manager's frame inside the free area on every screen.
TEST(FirstWindowTest, TheFrameFitsTheFreeAreaOfEveryScreen) {
  const QMargins frames[] = {{}, {1, 21, 1, 5}, {4, 28, 4, 8}};
  const QRect screens[] = {{0, 0, 800, 600}, {0, 0, 1024, 768}, {0, 0, 1280, 1024}};
  for (const QRect& screen : screens) {
    // The whole screen, and the screen less a panel along its top.
    for (const QRect& free : {screen, screen.adjusted(0, 24, 0, 0)}) {
      for (const QMargins& frame : frames) {
        const QRect window = FirstWindowGeometry(free, frame);
        const QRect outer = window.marginsAdded(frame);
        EXPECT_TRUE(free.contains(outer)) << screen.width() << "x" << free.height() << " frame " << frame.top();
        const QSize room = free.size().shrunkBy(frame);
        EXPECT_EQ(window.size(), QSize(800, 600).boundedTo(room)) << screen.width();
      }
    }
  }
}

// A prompter that shows the real message boxes, and looks at every dialog
// that is run (and at the message box shown) instead of waiting for a
// person.
class LookingPrompter : public CPrompter {
 public:
  struct Seen {
    QString title;
    Qt::WindowFlags flags;
    QWindow* transientParent = nullptr;
    int width = 0;
  };
  std::vector<Seen> seen;
  static Seen Look(QWidget& w) {
    w.winId();  // the window, so that its transient parent is set
    return {w.windowTitle(), w.windowFlags(), w.windowHandle() ? w.windowHandle()->transientParent() : nullptr,
            w.width()};
  }
  // The next modal box is looked at and closed as soon as it shows.
  void LookAtNextBox() {
    QTimer::singleShot(0, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      seen.push_back(Look(*w));
      w->close();
    });
  }
  int Exec(QDialog& dialog) override {
    dialog.show();
    seen.push_back(Look(dialog));
    dialog.hide();
    return QDialog::Rejected;
  }
};

// Every dialog is transient for the main window, with a caption and a close
// box and no minimise box; message boxes are as wide as their captions.
TEST_F(AppTest, DialogsAreTransientWithACloseBoxOnlyAndTheirCaptionsFit) {
  LookingPrompter looking;
  CPrompter::Install(&looking);
  frame->show();
  looking.LookAtNextBox();
  looking.MessageBox(frame, AppTitle(), QStringLiteral("短"));
  looking.LookAtNextBox();
  looking.Confirm(frame, AppTitle(), QStringLiteral("要替换它吗?"));
  frame->Action(ID_APP_ABOUT)->trigger();
  frame->Action(ID_FILE_OPEN)->trigger();
  frame->Action(ID_FILE_PRINT_SETUP)->trigger();
  CPrompter::Install(&prompter);
  ASSERT_EQ(looking.seen.size(), 5u);
  const QFontMetrics fm(QApplication::font());
  for (std::size_t i = 0; i < looking.seen.size(); ++i) {
    const auto& s = looking.seen[i];
    EXPECT_TRUE(s.flags & Qt::CustomizeWindowHint) << i;
    EXPECT_TRUE(s.flags & Qt::WindowCloseButtonHint) << i;
    EXPECT_FALSE(s.flags & Qt::WindowMinimizeButtonHint) << i;
    EXPECT_FALSE(s.flags & Qt::WindowMaximizeButtonHint) << i;
    EXPECT_EQ(s.transientParent, frame->windowHandle()) << i;
  }
  // The caption in bold, and room for the window's icon and buttons.
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(looking.seen[i].title, AppTitle());
    EXPECT_GE(looking.seen[i].width, boldMetrics.horizontalAdvance(AppTitle()) + 5 * boldMetrics.height()) << i;
  }
}

// Where the window manager gives a dialog a minimise box anyway, a modal
// dialog minimised comes back at once, and its owner with it.
TEST_F(AppTest, AMinimisedDialogComesBackWithItsOwner) {
  CPrompter real;
  CPrompter::Install(&real);
  frame->show();
  bool minimised = false, back = false;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    box->setWindowState(Qt::WindowMinimized);
    frame->setWindowState(Qt::WindowMinimized);  // as a window manager takes the owner along
    minimised = box->isMinimized();
    QTimer::singleShot(0, [&, box] {
      back = box->isVisible() && !box->isMinimized() && !frame->isMinimized();
      box->close();
    });
  });
  frame->Action(ID_APP_ABOUT)->trigger();
  CPrompter::Install(&prompter);
  EXPECT_TRUE(minimised);
  EXPECT_TRUE(back);
}

// The main window at its first size fits the screen.
TEST_F(AppTest, TheFirstWindowFitsTheScreen) {
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(free.contains(frame->frameGeometry()));
  // Near 800 x 600 (the platform here draws no frame; the first size
  // leaves room for a usual one).
  EXPECT_GE(frame->width(), 780);
  EXPECT_GE(frame->height(), 550);
}

// The recent files are kept as absolute paths: one opened by a relative name
// opens again from another folder.
TEST_F(AppTest, RecentFilesAreAbsoluteAndOpenFromAnotherFolder) {
  WriteText(dir / "notes.hlx", "");
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path().string())));
  EXPECT_TRUE(app->OpenDocumentFile(QStringLiteral("notes.hlx")));
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(config.Path().string())));
  const QString absolute = QString::fromStdString(dir / "notes.hlx");
  ASSERT_FALSE(app->RecentFiles().isEmpty());
  EXPECT_EQ(app->RecentFiles().front(), absolute);
  EXPECT_TRUE(app->OnCmdMsg(ID_FILE_MRU_FILE1, true));
  QDir::setCurrent(before);
  EXPECT_TRUE(prompter.messages.isEmpty()) << prompter.messages.join('|').toStdString();
  EXPECT_EQ(app->RecentFiles().front(), absolute);
}

// Docked at a side the toolbar is a column; back at the top, a row.
TEST_F(AppTest, ToolbarDockedAtASideIsAColumn) {
  frame->show();
  CToolBarWnd* bar = frame->ToolBar();
  auto buttons = [&] {
    std::vector<QRect> r;
    for (QAction* a : bar->Slots())
      if (!a->isSeparator()) r.push_back(bar->widgetForAction(a)->geometry());
    return r;
  };
  for (const Qt::DockWidgetArea area : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea, Qt::TopDockWidgetArea}) {
    frame->addDockWidget(area, bar);
    QApplication::processEvents();
    const bool side = area != Qt::TopDockWidgetArea;
    EXPECT_EQ(bar->Orientation(), side ? Qt::Vertical : Qt::Horizontal) << area;
    std::set<int> lefts, tops;
    for (const QRect& b : buttons()) {
      lefts.insert(b.left());
      tops.insert(b.top());
      EXPECT_TRUE(bar->widget()->rect().contains(b)) << area;  // none clipped
    }
    EXPECT_EQ((side ? lefts : tops).size(), 1u) << area;
    const int thickness = side ? bar->width() : bar->height();
    EXPECT_LT(thickness, 2 * buttons().front().width() + 8) << area;
  }
}

// Floating, the toolbar re-flows its buttons as it is resized either way:
// made narrower it grows taller, made shorter it grows wider, and no button
// is ever cut off.
TEST_F(AppTest, FloatingToolbarReflowsInEitherDirection) {
  frame->show();
  CToolBarWnd* bar = frame->ToolBar();
  bar->setFloating(true);
  QApplication::processEvents();
  auto rowsIfAllShown = [&] {
    std::set<int> tops;
    for (QAction* a : bar->Slots()) {
      if (a->isSeparator()) continue;
      const QRect b = bar->widgetForAction(a)->geometry();
      if (!bar->widget()->rect().contains(b) || !bar->rect().contains(b.translated(bar->widget()->pos()))) return 0;
      tops.insert(b.top());
    }
    return static_cast<int>(tops.size());
  };
  bar->resize(400, bar->height());
  QApplication::processEvents();
  EXPECT_EQ(rowsIfAllShown(), 1);
  bar->resize(60, bar->height());  // narrower only
  QApplication::processEvents();
  const int narrowRows = rowsIfAllShown();
  EXPECT_GT(narrowRows, 2);
  bar->resize(bar->width(), bar->height() / 2);  // shorter only
  QApplication::processEvents();
  const int shortRows = rowsIfAllShown();
  EXPECT_GT(shortRows, 0);
  EXPECT_LT(shortRows, narrowRows);
  EXPECT_GT(bar->width(), 60);
}

// Records where the view's mouse presses land.
class PressRecorder : public QObject {
 public:
  std::vector<std::pair<Qt::MouseButton, QPoint>> presses;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) {
      const auto* m = static_cast<QMouseEvent*>(e);
      presses.emplace_back(m->button(), m->position().toPoint());
    }
    return false;
  }
};

// The context-menu keys (Menu, Shift+F10) are a right click at the view's
// centre: they start a run.
TEST_F(AppTest, ContextMenuKeysStartARunAtTheViewsCentre) {
  PressRecorder recorder;
  view->installEventFilter(&recorder);
  ReadData(kDiscs, kSettings);
  frame->show();
  frame->activateWindow();
  const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Menu), QKeyCombination(Qt::SHIFT, Qt::Key_F10)};
  int n = 0;
  for (const QKeyCombination key : keys) {
    prompter.messages.clear();
    const std::string out = "run" + std::to_string(++n) + ".bmp";
    prompter.files.push_back(QString::fromStdString(dir / out));
    QTest::keyClick(view, key.key(), key.keyboardModifiers());
    EXPECT_EQ(view->View().LastRun().outcome, RunReport::Outcome::Completed) << n;
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("处理完毕!")}) << n;
    EXPECT_FALSE(halvex::test::FilesIn(dir / ("run" + std::to_string(n))).empty()) << n;
    ASSERT_EQ(recorder.presses.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(recorder.presses.back().first, Qt::RightButton);
    EXPECT_EQ(recorder.presses.back().second, QRectF(view->rect()).center().toPoint()) << n;
  }
  view->removeEventFilter(&recorder);
}

// During a run Esc stops it as a left click does, and read data is greyed;
// both come back as they were when it ends.
TEST_F(AppTest, EscStopsARunAndReadDataIsGreyedDuringIt) {
  ReadData(kDiscs, kSettings);
  frame->show();
  frame->activateWindow();
  // Before a run Esc does nothing.
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(view->View().bAbortRequested);
  bool pressed = false, readDataEnabledDuringRun = true;
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) {
    if (pressed || !t.startsWith(QStringLiteral("X分块"))) return;
    pressed = true;
    frame->UpdateCommandUI();
    readDataEnabledDuringRun = frame->Action(ID_EDIT_READDATA)->isEnabled();
    QTest::keyClick(view, Qt::Key_Escape);
  });
  prompter.files.push_back(QString::fromStdString(dir / "out.bmp"));
  RightClick();
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(readDataEnabledDuringRun);
  const RunReport& r = view->View().LastRun();
  EXPECT_EQ(r.outcome, RunReport::Outcome::Aborted);
  EXPECT_EQ(r.nTilesWalked, 2);  // the first tile row of the first block
  frame->UpdateCommandUI();
  EXPECT_TRUE(frame->Action(ID_EDIT_READDATA)->isEnabled());
}

// The status bar says how the run ended until the next action replaces it.
TEST_F(AppTest, TheStatusBarTellsHowTheRunEnded) {
  ReadData(kDiscs, kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();
  const RunReport& r = view->View().LastRun();
  ASSERT_EQ(r.outcome, RunReport::Outcome::Completed);
  const QString done = frame->MessageText();
  EXPECT_TRUE(done.startsWith(QStringLiteral("输出完成：写出 %1 个分块，空白 %2 个，失败 0 个，共 %3 个，用时 ")
                                  .arg(r.nTilesWritten)
                                  .arg(r.nTilesBlank)
                                  .arg(r.nTilesTotal)))
      << done.toStdString();
  EXPECT_TRUE(done.endsWith(QStringLiteral(" 秒 — ") + QString::fromStdString(dir / "gui"))) << done.toStdString();
  frame->Action(ID_FILE_SAVE)->hover();
  EXPECT_EQ(frame->MessageText(), QStringLiteral("保存活动文档"));

  // Stopped, and failed.
  bool clicked = false;
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) {
    if (clicked || !t.startsWith(QStringLiteral("X分块"))) return;
    clicked = true;
    view->View().OnLButtonDown();
  });
  prompter.files.push_back(QString::fromStdString(dir / "stopped.bmp"));
  RightClick();
  EXPECT_TRUE(frame->MessageText().startsWith(QStringLiteral("输出已中止：写出 "))) << frame->MessageText().toStdString();
  fs::remove(dir / "s.txt");
  prompter.files.push_back(QString::fromStdString(dir / "failed.bmp"));
  RightClick();
  EXPECT_EQ(view->View().LastRun().outcome, RunReport::Outcome::Failed);
  EXPECT_TRUE(frame->MessageText().startsWith(QStringLiteral("输出失败"))) << frame->MessageText().toStdString();
}

// The dialogs of the inputs and of the output remember their folders apart,
// also after a restart.
TEST_F(AppTest, InputAndOutputFoldersAreRememberedApart) {
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  WriteText(dir / "in/c.txt", kDiscs);
  WriteText(dir / "in/s.txt", kSettings);
  prompter.files = {QString::fromStdString(dir / "in/c.txt"), QString::fromStdString(dir / "in/s.txt"),
                    QString::fromStdString(dir / "out/tiles.bmp")};
  frame->Action(ID_EDIT_READDATA)->trigger();
  RightClick();
  ASSERT_EQ(prompter.fileRequests.size(), 3u);
  EXPECT_TRUE(prompter.fileRequests[2].bOutput);
  EXPECT_EQ(prompter.fileRequests[2].sInitialDir, dir / "in");  // no output folder yet: the inputs'

  auto expectFolders = [&](const std::string& when) {
    const std::size_t first = prompter.fileRequests.size();
    prompter.files = {std::nullopt, std::nullopt, std::nullopt};
    frame->Action(ID_FILE_OPEN)->trigger();
    RightClick();
    ASSERT_EQ(prompter.fileRequests.size(), first + 2) << when;
    EXPECT_EQ(prompter.fileRequests[first].sInitialDir, dir / "in") << when;
    EXPECT_EQ(prompter.fileRequests[first + 1].sInitialDir, dir / "out") << when;
  };
  expectFolders("after the run");
  frame->close();
  app->ExitInstance();
  app.reset();
  app = std::make_unique<CHalvexApp>();
  ASSERT_TRUE(app->InitInstance());
  frame = app->m_pMainWnd;
  view = frame->View();
  prompter.files = {QString::fromStdString(dir / "in/c.txt"), QString::fromStdString(dir / "in/s.txt")};
  frame->Action(ID_EDIT_READDATA)->trigger();
  expectFolders("after a restart");
}

// In the real save dialog, the name of a folder of tiles typed without its
// ".bmp" names that output (the folder's tiles are then asked about), where
// a plain folder's name still goes into the folder.
class TypingPrompter : public CPrompter {
 public:
  QString navigatedTo;
  QStringList messages, questions;
  void MessageBox(QWidget*, const QString&, const QString& text) override { messages << text; }
  bool Confirm(QWidget*, const QString&, const QString& text) override {
    questions << text;
    return true;
  }
  int Exec(QDialog& dialog) override {
    auto* f = qobject_cast<QFileDialog*>(&dialog);
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!f || !edit) return QDialog::Rejected;
    const QString folder = f->directory().absolutePath();
    edit->setText(QStringLiteral("plain"));
    dialog.accept();
    navigatedTo = f->directory().absolutePath();
    f->setDirectory(folder);
    edit->setText(QStringLiteral("gui"));
    dialog.accept();
    return dialog.result();
  }
};

TEST_F(AppTest, ATileFoldersNameWithoutItsExtensionNamesThatOutput) {
  ReadData(kDiscs, kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();
  const std::size_t tiles = halvex::test::FilesIn(dir / "gui").size();
  ASSERT_GT(tiles, 0u);
  fs::create_directories(dir / "plain");

  TypingPrompter typing;
  CPrompter::Install(&typing);
  RightClick();
  CPrompter::Install(&prompter);
  EXPECT_EQ(typing.navigatedTo, QString::fromStdString(dir / "plain"));
  ASSERT_EQ(typing.questions.size(), 1) << typing.messages.join('|').toStdString();
  EXPECT_TRUE(typing.questions[0].startsWith(QStringLiteral("文件夹中已有"))) << typing.questions[0].toStdString();
  EXPECT_EQ(std::string(view->View().szOutPath), dir / "gui.bmp");
  EXPECT_EQ(view->View().LastRun().outcome, RunReport::Outcome::Completed);
  EXPECT_EQ(typing.messages, QStringList{QStringLiteral("处理完毕!")});
  EXPECT_FALSE(fs::exists(dir / "gui/gui"));
}

// Files dropped onto the window: a circle list starts read data with both
// dialogs opening on it and on the settings beside it; a document opens.
TEST_F(AppTest, DroppedFilesStartReadDataOrOpenADocument) {
  fs::create_directories(dir / "named");
  WriteText(dir / "named/sieve.txt", kDiscs);
  WriteText(dir / "named/sieve-settings.txt", kSettings);
  WriteText(dir / "named/other.txt", kSettings);  // a settings file too, but not by name
  fs::create_directories(dir / "lone");
  WriteText(dir / "lone/holes.txt", kDiscs);
  WriteText(dir / "lone/params.txt", kSettings);
  fs::create_directories(dir / "none");
  WriteText(dir / "none/holes.txt", kDiscs);
  WriteText(dir / "elsewhere.txt", kSettings);
  WriteText(dir / "notes.hlx", "");
  const struct {
    std::vector<std::string> dropped;
    std::string list, settings;  // what the two dialogs open on; "" for nothing offered
  } cases[] = {
      {{"named/sieve.txt"}, "named/sieve.txt", "named/sieve-settings.txt"},
      {{"lone/holes.txt"}, "lone/holes.txt", "lone/params.txt"},
      {{"none/holes.txt"}, "none/holes.txt", ""},
      {{"elsewhere.txt", "none/holes.txt"}, "none/holes.txt", "elsewhere.txt"},
  };
  auto drop = [&](const std::vector<std::string>& files) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(dir / f));
    mime->setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    const bool accepted = enter.isAccepted();
    QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    if (accepted) QApplication::sendEvent(frame, &dropped);
    QApplication::processEvents();
    delete mime;
    return accepted;
  };
  for (const auto& c : cases) {
    const std::string label = c.dropped.front();
    prompter.fileRequests.clear();
    prompter.files = {std::nullopt, std::nullopt};
    ASSERT_TRUE(drop(c.dropped)) << label;
    ASSERT_EQ(prompter.fileRequests.size(), 2u) << label;
    const FileDialogRequest& list = prompter.fileRequests[0];
    const FileDialogRequest& settings = prompter.fileRequests[1];
    EXPECT_EQ(fs::path(list.sInitialDir) / list.sFileName, dir / c.list) << label;
    EXPECT_EQ(list.sTitle, "选择圆的坐标列表txt文件:x y r");
    if (c.settings.empty()) {
      EXPECT_EQ(settings.sFileName, "txt") << label;  // the dialog's usual first name
    } else {
      EXPECT_EQ(fs::path(settings.sInitialDir) / settings.sFileName, dir / c.settings) << label;
    }
  }
  // A document opens as Open would.
  prompter.fileRequests.clear();
  ASSERT_TRUE(drop({"notes.hlx"}));
  EXPECT_TRUE(prompter.fileRequests.empty());
  EXPECT_EQ(app->GetDocument()->GetPathName(), QString::fromStdString(dir / "notes.hlx"));
  EXPECT_TRUE(frame->windowTitle().startsWith(QStringLiteral("notes.hlx - ")));

  // During a run nothing is taken.
  ReadData(kDiscs, kSettings);
  bool refused = false, asked = false;
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) {
    if (asked || !t.startsWith(QStringLiteral("X分块"))) return;
    asked = true;
    refused = !drop({"named/sieve.txt"});
  });
  prompter.files = {QString::fromStdString(dir / "out.bmp")};
  RightClick();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace halvex
