#include "app/mainfrm.h"

#include <QAction>
#include <QCloseEvent>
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
#include <functional>
#include <utility>

#include "app/halvex.h"
#include "app/halvexdoc.h"
#include "app/resource.h"
#include "app/toolbarwnd.h"
#include "app/lockkeys.h"
#include "app/overviewwnd.h"
#include "app/prompter.h"
#include "app/viewwindow.h"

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
            if (CPrompter::Current().Exec(dialog) != QDialog::Accepted) return true;
          }
          view_->PrintPage(printer);
        }
        return true;
      case ID_FILE_PRINT_PREVIEW:
        if (bExecute) {
          QPrintPreviewDialog preview(&app_.Printer(), this);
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

void CMainFrame::OnRunStarted() {
  // The overview shows the folder as the last run left it; a new run changes
  // its tiles under the picture.
  if (overview_) overview_->close();
}

void CMainFrame::OnRunProgress(long long done, long long total) {
  if (!progressBar_ || total <= 0) return;
  if (!progressBar_->isVisible()) {
    runClock_.start();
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
  if (!progressBar_) return;
  progressText_->hide();
  progressBar_->hide();
  progressText_->clear();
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
