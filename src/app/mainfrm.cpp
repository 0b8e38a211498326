#include "app/mainfrm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "app/halvex.h"
#include "app/halvexdoc.h"
#include "app/resource.h"
#include "app/toolbarwnd.h"
#include "app/lockkeys.h"
#include "app/overviewwnd.h"
#include "app/prompter.h"
#include "app/viewwindow.h"
#include "layout/discsource.h"
#include "layout/outputsettings.h"
#include "messages/messages.h"

namespace halvex {

bool CMainFrame::s_bFailToolbarForTest = false;

namespace {

constexpr int kIndicatorIds[3] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};

// The recent-file entry as shown: at most 30 characters, the file name kept
// whole and the folders in front of it shortened to "...".
QString AbbreviateName(const QString& path, int maxChars = 30) {
  if (path.size() <= maxChars) return path;
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  const QString name = path.mid(slash + 1);
  if (slash < 0 || name.size() + 4 > maxChars) return name;
  QString tail = name;
  int cut = slash;
  // Add whole folders from the end while "/.../" + tail still fits.
  while (cut > 0) {
    const int prev = path.lastIndexOf(QLatin1Char('/'), cut - 1);
    const QString candidate = path.mid(prev + 1, cut - prev - 1) + QLatin1Char('/') + tail;
    if (candidate.size() + 4 > maxChars) break;
    tail = candidate;
    cut = prev;
    if (prev < 0) return path;
  }
  return QStringLiteral(".../") + tail;
}

// Menus whose disabled items can be highlighted, as the framework's are: the
// highlight is drawn under the greyed text.
class CMenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuItem && item && (item->state & State_Selected) && !(item->state & State_Enabled) &&
        item->menuItemType != QStyleOptionMenuItem::Separator) {
      painter->fillRect(item->rect, item->palette.brush(QPalette::Active, QPalette::Highlight));
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// A menu that tells whenever its highlighted item changes, enabled or not
// (Qt tells of enabled ones only).
class CPromptMenu : public QMenu {
 public:
  CPromptMenu(const QString& title, QWidget* parent, std::function<void(QAction*)> onHighlight)
      : QMenu(title, parent), onHighlight_(std::move(onHighlight)) {}

 protected:
  bool event(QEvent* e) override {
    const bool handled = QMenu::event(e);
    if (activeAction() != shown_) {
      shown_ = activeAction();
      if (shown_ && !shown_->isSeparator()) onHighlight_(shown_);
    }
    return handled;
  }

 private:
  std::function<void(QAction*)> onHighlight_;
  QAction* shown_ = nullptr;
};

}  // namespace

CMainFrame::CMainFrame(CHalvexApp& app, CHalvexDoc& doc) : app_(app), doc_(doc) {
  setWindowIcon(AppIcon());
  setAcceptDrops(true);
  doc_.onTitleChanged = [this] { OnUpdateFrameTitle(); };
}

CMainFrame::~CMainFrame() { doc_.onTitleChanged = nullptr; }

QAction* CMainFrame::MakeAction(int command, const QString& text) {
  QAction* a = actions_.value(command);
  if (!a) {
    a = new QAction(text, this);
    a->setData(command);
    a->setShortcuts(AcceleratorsFor(command));
    a->setToolTip(CommandTooltip(command));
    connect(a, &QAction::triggered, this, [this, command] { OnCmdMsg(command, true); });
    connect(a, &QAction::hovered, this, [this, command] { SetMessageText(CommandPrompt(command)); });
    actions_.insert(command, a);
    addAction(a);  // keys work wherever the focus is in the frame
  }
  return a;
}

