// The desktop application, headless: dialogs and message boxes are answered
// by a scripted prompter.
#include "app_fixture.h"

namespace halvex {
namespace {

// The fixture has already let the first paint happen, so the surface is read here without asking
// for a repaint. No file is chosen yet: DrawDiscs still clears the area to black, then returns
// before any disc.
TEST_F(AppTest, StartUpCaptionStatusAndFirstPaint) {
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("光子筛绘制--Corvanta--") + QString::fromLatin1(kContactAddress));
  EXPECT_EQ(frame->MessageText(), QStringLiteral("就绪"));
  EXPECT_TRUE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
  EXPECT_TRUE(frame->Action(ID_VIEW_STATUS_BAR)->isChecked());
  EXPECT_EQ(CViewWindow::AppTitle(), AppTitle());
  // The first paint rendered: black, with the hint on white at the centre.
  const CSurface& s = view->Surface();
  ASSERT_FALSE(s.IsEmpty());
  EXPECT_EQ(s.GetPixel(3, 3), RGB(0, 0, 0));
  // DrawDiscs leaves the y-up mapping set, so the hint's y of H/2 counts from the bottom and its
  // box begins at surface row H - H/2. With H = 301 that is row 151, and the 2 steps into the box.
  // Without DrawDiscs the row would be H/2, as the later paint test expects.
  EXPECT_EQ(s.GetPixel(s.Width() / 2 + 2, s.Height() - s.Height() / 2 + 2), RGB(255, 255, 255));
  EXPECT_FALSE(view->View().bRedrawAllowed);
  // A later paint after a change of size shows the window colour.
  frame->resize(frame->width() + 40, frame->height() + 30);
  view->repaint();
  const QColor window = view->palette().color(QPalette::Window);
  EXPECT_EQ(view->Surface().GetPixel(3, 3), RGB(window.red(), window.green(), window.blue()));
}

TEST_F(AppTest, MenusAccessKeysAcceleratorsAndDisabledCommands) {
  QStringList titles;
  for (QAction* a : frame->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"文件(&F)", "编辑(&E)", "查看(&V)", "帮助(&H)"}));
  // Entries are collected menu by menu in display order, without separators. The text after the
  // tab is part of the action's text, so a changed key label fails here as well as a changed name.
  QStringList items;
  for (QAction* top : frame->menuBar()->actions())
    for (QAction* a : top->menu()->actions())
      if (!a->isSeparator()) items << a->text();
  EXPECT_EQ(items, (QStringList{"新建(&N)\tCtrl+N", "打开(&O)...\tCtrl+O", "保存(&S)\tCtrl+S", "另存为(&A)...",
                                "打印(&P)...\tCtrl+P", "打印预览(&V)", "打印设置(&R)...", "最近文件", "退出(&X)",
                                "撤消(&U)\tCtrl+Z", "剪切(&T)\tCtrl+X", "复制(&C)\tCtrl+C", "粘贴(&P)\tCtrl+V",
                                "read data", "工具栏(&T)", "状态栏(&S)", "允许重绘", "总览", "关于 Halvex(&A)..."}));
  // The lists are compared in order, and Qt takes the first key of a list as the primary shortcut.
  // An empty list states that the command has no key at all.
  const struct {
    int id;
    QList<QKeySequence> keys;
  } accels[] = {
      {ID_FILE_NEW, {QKeySequence("Ctrl+N")}},
      {ID_FILE_OPEN, {QKeySequence("Ctrl+O")}},
      {ID_FILE_SAVE, {QKeySequence("Ctrl+S")}},
      {ID_FILE_PRINT, {QKeySequence("Ctrl+P")}},
      {ID_EDIT_UNDO, {QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")}},
      {ID_EDIT_CUT, {QKeySequence("Ctrl+X"), QKeySequence("Shift+Del")}},
      {ID_EDIT_COPY, {QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")}},
      {ID_EDIT_PASTE, {QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")}},
      {ID_NEXT_PANE, {QKeySequence("F6")}},
      {ID_PREV_PANE, {QKeySequence("Shift+F6")}},
      {ID_EDIT_READDATA, {}},
      {ID_VIEW_ALLOWREDRAW, {}},
  };
  for (const auto& a : accels) EXPECT_EQ(frame->Action(a.id)->shortcuts(), a.keys) << a.id;
  // Called directly, so that the enabled states below are read after an update and do not depend
  // on when the application would next make one.
  frame->UpdateCommandUI();
  for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE, ID_PREV_PANE, ID_FILE_MRU_FILE1})
    EXPECT_FALSE(frame->Action(id)->isEnabled()) << id;
  for (int id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW,
                 ID_FILE_PRINT_SETUP, ID_APP_EXIT, ID_EDIT_READDATA, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR,
                 ID_VIEW_ALLOWREDRAW, ID_APP_ABOUT})
    EXPECT_TRUE(frame->Action(id)->isEnabled()) << id;
  // The keys of disabled commands do nothing.
  int fired = 0;
  for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE, ID_PREV_PANE})
    QObject::connect(frame->Action(id), &QAction::triggered, [&] { ++fired; });
  // Qt matches window shortcuts against the active window, so without this the keys could go
  // unheard for the wrong reason and the test would prove nothing.
  frame->activateWindow();
  for (const char* key : {"Ctrl+Z", "Ctrl+X", "Ctrl+C", "Ctrl+V", "Alt+Backspace", "Shift+Del", "Ctrl+Ins",
                          "Shift+Ins", "F6", "Shift+F6"}) {
    const QKeySequence seq(key);
    QTest::keySequence(view, seq);
  }
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(prompter.messages.isEmpty());
}

// Uses hover() to stand for the pointer resting on an item. The message pane must follow each one:
// a command without a prompt empties the pane instead of leaving the text before it, which is why
// the redraw command is hovered after one that has a prompt.
TEST_F(AppTest, StatusPromptsAndTooltips) {
  frame->Action(ID_FILE_SAVE)->hover();
  EXPECT_EQ(frame->MessageText(), QStringLiteral("保存活动文档"));
  EXPECT_EQ(frame->Action(ID_FILE_SAVE)->toolTip(), QStringLiteral("保存"));
  frame->Action(ID_EDIT_READDATA)->hover();
  EXPECT_EQ(frame->MessageText(), QStringLiteral("read data"));
  frame->Action(ID_VIEW_ALLOWREDRAW)->hover();
  EXPECT_EQ(frame->MessageText(), QString());
  QWidget* saveButton = frame->ToolBar()->widgetForAction(frame->Action(ID_FILE_SAVE));
  ASSERT_NE(saveButton, nullptr);
  // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
  // Events given to postEvent elsewhere in these tests must be allocated with new, because Qt
  // deletes those.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(saveButton, &leave);
  EXPECT_EQ(frame->MessageText(), QStringLiteral("就绪"));
  // The lock-key panes are empty where the window system does not tell.
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(frame->IndicatorPane(i)->text().isEmpty());
}

