#include "app/halvex.h"

#include <QCommandLineParser>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QLibraryInfo>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <algorithm>

#include "app/halvexdoc.h"
#include "app/mainfrm.h"
#include "app/resource.h"
#include "app/prompter.h"
#include "app/viewwindow.h"

namespace halvex {

namespace {
CHalvexApp* g_app = nullptr;
// Room left between the screen's free area and the frame where there is some.
constexpr int kFrameAllowance = 16;
// The window manager's borders and caption, as most draw them, until it
// tells its own.
constexpr QMargins kLikelyFrame(4, 28, 4, 8);
constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";
// Ours, beside the framework's values: the folder of the file chosen last in
// a file dialog, where the next one opens.
constexpr const char* kLastFolderValue = "Settings/LastFolder";
// And of the output chosen last, for the next run's.
constexpr const char* kLastOutputFolderValue = "Settings/LastOutputFolder";
}  // namespace

CHalvexApp* AfxGetApp() { return g_app; }

namespace {

// Columns a terminal gives a character: two for the wide East Asian ones.
int TerminalWidth(QChar c) {
  const char16_t u = c.unicode();
  const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF && u != 0x303F) ||
                    (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
                    (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6);
  return wide ? 2 : 1;
}

// The parser pads option and argument names by their count of characters;
// in a terminal a Chinese name is twice as wide, and its description would
// start that much further right than the others. Takes the difference out
// of the padding.
QString AlignedForTerminal(const QString& help) {
  QStringList lines = help.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (!line.startsWith(QLatin1String("  "))) continue;
    const int gap = line.indexOf(QLatin1String("  "), 2);
    if (gap < 0) continue;
    int extra = 0;
    for (int i = 2; i < gap; ++i) extra += TerminalWidth(line[i]) - 1;
    int spaces = 0;
    while (gap + spaces < line.size() && line[gap + spaces] == QLatin1Char(' ')) ++spaces;
    line.remove(gap, std::min(extra, spaces - 1));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

QRect FirstWindowGeometry(const QRect& available, const QMargins& frame) {
  const QSize room = available.size().shrunkBy(frame);
  const QSize size = QSize(800, 600).boundedTo(room).expandedTo(QSize(1, 1));
  const QPoint slack(std::max(0, std::min(kFrameAllowance, room.width() - size.width())),
                     std::max(0, std::min(2 * kFrameAllowance, room.height() - size.height())));
  return QRect(available.topLeft() + QPoint(frame.left(), frame.top()) + slack, size);
}

CCommandLineInfo ParseCommandLine(const QStringList& arguments) {
  QCoreApplication::setApplicationName(QStringLiteral("halvex"));
  QCoreApplication::setApplicationVersion(QStringLiteral(HALVEX_VERSION));
  QCommandLineParser parser;
  parser.setApplicationDescription(AppTitle());
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("文件"), QStringLiteral("启动时打开的文档（可省略）"),
                               QStringLiteral("[文件]"));
  CCommandLineInfo info;
  if (!parser.parse(arguments)) {
    info.action = CCommandLineInfo::Action::Refuse;
    info.sText = parser.errorText() + QLatin1Char('\n') + AlignedForTerminal(parser.helpText());
    return info;
  }
  if (parser.isSet(help)) {
    info.action = CCommandLineInfo::Action::ShowHelp;
    info.sText = AlignedForTerminal(parser.helpText());
    return info;
  }
  if (parser.isSet(version)) {
    info.action = CCommandLineInfo::Action::ShowVersion;
    // The desktop's own version, and the release it is part of.
    info.sText = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                 QStringLiteral(" (Halvex ") + QStringLiteral(HALVEX_RELEASE_VERSION) + QStringLiteral(")\n");
    return info;
  }
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    info.action = CCommandLineInfo::Action::Refuse;
    info.sText =
        QStringLiteral("只能打开一个文档：%1\n").arg(files.join(QLatin1Char(' '))) + AlignedForTerminal(parser.helpText());
    return info;
  }
  if (!files.isEmpty()) info.sFileName = files.front();
  return info;
}

int RunDesktop(CHalvexApp& app, const QStringList& args) {
  const bool started = app.InitInstance(args);
  const int status = started ? QApplication::exec() : 1;
  app.ExitInstance();
  return status;
}

CHalvexApp::CHalvexApp() = default;

CHalvexApp::~CHalvexApp() {
  frame_.reset();
  UnloadFrameworkTranslations();
  doc_.reset();
  if (g_app == this) g_app = nullptr;
}

void CHalvexApp::SetRegistryKey(const QString& key) {
  // The settings file stands in for the registry: organisation = the key,
  // application = the application title.
  settings_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, key, AppTitle());
}