int CMainFrame::OnCreate() {
  // Menu.
  for (const MenuPopup& popup : MainMenu()) {
    auto* menu = new CPromptMenu(popup.title, this, [this](QAction* a) {
      SetMessageText(CommandPrompt(a->data().toInt()));
    });
    menuBar()->addMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });
    connect(menu, &QMenu::aboutToHide, this, [this] { SetMessageText(LoadString(AFX_IDS_IDLEMESSAGE)); });
    for (const MenuItem& item : popup.items) {
      if (item.text.isEmpty()) {
        QAction* sep = menu->addSeparator();
        if (item.command == 0 && menu->actions().size() > 1 &&
            menu->actions()[menu->actions().size() - 2]->data().toInt() == ID_FILE_MRU_FILE1) {
          recentAnchor_ = sep;
        }
        continue;
      }
      QAction* a = MakeAction(item.command, item.text);
      if (item.command == ID_VIEW_TOOLBAR || item.command == ID_VIEW_STATUS_BAR) a->setCheckable(true);
      menu->addAction(a);
      if (item.command == ID_FILE_MRU_FILE1) fileMenu_ = menu;
    }
  }
  // Made after the menus, so that it is destroyed after them.
  menuStyle_ = new CMenuStyle;
  menuStyle_->setParent(this);
  for (QAction* top : menuBar()->actions()) top->menu()->setStyle(menuStyle_);
  for (int command : AcceleratorOnlyCommands()) MakeAction(command, CommandTooltip(command));
  // The mouse's two buttons on the view from the keyboard: the context-menu
  // keys (Menu, Shift+F10) click the right button at the view's centre, which
  // starts a run; Esc clicks the left one while a run goes on, which stops it.
  runKey_ = new QAction(this);
  runKey_->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  connect(runKey_, &QAction::triggered, this, [this] { ClickView(Qt::RightButton); });
  addAction(runKey_);
  stopKey_ = new QAction(this);
  stopKey_->setShortcut(QKeySequence(Qt::Key_Escape));
  stopKey_->setEnabled(false);
  connect(stopKey_, &QAction::triggered, this, [this] {
    if (view_ && view_->View().IsRunning()) ClickView(Qt::LeftButton);
  });
  addAction(stopKey_);

  // Toolbar: flat buttons, a gripper, tooltips and prompts, docks on any side,
  // floats and wraps its buttons when resized.
  toolBar_ = s_bFailToolbarForTest ? nullptr : new CToolBarWnd(QStringLiteral("工具栏"), this);
  if (!toolBar_) {
    qDebug("Failed to create toolbar\n");
    return -1;
  }
  toolBar_->setObjectName(QStringLiteral("AFX_IDW_TOOLBAR"));
  for (int slot : ToolbarSlots()) {
    if (slot == 0) {
      toolBar_->AddSeparator();
      continue;
    }
    QAction* a = actions_.value(slot);
    a->setIcon(ToolbarIcon(slot));
    toolBar_->AddButton(a)->installEventFilter(this);
  }
  addDockWidget(Qt::TopDockWidgetArea, toolBar_);
  connect(toolBar_, &QDockWidget::visibilityChanged, this, [this] { UpdateCommandUI(); });

  // Status bar: the message pane, then the three lock-key panes.
  QStatusBar* bar = statusBar();
  const QFontMetrics fm(bar->font());
  messagePane_ = new QLabel(LoadString(AFX_IDS_IDLEMESSAGE), bar);
  // A fixed height: an empty prompt must not shrink the bar (and so resize,
  // and erase, the view).
  messagePane_->setFixedHeight(fm.height() + 4);
  bar->addWidget(messagePane_, 1);
  // A run's progress, between the message pane and the lock keys; hidden
  // while no run goes on. Heights as the panes', so that the bar keeps its
  // height (and the view its size) when they come and go.
  progressText_ = new QLabel(bar);
  progressText_->setFixedHeight(fm.height() + 4);
  progressBar_ = new QProgressBar(bar);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedSize(fm.horizontalAdvance(QLatin1Char('0')) * 16, fm.height() + 4);
  bar->addPermanentWidget(progressText_);
  bar->addPermanentWidget(progressBar_);
  progressText_->hide();
  progressBar_->hide();
  for (int i = 0; i < 3; ++i) {
    const QString text = LoadString(kIndicatorIds[i]);
    if (text.isEmpty()) {
      qDebug("Failed to create status bar\n");
      return -1;
    }
    indicators_[i] = new QLabel(bar);
    indicators_[i]->setFixedSize(fm.horizontalAdvance(text) + 8, fm.height() + 4);
    indicators_[i]->setAlignment(Qt::AlignCenter);
    indicators_[i]->setFrameShape(QFrame::Panel);
    indicators_[i]->setFrameShadow(QFrame::Sunken);
    bar->addPermanentWidget(indicators_[i]);
  }
  indicatorTimer_ = new QTimer(this);
  connect(indicatorTimer_, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
  indicatorTimer_->start(250);
  UpdateIndicators();
  RebuildRecentFileMenu();
  UpdateCommandUI();
  return 0;
}

CViewWindow* CMainFrame::CreateView() {
  view_ = new CViewWindow(this);
  setCentralWidget(view_);
  connect(view_, &CViewWindow::runStarted, this, &CMainFrame::OnRunStarted);
  connect(view_, &CViewWindow::runProgress, this, &CMainFrame::OnRunProgress);
  connect(view_, &CViewWindow::runEnded, this, &CMainFrame::OnRunEnded);
  connect(view_, &CViewWindow::rightButtonHandled, this, [this] {
    if (bCloseAfterRun_) QTimer::singleShot(0, this, &QWidget::close);
  });
  UpdateCommandUI();
  return view_;
}