TEST_F(AppTest, ToolbarSlotsAndViewMenuToggle) {
  const QList<QAction*> slotActions = frame->ToolBar()->Slots();
  ASSERT_EQ(slotActions.size(), 11);
  // A 0 marks a separator; the other slots are matched by the command id held in the action's
  // data. The order is the order on the bar, so 11 slots hold 8 buttons and 3 separators.
  const int expected[] = {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_EDIT_CUT, ID_EDIT_COPY,
                          ID_EDIT_PASTE, 0, ID_FILE_PRINT, 0, ID_APP_ABOUT};
  for (int i = 0; i < 11; ++i) {
    if (expected[i] == 0) {
      EXPECT_TRUE(slotActions[i]->isSeparator());
    } else {
      EXPECT_EQ(slotActions[i]->data().toInt(), expected[i]);
      EXPECT_FALSE(slotActions[i]->icon().isNull());
    }
  }
  const auto features = frame->ToolBar()->features();
  EXPECT_TRUE(features & QDockWidget::DockWidgetMovable);
  EXPECT_TRUE(features & QDockWidget::DockWidgetFloatable);
  EXPECT_TRUE(features & QDockWidget::DockWidgetClosable);
  EXPECT_EQ(frame->ToolBar()->allowedAreas(), Qt::AllDockWidgetAreas);
  EXPECT_EQ(frame->dockWidgetArea(frame->ToolBar()), Qt::TopDockWidgetArea);
  for (QAction* a : slotActions) {
    if (a->isSeparator()) continue;
    auto* button = qobject_cast<QToolButton*>(frame->ToolBar()->widgetForAction(a));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->autoRaise());  // flat
    EXPECT_EQ(button->toolTip(), a->toolTip());
  }
  // The tick and the bar must agree after hiding and again after showing: a tick that only
  // followed the first change would pass a single toggle.
  frame->Action(ID_VIEW_TOOLBAR)->trigger();
  EXPECT_FALSE(frame->ToolBar()->isVisible());
  EXPECT_FALSE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
  frame->Action(ID_VIEW_TOOLBAR)->trigger();
  EXPECT_TRUE(frame->ToolBar()->isVisible());
  EXPECT_TRUE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
  frame->Action(ID_VIEW_STATUS_BAR)->trigger();
  EXPECT_FALSE(frame->statusBar()->isVisible());
  EXPECT_FALSE(frame->Action(ID_VIEW_STATUS_BAR)->isChecked());
}

// Floating, the toolbar is a window of its own with a caption; narrowed, its
// buttons wrap into rows; closed, it hides and the View menu's tick goes.
TEST_F(AppTest, FloatingToolbarWrapsItsButtonsAndClosesLikeTheMenuItem) {
  frame->show();
  CToolBarWnd* bar = frame->ToolBar();
  bar->setFloating(true);
  QApplication::processEvents();
  EXPECT_TRUE(bar->isWindow());
  EXPECT_EQ(bar->windowTitle(), QStringLiteral("工具栏"));
  // Buttons of one row share the same top coordinate, so the number of distinct tops is the number
  // of rows. Separators are left out, as their geometry need not line up with the buttons.
  auto rowsOfButtons = [&] {
    std::set<int> tops;
    for (QAction* a : bar->Slots())
      if (!a->isSeparator()) tops.insert(bar->widgetForAction(a)->geometry().top());
    return tops.size();
  };
  // Wide enough for all 8 buttons in one row; the 70 pixels below force more than two. Events are
  // processed after each change so that the layout is done before the geometry is read.
  bar->resize(600, 80);
  QApplication::processEvents();
  EXPECT_EQ(rowsOfButtons(), 1u);
  bar->resize(70, 300);
  QApplication::processEvents();
  EXPECT_GT(rowsOfButtons(), 2u);
  // Closes the bar by its own window rather than by the menu, so the menu's tick has to learn of
  // it; the trigger afterwards must show the bar again, not hide it a second time.
  bar->close();
  QApplication::processEvents();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
  frame->Action(ID_VIEW_TOOLBAR)->trigger();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
}

// OnRButtonDown returns before its save dialog unless both files are chosen. No request therefore
// means that no run was begun, and no message that no completion box was shown.
TEST_F(AppTest, RightClickBeforeBothFilesDoesNothing) {
  RightClick();
  EXPECT_TRUE(prompter.fileRequests.empty());
  EXPECT_TRUE(prompter.messages.isEmpty());
}

TEST_F(AppTest, ReadDataWithTheFirstDialogCancelled) {
  WriteText(dir / "s.txt", kSettings);
  // The cancelled first dialog does not end the command: the view goes on to the settings dialog,
  // which takes the second answer. Each flag follows its own dialog, so one stays false while the
  // other is set.
  prompter.files = {std::nullopt, QString::fromStdString(dir / "s.txt")};
  frame->Action(ID_EDIT_READDATA)->trigger();
  ASSERT_EQ(prompter.fileRequests.size(), 2u);
  EXPECT_EQ(prompter.fileRequests[0].sTitle, "选择圆的坐标列表txt文件:x y r");
  EXPECT_EQ(prompter.fileRequests[1].sTitle, "选择输出BMP的设置txt文件");
  EXPECT_FALSE(view->View().bCircleListChosen);
  EXPECT_TRUE(view->View().bSettingsChosen);
  // One chosen file is not enough to run, so the count of dialogs stays at 2: no save dialog was
  // opened.
  RightClick();
  EXPECT_EQ(prompter.fileRequests.size(), 2u);
  // The view's filters end in two ways, "||" and "|"; both must reduce to the name with its
  // pattern, without any bar left over.
  EXPECT_EQ(QtNameFilter(QStringLiteral("TXT Files (*.txt)|*.txt||")), QStringLiteral("TXT Files (*.txt)"));
  EXPECT_EQ(QtNameFilter(QStringLiteral("位图文件(*.bmp)|*.bmp|")), QStringLiteral("位图文件(*.bmp)"));
}

TEST_F(AppTest, RightClickRunWritesTheSameTilesAsTheCommandLine) {
  ReadData(kDiscs, kSettings);
  QStringList captions;
  // The view sets the caption before each tile row, so this list records the run's course,
  // starting with its first tile row.
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) { captions << t; });
  prompter.files.push_back(QString::fromStdString(dir / "gui"));  // no extension: ".bmp" is added
  RightClick();
  // The bare text means more than that the run ended: CompletionMessage adds a line for an abort,
  // an error, a failed tile, a failed report or skipped lines, so nothing of the kind occurred.
  EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("处理完毕!")});
  EXPECT_EQ(prompter.messageCaptions, QStringList{AppTitle()});
  EXPECT_EQ(std::string(view->View().szOutPath), dir / "gui.bmp");
  ASSERT_FALSE(captions.isEmpty());
  // The blocks are 2 by 2 tiles here, so 6 by 4 tiles make 3 blocks across and 2 down, and each
  // block has 2 tile rows. The spaces, with the two at the end, are part of the caption.
  EXPECT_EQ(captions.front(), QStringLiteral("X分块6 Y分块4 -- 1 of 3 , 1 of 2 ,1 of 2  "));
  EXPECT_EQ(frame->windowTitle(), captions.back());  // the last caption stays

  QProcess cli;
  // Runs the command line tool on the same two input files. The folder is the output path less its
  // last four characters, so "cli.bmp" fills "cli" beside the desktop's "gui".
  cli.start(QStringLiteral(HALVEX_TILES_BIN),
            {QStringLiteral("--quiet"), QString::fromStdString(dir / "c.txt"), QString::fromStdString(dir / "s.txt"),
             QString::fromStdString(dir / "cli.bmp")});
  ASSERT_TRUE(cli.waitForFinished(60000));
  EXPECT_EQ(cli.exitCode(), 0);
  const auto gui = Tiles(dir / "gui"), cmd = Tiles(dir / "cli");
  // Without this, two empty folders would compare equal and the test would pass on nothing.
  EXPECT_FALSE(gui.empty());
  EXPECT_EQ(gui, cmd);
}