void CHalvexApp::LoadStdProfileSettings(int maxMRU) {
  maxRecentFiles_ = maxMRU;
  recentFiles_.clear();
  settings_->beginGroup(QStringLiteral("Recent File List"));
  for (int i = 1; i <= maxMRU; ++i) {
    const QString file = settings_->value(QStringLiteral("File%1").arg(i)).toString();
    if (!file.isEmpty()) recentFiles_ << file;
  }
  settings_->endGroup();
  m_nNumPreviewPages = settings_->value(QStringLiteral("Settings/PreviewPages"), 0).toInt();
  SetLastFolder(settings_->value(QString::fromLatin1(kLastFolderValue)).toString());
  SetLastOutputFolder(settings_->value(QString::fromLatin1(kLastOutputFolderValue)).toString());
}

void CHalvexApp::SaveStdProfileSettings() {
  if (!settings_) return;
  settings_->beginGroup(QStringLiteral("Recent File List"));
  for (int i = 1; i <= maxRecentFiles_; ++i) {
    const QString key = QStringLiteral("File%1").arg(i);
    if (i <= recentFiles_.size()) {
      settings_->setValue(key, recentFiles_[i - 1]);
    } else {
      settings_->remove(key);
    }
  }
  settings_->endGroup();
  if (!LastFolder().isEmpty()) settings_->setValue(QString::fromLatin1(kLastFolderValue), LastFolder());
  if (!LastOutputFolder().isEmpty()) {
    settings_->setValue(QString::fromLatin1(kLastOutputFolderValue), LastOutputFolder());
  }
  settings_->sync();
}

void CHalvexApp::AddToRecentFileList(const QString& name) {
  if (maxRecentFiles_ <= 0) return;
  // Absolute, so that the entry opens from whatever folder the program is
  // started in next time.
  const QString path = QFileInfo(name).absoluteFilePath();
  recentFiles_.removeAll(path);
  recentFiles_.prepend(path);
  while (recentFiles_.size() > maxRecentFiles_) recentFiles_.removeLast();
  if (m_pMainWnd) m_pMainWnd->RebuildRecentFileMenu();
}

QPrinter& CHalvexApp::Printer() {
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return *printer_;
}

void CHalvexApp::LoadFrameworkTranslations() {
  // The UI is Chinese: Qt's Simplified Chinese texts (Debian's
  // qt6-translations-l10n) for the buttons and labels of its dialogs.
  if (bFrameworkTextsInstalled_) return;
  if (frameworkTexts_.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    bFrameworkTextsInstalled_ = QCoreApplication::installTranslator(&frameworkTexts_);
  }
}

void CHalvexApp::UnloadFrameworkTranslations() {
  // The program's application object is a global: it outlives the Qt
  // application, which takes its translators with it.
  if (bFrameworkTextsInstalled_ && QCoreApplication::instance()) QCoreApplication::removeTranslator(&frameworkTexts_);
  bFrameworkTextsInstalled_ = false;
}

bool CHalvexApp::InitInstance(const QStringList& args) {
  g_app = this;
  LoadFrameworkTranslations();
  CViewWindow::SetAppTitle(AppTitle());
  SetRegistryKey(QString::fromLatin1(kRegistryKey));
  LoadStdProfileSettings(4);

  // The document template: document, frame, view.
  doc_ = std::make_unique<CHalvexDoc>(*this);
  if (!ProcessShellCommand(args)) return false;

  m_pMainWnd->setWindowTitle(MainCaption());
  m_pMainWnd->show();
  m_pMainWnd->View()->repaint();
  return true;
}

bool CHalvexApp::ProcessShellCommand(const QStringList& args) {
  frame_ = std::make_unique<CMainFrame>(*this, *doc_);
  if (!frame_->PreCreateWindow() || frame_->OnCreate() == -1) {
    frame_.reset();
    CPrompter::Current().MessageBox(nullptr, AppTitle(), QStringLiteral("创建空文档失败。"));
    return false;
  }
  m_pMainWnd = frame_.get();
  frame_->CreateView();
  frame_->setWindowIcon(AppIcon());
  // 800 x 600, or less where the screen is smaller: the whole window, its
  // frame and caption included, fits the screen's free area. The frame's
  // size is a guess until the window manager has framed the window; the
  // frame then fits again with the real one.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    frame_->setGeometry(FirstWindowGeometry(screen->availableGeometry(), kLikelyFrame));
    frame_->FitWhenFramed();
  } else {
    frame_->resize(800, 600);
  }
  if (args.isEmpty()) {
    doc_->OnNewDocument();
  } else if (!doc_->OnOpenDocument(args.front())) {
    return false;
  }
  frame_->OnUpdateFrameTitle();
  return true;
}