QString CMainFrame::MessageText() const { return messagePane_ ? messagePane_->text() : QString(); }

QLabel* CMainFrame::IndicatorPane(int index) const {
  return index >= 1 && index <= 3 ? indicators_[index - 1] : nullptr;
}

void CMainFrame::SetMessageText(const QString& text) {
  if (messagePane_) messagePane_->setText(text);
}

void CMainFrame::UpdateIndicators() {
  const LockKeyState keys = QueryLockKeys();
  const bool on[3] = {keys.bCaps, keys.bNum, keys.bScroll};
  for (int i = 0; i < 3; ++i) {
    if (indicators_[i]) indicators_[i]->setText(keys.bKnown && on[i] ? LoadString(kIndicatorIds[i]) : QString());
  }
}

bool CMainFrame::OnCmdMsg(int command, bool bExecute) {
  // The view: read data, allow redraw, printing.
  if (view_) {
    switch (command) {
      case ID_EDIT_READDATA:
        // The run holds the lists it reads: the item is greyed until it ends.
        if (view_->View().IsRunning()) return false;
        if (bExecute) view_->View().OnEditReadData();
        return true;
      case ID_VIEW_ALLOWREDRAW:
        if (bExecute) view_->View().OnViewAllowRedraw();
        return true;
      case ID_VIEW_OVERVIEW:
        if (bExecute) OnViewOverview();
        return true;
      case ID_FILE_PRINT:
      case ID_FILE_PRINT_DIRECT:
        if (bExecute) {
          QPrinter& printer = app_.Printer();
          if (command == ID_FILE_PRINT) {
            QPrintDialog dialog(&printer, this);
            dialog.setWindowFlags(DialogFlags());
            if (CPrompter::Current().Exec(dialog) != QDialog::Accepted) return true;
          }
          view_->PrintPage(printer);
        }
        return true;
      case ID_FILE_PRINT_PREVIEW:
        if (bExecute) {
          QPrintPreviewDialog preview(&app_.Printer(), this, DialogFlags(true));
          preview.setWindowTitle(CommandTooltip(ID_FILE_PRINT_PREVIEW));
          connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                  [this](QPrinter* printer) { view_->PrintPage(*printer); });
          CPrompter::Current().Exec(preview);
        }
        return true;
      default:
        break;
    }
  }
  // The document.
  if (doc_.OnCmdMsg(command, bExecute)) return true;
  // The frame: the bars.
  if (command == ID_VIEW_TOOLBAR) {
    if (bExecute) OnViewToolbar();
    return true;
  }
  if (command == ID_VIEW_STATUS_BAR) {
    if (bExecute) OnViewStatusBar();
    return true;
  }
  // The application.
  return app_.OnCmdMsg(command, bExecute);
}

void CMainFrame::UpdateCommandUI() {
  for (auto it = actions_.begin(); it != actions_.end(); ++it) {
    const int command = it.key();
    if (command == ID_FILE_MRU_FILE1 && app_.RecentFiles().isEmpty()) {
      it.value()->setEnabled(false);  // the greyed "最近文件" placeholder
      continue;
    }
    it.value()->setEnabled(OnCmdMsg(command, false));
  }
  if (QAction* a = actions_.value(ID_VIEW_TOOLBAR)) a->setChecked(toolBar_ && toolBar_->isVisibleTo(this));
  if (QAction* a = actions_.value(ID_VIEW_STATUS_BAR)) a->setChecked(statusBar()->isVisibleTo(this));
}

void CMainFrame::OnViewToolbar() {
  toolBar_->setVisible(!toolBar_->isVisibleTo(this));
  UpdateCommandUI();
}

void CMainFrame::OnViewStatusBar() {
  statusBar()->setVisible(!statusBar()->isVisibleTo(this));
  UpdateCommandUI();
}

COverviewWnd* CMainFrame::OverviewWindow() const { return overview_.data(); }

void CMainFrame::OnViewOverview() {
  if (view_->View().IsRunning()) {
    CPrompter::Current().MessageBox(this, AppTitle(), QStringLiteral("正在输出分块：输出结束后再打开总览。"));
    return;
  }
  std::unique_ptr<OverviewImage> overview = view_->View().MakeOverview(COverviewWnd::kLongestSide);
  if (!overview) {
    CPrompter::Current().MessageBox(
        this, AppTitle(), QStringLiteral("还没有输出的分块：右键输出之后，总览显示最近一次输出的全部分块。"));
    return;
  }
  if (overview_) overview_->close();
  overview_ = new COverviewWnd(view_->View().LastRun().sFolder, std::move(overview), this);
  overview_->SetStagePlaces(PlanStage(view_->View().LastRun(), StageOptions{}));
  overview_->show();
}