// Three runs into one folder: the first finds no numbered tiles and asks nothing, the second is
// answered No, the third Yes. The question comes after the save dialog, so each run uses up a file
// answer even when it is refused.
TEST_F(AppTest, AFolderOfTilesIsReplacedOnlyAfterAYes) {
  ReadData(kDiscs, kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();
  ASSERT_TRUE(prompter.questions.isEmpty());
  const auto tiles = Tiles(dir / "gui");
  ASSERT_FALSE(tiles.empty());

  prompter.messages.clear();
  // One scripted No. It is used up by the next question, so the third run below finds the queue
  // empty and gets the prompter's Yes.
  prompter.confirmations = {false};
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();
  ASSERT_EQ(prompter.questions.size(), 1);
  EXPECT_EQ(prompter.questions[0], QStringLiteral("文件夹中已有 %1 个分块文件，替换它们吗？").arg(tiles.size()));
  // After a No the view returns before WriteTiles and before the completion box, so a message here
  // would mean that the run went ahead.
  EXPECT_TRUE(prompter.messages.isEmpty());

  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();  // Yes
  EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("处理完毕!")});
  EXPECT_EQ(Tiles(dir / "gui"), tiles);
}

TEST_F(AppTest, LeftClickDuringTheRunStopsItAtTheNextTileRow) {
  ReadData(kDiscs, kSettings);
  bool clicked = false;
  // The caption serves as a hook into the running engine. ShouldStop pumps messages before a tile
  // row and the caption is set after that, so a click posted from here waits for the pump of the
  // next row: the first row is finished and the second never starts. The flag keeps it to one
  // click.
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) {
    if (clicked || !t.startsWith(QStringLiteral("X分块"))) return;
    clicked = true;
    // Delivered by the run's next pump.
    QCoreApplication::postEvent(view, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  });
  prompter.files.push_back(QString::fromStdString(dir / "out.bmp"));
  RightClick();
  const RunReport& r = view->View().LastRun();
  EXPECT_EQ(r.outcome, RunReport::Outcome::Aborted);
  EXPECT_EQ(r.nTilesWalked, 2);  // the first tile row of the first block
  ASSERT_EQ(prompter.messages.size(), 1);
  // The completion text opens with the same words for an aborted run; the abort is told on a line
  // after it.
  EXPECT_TRUE(prompter.messages[0].startsWith(QStringLiteral("处理完毕!")));
  EXPECT_TRUE(prompter.messages[0].contains(QStringLiteral("中止")));
}

// Sends a right click and the read data command into a run through its own message pump. A second
// run would write into the same folder, and a new circle list would change the input halfway; both
// handlers return on bRunning_ before opening any dialog.
TEST_F(AppTest, RightClickAndReadDataDuringARunAreRefused) {
  ReadData(kDiscs, kSettings);
  bool posted = false;
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) {
    if (posted || !t.startsWith(QStringLiteral("X分块"))) return;
    posted = true;
    QCoreApplication::postEvent(view, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                      Qt::RightButton, Qt::RightButton, Qt::NoModifier));
    // Queued, so that it runs from the run's pump like a real menu command, and not from within
    // the caption's signal.
    QMetaObject::invokeMethod(frame->Action(ID_EDIT_READDATA), &QAction::trigger, Qt::QueuedConnection);
  });
  prompter.files.push_back(QString::fromStdString(dir / "out.bmp"));
  // A bait: were the nested right click accepted, its save dialog would take this answer and a
  // folder "nested" would appear. Both that folder and the count of dialogs are checked below.
  prompter.files.push_back(QString::fromStdString(dir / "nested.bmp"));
  const std::size_t dialogsBefore = prompter.fileRequests.size();
  RightClick();
  EXPECT_TRUE(posted);
  EXPECT_EQ(prompter.fileRequests.size(), dialogsBefore + 1);  // only the run's own save dialog
  EXPECT_EQ(view->View().LastRun().outcome, RunReport::Outcome::Completed);
  EXPECT_FALSE(fs::exists(dir / "nested"));
  EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("处理完毕!")});
}

TEST_F(AppTest, ClosingDuringARunAbortsItThenCloses) {
  ReadData(kDiscs, kSettings);
  bool asked = false;
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) {
    if (asked || !t.startsWith(QStringLiteral("X分块"))) return;
    asked = true;
    // Queued, so the close arrives through the run's message pump, while the run is still on the
    // stack. It has to stop the run first and take effect only after the run has returned.
    QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
  });
  prompter.files.push_back(QString::fromStdString(dir / "out.bmp"));
  RightClick();
  EXPECT_EQ(view->View().LastRun().outcome, RunReport::Outcome::Aborted);
  EXPECT_TRUE(frame->isVisible());  // not under the running loop
  // The put-off close needs the event loop, which RightClick does not enter once the run is over;
  // qWait processes events while it waits.
  QTest::qWait(50);
  QApplication::processEvents();
  EXPECT_FALSE(frame->isVisible());
}

TEST_F(AppTest, SaveAsWritesAnEmptyFileThatHeadsTheRecentList) {
  const QString path = QString::fromStdString(dir / "layout-notes.hlx");
  prompter.files.push_back(path);
  frame->Action(ID_FILE_SAVE_AS)->trigger();
  ASSERT_TRUE(QFile::exists(path));
  // The size is asked by name, without opening the file: the document has no content, so saving
  // creates a file of 0 bytes.
  EXPECT_EQ(QFile(path).size(), 0);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("layout-notes.hlx - Halvex"));
  ASSERT_FALSE(app->RecentFiles().isEmpty());
  EXPECT_EQ(app->RecentFiles().front(), path);
  // New does not ask to save; the caption follows the framework's form.
  frame->Action(ID_FILE_NEW)->trigger();
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("无标题 - Halvex"));
  EXPECT_TRUE(prompter.messages.isEmpty());
  // Ends the first instance before a second is started, so that the recent list is stored for it
  // to read. Both use the settings folder set by the fixture.
  app->ExitInstance();

  // A second instance reads the list back and shows it, shortened to 30 characters.
  CHalvexApp second;
  ASSERT_TRUE(second.InitInstance());
  ASSERT_FALSE(second.RecentFiles().isEmpty());
  EXPECT_EQ(second.RecentFiles().front(), path);
  QStringList entries;
  for (QAction* a : second.m_pMainWnd->RecentFilesMenu()->actions())
    if (a->text().startsWith(QStringLiteral("&1 "))) entries << a->text();
  ASSERT_EQ(entries.size(), 1);
  // The entry starts with "&1 ", 3 characters that do not count towards the 30 of the shortened
  // path. The file name at its end must survive the shortening.
  EXPECT_LE(entries[0].size() - 3, 30);
  EXPECT_TRUE(entries[0].endsWith(QStringLiteral("layout-notes.hlx")));
  second.m_pMainWnd->close();
  // At most four entries.
  for (int i = 0; i < 6; ++i) app->AddToRecentFileList(QStringLiteral("/f%1").arg(i));
  EXPECT_EQ(app->RecentFiles().size(), 4);
}