int CHalvexApp::ExitInstance() {
  SaveStdProfileSettings();
  UnloadFrameworkTranslations();
  return 0;
}

bool CHalvexApp::OnCmdMsg(int id, bool bExecute) {
  switch (id) {
    case ID_APP_ABOUT:
      if (bExecute) OnAppAbout();
      return true;
    case ID_FILE_NEW:
      if (bExecute) OnFileNew();
      return true;
    case ID_FILE_OPEN:
      if (bExecute) OnFileOpen();
      return true;
    case ID_FILE_PRINT_SETUP:
      if (bExecute) OnFilePrintSetup();
      return true;
    case ID_APP_EXIT:
      if (bExecute && m_pMainWnd) m_pMainWnd->close();
      return true;
    default:
      break;
  }
  if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_LAST) {
    const int index = id - ID_FILE_MRU_FILE1;
    if (index >= recentFiles_.size()) return false;
    if (bExecute) {
      const QString path = recentFiles_[index];
      if (!OpenDocumentFile(path)) {
        recentFiles_.removeAt(index);
        if (m_pMainWnd) m_pMainWnd->RebuildRecentFileMenu();
      }
    }
    return true;
  }
  return false;
}

void CHalvexApp::OnAppAbout() {
  CAboutDlg aboutDlg(m_pMainWnd);
  CPrompter::Current().Exec(aboutDlg);
}

void CHalvexApp::OnFileNew() {
  doc_->OnNewDocument();
  if (m_pMainWnd && m_pMainWnd->View()) m_pMainWnd->View()->Invalidate(true);
}

void CHalvexApp::OnFileOpen() {
  FileDialogRequest request;
  request.bOpen = true;
  request.nFlags = OFN_HIDEREADONLY;
  request.sFilter = "所有文件 (*.*)|*||";
  request.sTitle = "打开";
  const auto chosen = AskFile(m_pMainWnd, request);
  if (chosen) OpenDocumentFile(*chosen);
}

bool CHalvexApp::OpenDocumentFile(const QString& path) {
  if (!doc_->OnOpenDocument(path)) return false;
  if (m_pMainWnd && m_pMainWnd->View()) m_pMainWnd->View()->Invalidate(true);
  return true;
}

void CHalvexApp::OnFilePrintSetup() {
  // The printer set-up: printer, paper and orientation (its properties),
  // kept in the application's printer for the next print. Nothing is printed.
  QPrintDialog dialog(&Printer(), m_pMainWnd);
  dialog.setWindowFlags(DialogFlags());
  dialog.setWindowTitle(CommandTooltip(ID_FILE_PRINT_SETUP));
  dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
  for (QDialogButtonBox* buttons : dialog.findChildren<QDialogButtonBox*>()) {
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("确定"));
  }
  CPrompter::Current().Exec(dialog);
}

// The about box: 235 x 77 dialog units in "宋体" 9 pt, or a CJK serif face
// where that is not installed.
CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, DialogFlags() | Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(QStringLiteral("关于 Halvex"));
  setModal(true);
  QFont font(QStringLiteral("宋体"), 9);
  if (!QFontDatabase::families().contains(QStringLiteral("宋体"))) {
    font = QFont(QStringLiteral("Noto Serif CJK SC"), 9);
    font.setStyleHint(QFont::Serif);
  }
  setFont(font);
  const QFontMetrics fm(font);
  // Dialog units: x in quarters of the average character width, y in eighths
  // of the character height.
  const double baseX = fm.horizontalAdvance(QStringLiteral(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
  const double baseY = fm.height();
  auto dx = [&](int u) { return static_cast<int>(u * baseX / 4 + 0.5); };
  auto dy = [&](int u) { return static_cast<int>(u * baseY / 8 + 0.5); };
  setFixedSize(dx(235), dy(77));

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  icon->setGeometry(dx(11), dy(17), std::max(dx(20), 32), std::max(dy(20), 32));

  auto* version = new QLabel(QStringLiteral("离散圆盘绘图 1.0 版"), this);
  version->setTextFormat(Qt::PlainText);
  version->setGeometry(dx(40), dy(10), dx(119), std::max(dy(8), fm.height()));

  auto* rights = new QLabel(QStringLiteral("版权所有 (C) 2026 Corvanta"), this);
  rights->setTextFormat(Qt::PlainText);
  rights->setGeometry(dx(40), dy(25), dx(119), std::max(dy(8), fm.height()));

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setDefault(true);
  ok->setGeometry(dx(178), dy(7), dx(50), dy(14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace halvex