void CMainFrame::ClickView(Qt::MouseButton button) {
  if (!view_) return;
  const QPointF centre = QRectF(view_->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, centre, view_->mapToGlobal(centre), button, button, Qt::NoModifier);
  QCoreApplication::sendEvent(view_, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, view_->mapToGlobal(centre), button, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(view_, &release);
}

void CMainFrame::OnRunStarted() {
  // The overview shows the folder as the last run left it; a new run changes
  // its tiles under the picture.
  if (overview_) overview_->close();
  runClock_.start();
  if (stopKey_) stopKey_->setEnabled(true);
  UpdateCommandUI();
}

void CMainFrame::OnRunProgress(long long done, long long total) {
  if (!progressBar_ || total <= 0) return;
  if (!progressBar_->isVisible()) {
    if (!runClock_.isValid()) runClock_.start();
    progressBar_->setRange(0, 1000);
    progressText_->show();
    progressBar_->show();
  }
  progressBar_->setValue(static_cast<int>(1000 * done / total));
  QString text = QStringLiteral("分块 %1 / %2").arg(done).arg(total);
  if (done > 0 && done < total) {
    // What is left at the pace so far.
    const long long left = (runClock_.elapsed() * (total - done) / done + 999) / 1000;
    text += left >= 60 ? QStringLiteral("，剩余 %1 分 %2 秒").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'))
                       : QStringLiteral("，剩余 %1 秒").arg(left);
  }
  progressText_->setText(text);
}

void CMainFrame::OnRunEnded() {
  if (stopKey_) stopKey_->setEnabled(false);
  UpdateCommandUI();
  const double seconds = runClock_.isValid() ? runClock_.elapsed() / 1000.0 : 0;
  runClock_.invalidate();
  if (view_) SetMessageText(RunEndText(view_->View().LastRun(), seconds));
  if (!progressBar_) return;
  progressText_->hide();
  progressBar_->hide();
  progressText_->clear();
}

QString RunEndText(const RunReport& r, double seconds) {
  using Outcome = RunReport::Outcome;
  QString how;
  switch (r.outcome) {
    case Outcome::Completed:
      how = r.nTilesFailed == 0 && r.reportErrors.empty() ? QStringLiteral("输出完成") : QStringLiteral("输出完成但有错误");
      break;
    case Outcome::Aborted:
      how = QStringLiteral("输出已中止");
      break;
    case Outcome::Failed:
    case Outcome::NotRun: {
      const QString why = QString::fromStdString(ErrorText(r.error, Language::Chinese)).section(QLatin1Char('\n'), 0, 0);
      return why.isEmpty() ? QStringLiteral("输出失败") : QStringLiteral("输出失败：") + why;
    }
  }
  QString text = QStringLiteral("%1：写出 %2 个分块，空白 %3 个，失败 %4 个，共 %5 个，用时 %6 秒")
                     .arg(how)
                     .arg(r.nTilesWritten)
                     .arg(r.nTilesBlank)
                     .arg(r.nTilesFailed)
                     .arg(r.nTilesTotal)
                     .arg(seconds, 0, 'f', seconds < 1 ? 2 : 1);
  if (!r.sFolder.empty()) text += QStringLiteral(" — ") + QString::fromStdString(r.sFolder);
  return text;
}

void CMainFrame::FitWhenFramed() {
  // The window manager frames the window shortly after it is shown, and
  // only then are its borders and caption known: ask for a few seconds.
  auto* poll = new QTimer(this);
  auto tries = std::make_shared<int>(0);
  connect(poll, &QTimer::timeout, this, [this, poll, tries] {
    const QRect inner = geometry(), outer = frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const bool framed = isVisible() && !frame.isNull();
    if (!framed && ++*tries < 30) return;
    poll->stop();
    poll->deleteLater();
    if (!framed || !screen() || isMaximized() || isFullScreen()) return;
    const QRect fitted = FirstWindowGeometry(screen()->availableGeometry(), frame);
    if (!screen()->availableGeometry().contains(outer) && fitted != inner) setGeometry(fitted);
  });
  poll->start(100);
}

void CMainFrame::OnUpdateFrameTitle() {
  setWindowTitle(doc_.GetTitle() + QStringLiteral(" - ") + DocString(0));
}

void CMainFrame::RebuildRecentFileMenu() {
  if (!fileMenu_) return;
  QAction* placeholder = actions_.value(ID_FILE_MRU_FILE1);
  for (QAction* a : recentActions_) {
    fileMenu_->removeAction(a);
    a->deleteLater();
  }
  recentActions_.clear();
  const QStringList files = app_.RecentFiles();
  placeholder->setVisible(files.isEmpty());
  for (int i = 0; i < files.size(); ++i) {
    const int command = ID_FILE_MRU_FILE1 + i;
    auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(AbbreviateName(files[i])), this);
    a->setData(command);
    connect(a, &QAction::triggered, this, [this, command] { app_.OnCmdMsg(command, true); });
    connect(a, &QAction::hovered, this, [this, command] { SetMessageText(CommandPrompt(command)); });
    fileMenu_->insertAction(recentAnchor_, a);
    recentActions_ << a;
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (view_ && view_->View().IsRunning()) {
    // The run is on the stack below this event: stop it as a left click
    // would, and close once it has unwound.
    view_->View().OnLButtonDown();
    bCloseAfterRun_ = true;
    event->ignore();
    return;
  }
  bCloseAfterRun_ = false;
  QMainWindow::closeEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  // Files only, and not while a run holds the view.
  const QList<QUrl> urls = event->mimeData()->urls();
  const bool files = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
  if (files && !(view_ && view_->View().IsRunning())) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  // The dialogs that follow are not opened inside the drop: its source
  // waits for the drop to be done.
  QTimer::singleShot(0, this, [this, paths] { OnDropFiles(paths); });
}

void CMainFrame::OnDropFiles(const QStringList& paths) {
  if (!view_ || view_->View().IsRunning()) return;
  QString circleList, settingsFile, document;
  for (const QString& path : paths) {
    if (IsSettingsFile(path)) {
      if (settingsFile.isEmpty()) settingsFile = path;
    } else if (IsLayoutFileName(path)) {
      if (circleList.isEmpty()) circleList = path;
    } else if (document.isEmpty()) {
      document = path;
    }
  }
  if (!circleList.isEmpty() || !settingsFile.isEmpty()) {
    if (settingsFile.isEmpty()) settingsFile = SettingsFileBeside(circleList);
    activateWindow();
    view_->View().OnEditReadData(circleList.toStdString(), settingsFile.toStdString());
    return;
  }
  if (!document.isEmpty()) app_.OpenDocumentFile(document);
}

bool IsLayoutFileName(const QString& path) {
  return QFileInfo(path).suffix().toLower() == QLatin1String("txt") ||
         InputFormatByName(path.toStdString()) != InputFormat::Auto;
}

bool IsSettingsFile(const QString& path) {
  // Two lines: six numbers, then four whole ones. A circle list's lines hold
  // three. A larger file, or one that is not a regular file, is not one.
  constexpr qint64 kMostBytes = 4096;
  const QFileInfo info(path);
  if (!info.isFile() || info.size() > kMostBytes) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.read(kMostBytes + 1);
  if (bytes.size() > kMostBytes) return false;
  QList<QByteArray> lines;
  for (const QByteArray& line : bytes.split('\n')) {
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
  }
  if (lines.size() != 2) return false;
  OutputSettings s;
  return ParseSettingsLine1(lines[0].constData(), s) == 6 && ParseSettingsLine2(lines[1].constData(), s) == 4;
}

QString SettingsFileBeside(const QString& circleList) {
  if (circleList.isEmpty()) return {};
  const QFileInfo list(circleList);
  const QDir folder = list.absoluteDir();
  // By name first: "sieve.txt" with "sieve-settings.txt" and the like.
  const QString stem = list.completeBaseName();
  for (const QString& name : {stem + QStringLiteral("-settings.txt"), stem + QStringLiteral("_settings.txt"),
                              stem + QStringLiteral(".settings.txt"), QStringLiteral("settings.txt")}) {
    if (IsSettingsFile(folder.filePath(name))) return folder.filePath(name);
  }
  // Else the one settings file among the folder's text files, if there is
  // exactly one (a look at the first few hundred).
  QString found;
  int looked = 0;
  for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
    if (++looked > 256) break;
    if (entry.absoluteFilePath() == list.absoluteFilePath() || !IsSettingsFile(entry.absoluteFilePath())) continue;
    if (!found.isEmpty()) return {};
    found = entry.absoluteFilePath();
  }
  return found;
}

bool CMainFrame::event(QEvent* event) {
  // The message pane shows the prompts itself (see MakeAction).
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Leave && qobject_cast<QToolButton*>(watched)) {
    SetMessageText(LoadString(AFX_IDS_IDLEMESSAGE));
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace halvex