// The document stores nothing, so a file that holds anything was opened as
// a document (a tile, a circle list) or chosen by mistake: Save and Save As
// refuse to replace it, name it in a box and leave every byte. An empty file
// is saved over as before.
TEST_F(AppTest, SaveNeverReplacesAFileThatHoldsAnything) {
  frame->show();
  frame->activateWindow();
  // Ctrl+S is matched against the active window; without waiting for activation the key could be
  // lost and the check would fail for a reason unrelated to saving.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  // The length is passed because the literal holds zero bytes: built from the bare pointer, the
  // string would end at the first of them. The file has 6 + 100 = 106 bytes.
  WriteText(dir / "6.bmp", std::string("BM\x3e\x00\x00\x00", 6) + std::string(100, '\xff'));
  WriteText(dir / "c.txt", kDiscs);
  WriteText(dir / "empty.hlx", "");
  // Three ways to the same command: key, toolbar button and menu action. The names in saveNames
  // are matched by index, so a new way needs its name at the same place.
  const std::function<void()> saves[] = {
      [&] { QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+S"))); },
      [&] {
        QTest::mouseClick(frame->ToolBar()->widgetForAction(frame->Action(ID_FILE_SAVE)), Qt::LeftButton);
      },
      [&] { frame->Action(ID_FILE_SAVE)->trigger(); },
  };
  const char* const saveNames[] = {"Ctrl+S", "the toolbar's Save", "Save in the menu"};
  for (const char* name : {"6.bmp", "c.txt"}) {
    const QString path = QString::fromStdString(dir / name);
    const auto before = halvex::test::ReadBytes(dir / name);
    ASSERT_FALSE(before.empty());
    prompter.files.push_back(path);
    frame->Action(ID_FILE_OPEN)->trigger();
    ASSERT_EQ(app->GetDocument()->GetPathName(), path);
    const QString caption = frame->windowTitle();
    const QString refusal =
        QStringLiteral("文档 %1 不是空文件：本程序的文档不保存任何内容，不会覆盖它。文件未改动。").arg(path);
    for (std::size_t i = 0; i < std::size(saves); ++i) {
      // Cleared before every attempt, so that the comparison with a one-element list shows exactly
      // one refusal for each way of saving.
      prompter.messages.clear();
      saves[i]();
      EXPECT_EQ(prompter.messages, QStringList{refusal}) << name << ", " << saveNames[i];
      EXPECT_EQ(halvex::test::ReadBytes(dir / name), before) << name << ", " << saveNames[i];
    }
    // Save As onto it: the same refusal, and the document keeps its name.
    prompter.messages.clear();
    // Chooses the document's own file, so Save As must not get round the refusal. The caption and
    // the path name are compared as well, since a rename before the check would leave the bytes
    // intact but the document under a wrong state.
    prompter.files.push_back(path);
    frame->Action(ID_FILE_SAVE_AS)->trigger();
    EXPECT_EQ(prompter.messages, QStringList{refusal}) << name;
    EXPECT_EQ(halvex::test::ReadBytes(dir / name), before) << name;
    EXPECT_EQ(frame->windowTitle(), caption) << name;
    EXPECT_EQ(app->GetDocument()->GetPathName(), path) << name;
  }

  // An empty file and a new name are saved as empty files, and named.
  prompter.messages.clear();
  // An empty file has nothing to lose: Save As onto it and the Ctrl+S that follows must both go
  // through without a box, and the file must still be empty.
  prompter.files.push_back(QString::fromStdString(dir / "empty.hlx"));
  frame->Action(ID_FILE_SAVE_AS)->trigger();
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("empty.hlx - Halvex"));
  QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+S")));
  const QString fresh = QString::fromStdString(dir / "fresh.hlx");
  prompter.files.push_back(fresh);
  frame->Action(ID_FILE_SAVE_AS)->trigger();
  EXPECT_TRUE(prompter.messages.isEmpty()) << prompter.messages.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(QFile(QString::fromStdString(dir / "empty.hlx")).size(), 0);
  ASSERT_TRUE(QFile::exists(fresh));
  EXPECT_EQ(QFile(fresh).size(), 0);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("fresh.hlx - Halvex"));
  EXPECT_EQ(app->RecentFiles().front(), fresh);
}

TEST_F(AppTest, PrintToPdfDrawsThePreview) {
  ReadData(kDiscs, kSettings);
  // The first paint has spent the permission, and OnDraw draws the discs only while it is set. The
  // test processes no events between this and the print command, so the repaint asked for here
  // does not use it up first.
  frame->Action(ID_VIEW_ALLOWREDRAW)->trigger();
  const QString pdf = QString::fromStdString(dir / "page.pdf");
  QPrinter& printer = app->Printer();
  printer.setOutputFormat(QPrinter::PdfFormat);
  // The format and the file name are set on the application's own printer, the one the command
  // prints with.
  printer.setOutputFileName(pdf);
  ASSERT_TRUE(frame->OnCmdMsg(ID_FILE_PRINT_DIRECT, true));
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  // The preview goes into the page as an image object; the header alone would also be found in a
  // PDF with a blank page.
  EXPECT_TRUE(bytes.contains("/Subtype /Image"));
  EXPECT_GT(bytes.size(), 2000);
}

TEST_F(AppTest, AboutBox) {
  QString title, ok;
  QStringList labels;
  // Runs in place of the dialog's modal loop. The texts are copied out here, while the dialog
  // exists; nothing of it is touched after the command returns.
  prompter.onExec = [&](QDialog& d) {
    title = d.windowTitle();
    for (QLabel* l : d.findChildren<QLabel*>()) labels << l->text();
    // Looks the button up by object name. If there is none, the text stays empty and the
    // comparison at the end fails instead of a null pointer being read.
    if (auto* b = d.findChild<QPushButton*>(QStringLiteral("IDOK"))) ok = b->text();
    return QDialog::Accepted;
  };
  frame->Action(ID_APP_ABOUT)->trigger();
  EXPECT_EQ(prompter.execs, 1);
  EXPECT_EQ(title, QStringLiteral("关于 Halvex"));
  EXPECT_TRUE(labels.contains(QStringLiteral("离散圆盘绘图 1.0 版"))) << labels.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("版权所有 (C) 2026 Corvanta")));
  EXPECT_EQ(ok, QStringLiteral("确定"));
}

// A paint that does not render shows the window colour and the hint at the
// centre, whatever asked for it; an expose that nothing asked for repeats
// the rendered picture.
TEST_F(AppTest, PaintsAfterARenderingPaintShowTheWindowColourAndTheHint) {
  const QColor c = view->palette().color(QPalette::Window);
  const COLORREF window = RGB(c.red(), c.green(), c.blue());
  // These paints skip DrawDiscs, so no y-up mapping is set and the hint's box begins at row H/2
  // from the top: with H = 301, row 150 is white and row 149 still the window colour. The start-up
  // test finds the box at H - H/2 for the opposite reason.
  auto expectHintOnWindowColour = [&](const char* after) {
    const CSurface& s = view->Surface();
    const int w = s.Width(), h = s.Height();
    EXPECT_EQ(s.GetPixel(3, 3), window) << after;
    EXPECT_EQ(s.GetPixel(w - 3, h - 3), window) << after;
    // The hint's white box starts at (W/2, H/2), with the window colour above it.
    EXPECT_EQ(s.GetPixel(w / 2 + 1, h / 2), RGB(255, 255, 255)) << after;
    EXPECT_EQ(s.GetPixel(w / 2 + 1, h / 2 - 1), window) << after;
  };
  // Only DrawDiscs clears the area to black, so a black corner tells a rendered paint from one
  // that drew the hint alone.
  auto expectRendered = [&](const char* after) {
    EXPECT_EQ(view->Surface().GetPixel(3, 3), RGB(0, 0, 0)) << after;
  };
  expectRendered("start-up");
  view->repaint();  // as an expose would
  expectRendered("an expose");

  const struct {
    const char* name;
    std::function<void()> act;
  } causes[] = {
      {"New", [&] { frame->Action(ID_FILE_NEW)->trigger(); }},
      {"Open", [&] {
         const QString any = QString::fromStdString(dir / "any.bin");
         WriteText(dir / "any.bin", "x");
         prompter.files.push_back(any);
         frame->Action(ID_FILE_OPEN)->trigger();
       }},
      {"a change of size", [&] { frame->resize(frame->width() + 20, frame->height() + 11); }},
      {"a change of palette", [&] {
         QPalette p = view->palette();
         p.setColor(QPalette::Window, QColor(230, 231, 232));
         view->setPalette(p);
       }},
  };
  for (const auto& cause : causes) {
    // Each cause starts from a freshly rendered picture. The permission is given and spent before
    // the cause acts, so the window colour seen afterwards is the work of that cause and not left
    // from the one before.
    frame->Action(ID_VIEW_ALLOWREDRAW)->trigger();
    view->repaint();
    expectRendered(cause.name);
    cause.act();
    QApplication::processEvents();
    view->repaint();
    const QColor now = view->palette().color(QPalette::Window);
    const_cast<COLORREF&>(window) = RGB(now.red(), now.green(), now.blue());
    expectHintOnWindowColour(cause.name);
    // No cause may give the permission back; only the menu command does that here.
    EXPECT_FALSE(view->View().bRedrawAllowed);
  }
}

// Disabled items can be highlighted, and show their own prompt.
TEST_F(AppTest, HighlightedDisabledMenuItemsShowTheirPrompt) {
  frame->show();
  // The menus are taken by position: file first, edit second, the order the menu test checks.
  QMenu* fileMenu = frame->menuBar()->actions()[0]->menu();
  QMenu* editMenu = frame->menuBar()->actions()[1]->menu();
  const struct {
    QMenu* menu;
    int command;
    QString prompt;
  } cases[] = {
      {editMenu, ID_EDIT_UNDO, QStringLiteral("撤消最后一步操作")},
      {editMenu, ID_EDIT_CUT, QStringLiteral("剪切被选对象并将其置于剪贴板上")},
      {editMenu, ID_EDIT_COPY, QStringLiteral("复制被选对象并将其置于剪贴板上")},
      {editMenu, ID_EDIT_PASTE, QStringLiteral("插入剪贴板内容")},
      {editMenu, ID_EDIT_READDATA, QStringLiteral("read data")},
      {fileMenu, ID_FILE_MRU_FILE1, QStringLiteral("打开该文档")},
      {fileMenu, ID_FILE_NEW, QStringLiteral("建立新文档")},
  };
  for (const auto& c : cases) {
    c.menu->popup(QPoint(10, 10));
    // The items' geometry is needed for the mouse move below, so the popup must really be on the
    // screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.menu));
    QAction* item = frame->Action(c.command);
    ASSERT_TRUE(item->isVisible());
    // A marker text. Without it, a prompt left by an earlier case could pass for the one expected;
    // now each case must write the pane itself.
    frame->SetMessageText(QStringLiteral("之前的提示"));
    QTest::mouseMove(c.menu, c.menu->actionGeometry(item).center());
    QApplication::processEvents();
    // The item must be the menu's active one even when it is disabled, as the four edit commands
    // and the recent-file entry are.
    EXPECT_EQ(c.menu->activeAction(), item) << c.command;
    EXPECT_EQ(frame->MessageText(), c.prompt) << c.command;
    c.menu->hide();
  }
  EXPECT_FALSE(frame->Action(ID_EDIT_UNDO)->isEnabled());
}

// 打印设置 is the printer set-up: no printing, its choices kept for the next print.
TEST_F(AppTest, PrintSetupChoosesAndKeepsWithoutPrinting) {
  const QString pdf = QString::fromStdString(dir / "setup.pdf");
  // Directs the printer at a file, so that any printing would leave a trace: the file's absence
  // after the command shows that nothing was printed.
  app->Printer().setOutputFormat(QPrinter::PdfFormat);
  app->Printer().setOutputFileName(pdf);
  QString title, okText;
  bool isPrintDialog = false;
  prompter.onExec = [&](QDialog& d) {
    title = d.windowTitle();
    auto* print = qobject_cast<QPrintDialog*>(&d);
    isPrintDialog = print != nullptr;
    for (QDialogButtonBox* b : d.findChildren<QDialogButtonBox*>())
      if (QPushButton* ok = b->button(QDialogButtonBox::Ok)) okText = ok->text();
    // Changes the printer through the dialog, as a person would. Finding the same orientation on
    // the application's printer afterwards shows that the dialog works on that printer, or that
    // its choices are carried over.
    if (print) print->printer()->setPageOrientation(QPageLayout::Landscape);
    return QDialog::Accepted;
  };
  frame->Action(ID_FILE_PRINT_SETUP)->trigger();
  EXPECT_EQ(prompter.execs, 1);
  EXPECT_TRUE(isPrintDialog);
  EXPECT_EQ(title, QStringLiteral("打印设置"));
  EXPECT_EQ(okText, QStringLiteral("确定"));
  EXPECT_FALSE(QFile::exists(pdf));
  EXPECT_EQ(app->Printer().pageLayout().orientation(), QPageLayout::Landscape);
}

// The file dialogs themselves, answered by looking at them: Qt's own texts
// are Chinese, and the settings dialog opens in the circle list's folder.
class RealDialogPrompter : public CPrompter {
 public:
  struct Seen {
    QString title, directory;
    QStringList texts;  // labels and buttons
  };
  std::vector<Seen> seen;
  std::deque<QString> answers;
  int Exec(QDialog& dialog) override {
    Seen s;
    s.title = dialog.windowTitle();
    if (auto* f = qobject_cast<QFileDialog*>(&dialog)) s.directory = f->directory().absolutePath();
    for (QLabel* l : dialog.findChildren<QLabel*>()) s.texts << l->text();
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) s.texts << b->text();
    seen.push_back(s);
    if (answers.empty()) return QDialog::Rejected;
    // Only chooses the file in the dialog; the path the application receives comes from the dialog
    // itself after accept().
    if (auto* f = qobject_cast<QFileDialog*>(&dialog)) f->selectFile(answers.front());
    answers.pop_front();
    dialog.accept();
    return QDialog::Accepted;
  }
};

TEST_F(AppTest, FileDialogsSpeakChineseAndOpenWhereTheFilesAre) {
  RealDialogPrompter real;
  CPrompter::Install(&real);
  fs::create_directories(dir / "lists");
  WriteText(dir / "lists/c.txt", kDiscs);
  // One answer for two dialogs: the second is rejected, but its folder and texts are recorded
  // before that.
  real.answers = {QString::fromStdString(dir / "lists/c.txt")};
  frame->Action(ID_EDIT_READDATA)->trigger();
  // Put back before the first assertion. A failing ASSERT leaves the function and destroys `real`,
  // and the application would otherwise keep a pointer to it through TearDown.
  CPrompter::Install(&prompter);
  ASSERT_EQ(real.seen.size(), 2u);
  EXPECT_EQ(real.seen[0].title, QStringLiteral("选择圆的坐标列表txt文件:x y r"));
  // Qt's labels and buttons, in Chinese.
  for (const auto& s : real.seen) {
    const QString all = s.texts.join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("文件名"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("取消"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("File name"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Cancel"))) << all.toStdString();
  }
  // The view asks for the folder of the circle list just chosen, here "lists", although no
  // settings file is there.
  EXPECT_EQ(real.seen[1].directory, QString::fromStdString(dir / "lists"));
}

// The settings dialog starts beside the circle list just chosen; every later
// dialog in the last folder used, also after a restart.
TEST_F(AppTest, FileDialogsStartInTheLastFolderUsed) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  WriteText(dir / "a/c.txt", kDiscs);
  WriteText(dir / "b/s.txt", kSettings);
  prompter.files = {QString::fromStdString(dir / "a/c.txt"), QString::fromStdString(dir / "b/s.txt")};
  frame->Action(ID_EDIT_READDATA)->trigger();
  ASSERT_EQ(prompter.fileRequests.size(), 2u);
  // This folder comes from the view, as the parent of the circle list. The choice of a file in "b"
  // then makes "b" the last folder used.
  EXPECT_EQ(prompter.fileRequests[1].sInitialDir, dir / "a");

  prompter.files.push_back(std::nullopt);
  RightClick();  // the save dialog, cancelled
  ASSERT_EQ(prompter.fileRequests.size(), 3u);
  // The view leaves the folder of its save request empty, so what is seen here was filled in by
  // the application: "b", from the settings file.
  EXPECT_EQ(prompter.fileRequests[2].sInitialDir, dir / "b");

  // Read data again with the first dialog cancelled: the second dialog goes
  // to the last folder used, as every other.
  prompter.files = {std::nullopt, std::nullopt};
  frame->Action(ID_EDIT_READDATA)->trigger();
  ASSERT_EQ(prompter.fileRequests.size(), 5u);
  EXPECT_EQ(prompter.fileRequests[3].sInitialDir, dir / "b");
  EXPECT_EQ(prompter.fileRequests[4].sInitialDir, dir / "b");

  // Kept in the settings file, beside the recent-file list.
  frame->close();
  app->ExitInstance();
  app.reset();
  frame = nullptr;
  // Opens the stored settings independently of the application; the scope, the organisation and
  // the title must match its own for the same file to be found.
  QSettings stored(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Local AppWizard-Generated Applications"),
                   AppTitle());
  EXPECT_EQ(stored.value(QStringLiteral("Settings/LastFolder")).toString(), QString::fromStdString(dir / "b"));
  app = std::make_unique<CHalvexApp>();
  ASSERT_TRUE(app->InitInstance());
  frame = app->m_pMainWnd;
  frame->Action(ID_FILE_OPEN)->trigger();
  // 2 + 1 + 2 requests came before the restart, so this is the sixth. No answer is left in the
  // queue, so the dialog is simply cancelled.
  ASSERT_EQ(prompter.fileRequests.size(), 6u);
  EXPECT_EQ(prompter.fileRequests[5].sInitialDir, dir / "b");
}

// Both bundled example files are offered by the filters of both read-data
// dialogs.
TEST_F(AppTest, BundledExampleFilesPassTheReadDataFilters) {
  // Both dialogs are cancelled, as no answer is scripted, but their requests are recorded, and the
  // filters are all this test needs.
  frame->Action(ID_EDIT_READDATA)->trigger();
  ASSERT_EQ(prompter.fileRequests.size(), 2u);
  const QDir examples(QStringLiteral(HALVEX_EXAMPLES_DIR));
  for (const FileDialogRequest& dialog : prompter.fileRequests) {
    const QString filter = QtNameFilter(QString::fromStdString(dialog.sFilter));
    // Takes the patterns from between the brackets: "TXT Files (*.txt)" gives "*.txt". Several
    // patterns would be split at the spaces, the form that entryList expects.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\((.*)\\)")).match(filter);
    ASSERT_TRUE(m.hasMatch()) << filter.toStdString();
    const QStringList shown = examples.entryList(m.captured(1).split(QLatin1Char(' ')), QDir::Files);
    EXPECT_TRUE(shown.contains(QStringLiteral("sieve.txt"))) << filter.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("sieve-settings.txt"))) << filter.toStdString();
  }
}

// During a run the status bar shows a bar with the tile count and the time
// left; it goes when the run ends.
TEST_F(AppTest, RunProgressShowsInTheStatusBarAndGoesAfterwards) {
  ReadData(kDiscs, kSettings);
  QStringList texts;
  std::vector<int> values;
  bool shownDuringRun = false;
  // Called after every tile, directly within the signal. Qt calls slots in the order they were
  // connected, and the texts expected below need the status bar to show this very tile by the time
  // the lambda reads it.
  QObject::connect(view, &CViewWindow::runProgress, frame, [&](long long, long long) {
    shownDuringRun = shownDuringRun || frame->RunProgressBar()->isVisible();
    texts << frame->RunProgressText()->text();
    values.push_back(frame->RunProgressBar()->value());
  }, Qt::DirectConnection);
  // isVisible() is true only when all parents are shown too, so the frame must be visible for the
  // bar to count as shown.
  frame->show();
  prompter.files.push_back(QString::fromStdString(dir / "p.bmp"));
  RightClick();
  EXPECT_TRUE(shownDuringRun);
  // One text for each of the 6 x 4 = 24 tiles, blank ones included. The time left is given from
  // the first tile on and dropped at the last, where nothing is left.
  ASSERT_EQ(texts.size(), 24);
  EXPECT_TRUE(texts[0].startsWith(QStringLiteral("分块 1 / 24，剩余 "))) << texts[0].toStdString();
  EXPECT_EQ(texts[23], QStringLiteral("分块 24 / 24"));
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.back(), frame->RunProgressBar()->maximum());
  EXPECT_FALSE(frame->RunProgressBar()->isVisible());
  EXPECT_FALSE(frame->RunProgressText()->isVisible());
  EXPECT_EQ(frame->windowTitle().left(4), QStringLiteral("X分块6"));  // the caption as before
}

// The overview shows the last run's tiles as the command line's
// --overview-grid draws them; a click on a tile opens its file at full size.
TEST_F(AppTest, OverviewIsTheCommandLinesPictureAndOpensTiles) {
  // MakeOverview gives nothing until a run has loaded the settings, so the command must answer
  // with a message and leave no window behind.
  frame->Action(ID_VIEW_OVERVIEW)->trigger();  // before any run
  ASSERT_EQ(prompter.messages.size(), 1);
  EXPECT_TRUE(prompter.messages[0].contains(QStringLiteral("还没有输出的分块")));
  EXPECT_EQ(frame->OverviewWindow(), nullptr);
  prompter.messages.clear();

  ReadData(kDiscs, kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();
  QProcess cli;
  cli.start(QStringLiteral(HALVEX_TILES_BIN),
            {QStringLiteral("--quiet"), QStringLiteral("--overview"), QString::fromStdString(dir / "cli.png"),
             QStringLiteral("--overview-grid"), QStringLiteral("--overview-size"),
             QString::number(COverviewWnd::kLongestSide), QString::fromStdString(dir / "c.txt"),
             QString::fromStdString(dir / "s.txt"), QString::fromStdString(dir / "cli.bmp")});
  ASSERT_TRUE(cli.waitForFinished(60000));
  ASSERT_EQ(cli.exitCode(), 0);

  prompter.messages.clear();
  frame->Action(ID_VIEW_OVERVIEW)->trigger();
  COverviewWnd* overview = frame->OverviewWindow();
  ASSERT_NE(overview, nullptr);
  EXPECT_TRUE(prompter.messages.isEmpty());
  EXPECT_EQ(overview->windowTitle(), QStringLiteral("总览"));
  // QImage compares formats as well as pixels, so the PNG is brought to the RGB888 of the
  // overview's picture first.
  const QImage expected = QImage(QString::fromStdString(dir / "cli.png")).convertToFormat(QImage::Format_RGB888);
  ASSERT_FALSE(expected.isNull());
  EXPECT_EQ(overview->Picture(), expected);

  // Click the middle of each tile: a written one opens its file, a blank one says so.
  const TilePlan& plan = view->View().LastRun().plan;
  const auto written = Tiles(dir / "gui");
  const QRectF r = overview->PictureRect();
  // Window pixels for each raster pixel. The picture covers the whole raster, which is nTilesX *
  // nTileSize = 6 x 100 = 600 pixels wide.
  const double perRasterPixel = r.width() / (static_cast<double>(plan.nTilesX) * plan.nTileSize);
  QWidget* shown = nullptr;
  QObject::connect(overview, &COverviewWnd::tileShown, [&](QWidget* w) { shown = w; });
  int opened = 0, blank = 0;
  for (int row = 1; row <= plan.nTilesY; ++row) {
    for (int col = 1; col <= plan.nTilesX; ++col) {
      // Tiles are numbered along the rows from the top left: row 2, column 3 is (2 - 1) * 6 + 3 =
      // 9. The click goes to the tile's middle, at (3 - 0.5) * 100 = 250 raster pixels from the
      // left.
      const int number = (row - 1) * plan.nTilesX + col;
      const QPoint at((r.left() + (col - 0.5) * plan.nTileSize * perRasterPixel),
                      (r.top() + (row - 0.5) * plan.nTileSize * perRasterPixel));
      // Reset for every click, so that a window or message of the previous tile cannot count for
      // this one.
      shown = nullptr;
      prompter.messages.clear();
      QTest::mouseClick(overview, Qt::LeftButton, {}, at);
      const std::string name = std::to_string(number) + ".bmp";
      if (written.count(name)) {
        ++opened;
        ASSERT_NE(shown, nullptr) << number;
        EXPECT_TRUE(shown->windowTitle().startsWith(QStringLiteral("分块 %1 ").arg(number)));
        QLabel* label = qobject_cast<QLabel*>(qobject_cast<QScrollArea*>(shown)->widget());
        ASSERT_NE(label, nullptr);
        const QImage tile(QString::fromStdString(dir / ("gui/" + name)));
        // Both sides are converted to one format, as going through a pixmap need not keep the
        // format of the file.
        EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                  tile.convertToFormat(QImage::Format_RGB32)) << number;
        // The file's own width is nTileEdge, while the grid advances by nTileSize; the window
        // shows the file as it is, not cut to its square of the grid.
        EXPECT_EQ(label->pixmap().width(), plan.nTileEdge);
        shown->close();
      } else {
        ++blank;
        EXPECT_EQ(shown, nullptr) << number;
        ASSERT_EQ(prompter.messages.size(), 1) << number;
        EXPECT_TRUE(prompter.messages[0].startsWith(QStringLiteral("分块 %1 没有文件").arg(number)));
      }
    }
  }
  // Both branches must have been taken; otherwise half of the loop's checks would not have run.
  EXPECT_GT(opened, 0);
  EXPECT_GT(blank, 0);
}

// A run changes the tiles under the overview's picture: the overview closes
// when a run starts.
TEST_F(AppTest, OverviewClosesWhenARunStarts) {
  ReadData(kDiscs, kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();
  frame->Action(ID_VIEW_OVERVIEW)->trigger();
  // A QPointer becomes null when the window is deleted, so it can be asked about safely after the
  // run.
  const QPointer<COverviewWnd> overview = frame->OverviewWindow();
  ASSERT_NE(overview, nullptr);
  ASSERT_TRUE(overview->isVisible());
  // During the run the overview is gone, and asking for it again says why
  // there is none.
  int progressSeen = 0;
  bool shownDuringRun = false;
  QObject::connect(view, &CViewWindow::runProgress, frame, [&](long long, long long) {
    // Asked once, at the first tile, while the run goes on: MakeOverview gives nothing then, and
    // the refusal must be the first of the two messages.
    if (++progressSeen == 1) frame->Action(ID_VIEW_OVERVIEW)->trigger();
    shownDuringRun = shownDuringRun || (overview && overview->isVisible()) || frame->OverviewWindow();
  }, Qt::DirectConnection);
  prompter.messages.clear();
  prompter.files.push_back(QString::fromStdString(dir / "other.bmp"));
  RightClick();
  EXPECT_GT(progressSeen, 0);
  EXPECT_FALSE(shownDuringRun);
  EXPECT_EQ(prompter.messages,
            (QStringList{QStringLiteral("正在输出分块：输出结束后再打开总览。"), QStringLiteral("处理完毕!")}));
  // Deferred deletions wait for a return to the event loop, which this test does not make; they
  // are carried out here so that the pointer shows the window gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(overview, nullptr);
}

// The overview keeps the folder it shows: a click opens the tile of its own
// layout, whatever ran since.
TEST_F(AppTest, OverviewClickOpensTheTileOfTheLayoutItShows) {
  ReadData(kDiscs, kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "a.bmp"));
  RightClick();
  // A copy, since LastRun() refers to the view's own report, which the next run overwrites.
  const TilePlan plan = view->View().LastRun().plan;
  // Made by hand, because the application's own overview closes when a run starts and could not be
  // clicked after the second one. The frame is its parent.
  auto* overview = new COverviewWnd(view->View().LastRun().sFolder,
                                    view->View().MakeOverview(COverviewWnd::kLongestSide), frame);
  overview->show();
  // Another layout into another folder: its tiles are elsewhere and numbered
  // otherwise.
  ReadData("125 -75 8\n", kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "b.bmp"));
  RightClick();
  ASSERT_FALSE(halvex::test::FilesIn(dir / "b").empty());
  ASSERT_NE(Tiles(dir / "b"), Tiles(dir / "a"));

  QWidget* shown = nullptr;
  QObject::connect(overview, &COverviewWnd::tileShown, [&](QWidget* w) { shown = w; });
  const QRectF r = overview->PictureRect();
  const double perRasterPixel = r.width() / (static_cast<double>(plan.nTilesX) * plan.nTileSize);
  for (const std::string& name : halvex::test::FilesIn(dir / "a")) {
    // stoi stops at the first character that is not a digit: "9.bmp" gives 9. The place follows
    // from the number: column (9 - 1) % 6 + 1 = 3, row (9 - 1) / 6 + 1 = 2.
    const int number = std::stoi(name);
    const int col = (number - 1) % plan.nTilesX + 1, row = (number - 1) / plan.nTilesX + 1;
    const QPoint at((r.left() + (col - 0.5) * plan.nTileSize * perRasterPixel),
                    (r.top() + (row - 0.5) * plan.nTileSize * perRasterPixel));
    shown = nullptr;
    prompter.messages.clear();
    QTest::mouseClick(overview, Qt::LeftButton, {}, at);
    ASSERT_NE(shown, nullptr) << name << ": " << prompter.messages.join(QLatin1Char('|')).toStdString();
    const QString path = QString::fromStdString(dir / ("a/" + name));
    // The title holds the full path, so this shows that the file came from "a", although the last
    // run wrote to "b".
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("分块 %1 - %2").arg(number).arg(path));
    QLabel* label = qobject_cast<QLabel*>(qobject_cast<QScrollArea*>(shown)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              QImage(path).convertToFormat(QImage::Format_RGB32)) << name;
    shown->close();
  }
  overview->close();
}

// After a run is stopped, the folder holds the tiles it wrote and the earlier
// run's tiles it did not reach: the overview draws both, so that with the
// same inputs it is the picture of the complete run.
TEST_F(AppTest, OverviewDrawsTheEarlierTilesAnAbortedRunKept) {
  ReadData(kDiscs, kSettings);
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();
  ASSERT_TRUE(view->View().LastRun().Succeeded());
  frame->Action(ID_VIEW_OVERVIEW)->trigger();
  ASSERT_NE(frame->OverviewWindow(), nullptr);
  // Taken as a copy, because the window closes when the next run starts.
  const QImage complete = frame->OverviewWindow()->Picture();

  bool clicked = false;
  QObject::connect(frame, &QWidget::windowTitleChanged, [&](const QString& t) {
    if (clicked || !t.startsWith(QStringLiteral("X分块"))) return;
    clicked = true;
    QCoreApplication::postEvent(view, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  });
  prompter.files.push_back(QString::fromStdString(dir / "gui.bmp"));
  RightClick();  // Yes to replacing the tiles, then stopped at the next tile row
  const RunReport& r = view->View().LastRun();
  ASSERT_EQ(r.outcome, RunReport::Outcome::Aborted);
  int kept = 0;
  for (std::size_t i = 0; i < r.tiles.size(); ++i) {
    if (!r.tiles[i].bEarlierKept) continue;
    ++kept;
    // The two states exclude each other: a tile this run wrote is no longer the earlier one.
    EXPECT_NE(r.tiles[i].status, TileRecord::Status::Written) << i + 1;
  }
  ASSERT_GT(kept, 0);

  frame->Action(ID_VIEW_OVERVIEW)->trigger();
  ASSERT_NE(frame->OverviewWindow(), nullptr);
  const QImage afterAbort = frame->OverviewWindow()->Picture();
  // The disc at raster (550, 350) lies in tile 6, kept: white in the picture.
  EXPECT_TRUE(r.tiles[5].bEarlierKept);
  EXPECT_NE(afterAbort.pixelColor(550, 400 - 1 - 350), QColor(Qt::black));
  // Equal because both runs had the same inputs: tiles rewritten and tiles kept fit together into
  // the same picture.
  EXPECT_EQ(afterAbort, complete);
}

TEST(CommandLineTest, HelpVersionAndAFile) {
  using A = CCommandLineInfo::Action;
  const struct {
    QStringList args;
    A action;
    QString file;
    QString textHas;
  } cases[] = {
      {{}, A::Open, {}, {}},
      {{"notes.hlx"}, A::Open, "notes.hlx", {}},
      {{"--help"}, A::ShowHelp, {}, "--version"},
      {{"-h"}, A::ShowHelp, {}, "[文件]"},
      {{"--version"}, A::ShowVersion, {}, "halvex 1.0.0.1"},
      {{"--bogus"}, A::Refuse, {}, "bogus"},
      {{"a", "b"}, A::Refuse, {}, "只能打开一个文档"},
  };
  for (const auto& c : cases) {
    // The program's own name goes first, as in a real argument list, so the parser sees the
    // options from the second place on.
    const CCommandLineInfo info = ParseCommandLine(QStringList{"halvex"} + c.args);
    const std::string label = c.args.join(' ').toStdString();
    EXPECT_EQ(info.action, c.action) << label;
    EXPECT_EQ(info.sFileName, c.file) << label;
    // An empty textHas is contained in any string, so the rows without one check only the action
    // and the file.
    EXPECT_TRUE(info.sText.contains(c.textHas)) << label << ": " << info.sText.toStdString();
  }
}

TEST(CommandLineTest, TheProgramPrintsHelpAndVersionAndEnds) {
  for (const char* option : {"--help", "--version"}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the program start without a display, so the test does not depend on the machine's
    // window system.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(HALVEX_BIN), {QString::fromLatin1(option)});
    // Fails if the option is ignored and the program stays in its event loop instead of ending.
    ASSERT_TRUE(p.waitForFinished(60000)) << option;
    EXPECT_EQ(p.exitCode(), 0) << option;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("halvex"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("无法打开文档"))) << out.toStdString();
  }
}

// Does not use the fixture, whose SetUp demands a successful start. The checks are EXPECT and not
// ASSERT so that the lines after them run whatever happens: the static flag left set would make
// every later start in this process fail, and the prompter is a local the application must not
// keep.
TEST(AppStartTest, ToolbarThatCannotBeMadeEndsStartUp) {
  ScriptedPrompter prompter;
  CPrompter::Install(&prompter);
  CMainFrame::s_bFailToolbarForTest = true;
  CHalvexApp app;
  EXPECT_FALSE(app.InitInstance());
  CMainFrame::s_bFailToolbarForTest = false;
  EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("创建空文档失败。")});
  CPrompter::Install(nullptr);
}

}  // namespace
}  // namespace halvex
