#include "app/prompter.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "output/runrecord.h"

namespace halvex {

namespace {
CPrompter g_default;
CPrompter* g_current = &g_default;
QString g_lastFolder, g_lastOutputFolder;

// How wide a window must be for its caption to show whole, with the window
// manager's icon and buttons (at most nine tenths of its screen).
int CaptionWidth(const QWidget& window) {
  QFont font = window.font();
  font.setBold(true);
  const QFontMetrics fm(font);
  int width = fm.horizontalAdvance(window.windowTitle()) * 6 / 5 + 7 * fm.height();
  if (const QScreen* screen = window.screen()) width = std::min(width, screen->availableGeometry().width() * 9 / 10);
  return width;
}

// A window manager cuts a caption wider than its window in the middle: the
// box is made at least as wide as its caption, with room for the window's
// icon and buttons. The caption's font is the window manager's; the
// application's in bold, a fifth wider, stands in for it.
void FitCaption(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  const int width = CaptionWidth(box);
  const QMargins m = grid->contentsMargins();
  grid->addItem(new QSpacerItem(width - m.left() - m.right(), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// A save dialog that takes the name of a folder of tiles, typed without its
// extension, as the name of the output that wrote it ("gui" for the folder
// "gui.bmp" made) instead of going into the folder.
class COutputFileDialog : public QFileDialog {
 public:
  COutputFileDialog(QWidget* owner, QString extension) : QFileDialog(owner), extension_(std::move(extension)) {}
  std::optional<QString> named;

  void accept() override {
    named.reset();
    const QStringList files = selectedFiles();
    const auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = nameEdit ? nameEdit->text().trimmed() : QString();
    if (!extension_.isEmpty() && files.size() == 1 && !typed.isEmpty() && !typed.endsWith(QLatin1Char('/')) &&
        IsTileFolder(files.front())) {
      named = files.front() + extension_;
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }

 private:
  QString extension_;
};
}  // namespace


namespace {

// Some window managers give every window a minimise box whatever it asks
// for; a modal dialog minimised there takes its owner with it, and with no
// taskbar neither comes back. A dialog minimised is shown again at once.
class CKeepShown : public QObject {
 public:
  explicit CKeepShown(QWidget& dialog) : QObject(&dialog), dialog_(dialog) { dialog.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::WindowStateChange && dialog_.isMinimized()) {
      QTimer::singleShot(0, this, [this] {
        if (QWidget* owner = dialog_.parentWidget() ? dialog_.parentWidget()->window() : nullptr) {
          if (owner->isMinimized()) owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
        }
        dialog_.setWindowState(dialog_.windowState() & ~Qt::WindowMinimized);
        dialog_.show();
        dialog_.activateWindow();
      });
    }
    return false;
  }

 private:
  QWidget& dialog_;
};

}  // namespace

void KeepShown(QWidget& dialog) {
  // Once per dialog (a file dialog asked again after a refused name).
  if (dialog.property("halvexKeptShown").toBool()) return;
  dialog.setProperty("halvexKeptShown", true);
  new CKeepShown(dialog);
}

Qt::WindowFlags DialogFlags(bool viewer) {
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (viewer) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

QString LastFolder() { return g_lastFolder; }
void SetLastFolder(const QString& folder) { g_lastFolder = folder; }
QString LastOutputFolder() { return g_lastOutputFolder; }
void SetLastOutputFolder(const QString& folder) { g_lastOutputFolder = folder; }

std::optional<QString> AskFile(QWidget* owner, FileDialogRequest request) {
  const QString last = request.bOutput && !g_lastOutputFolder.isEmpty() ? g_lastOutputFolder : g_lastFolder;
  if (request.sInitialDir.empty()) request.sInitialDir = last.toStdString();
  auto chosen = CPrompter::Current().FileDialog(owner, request);
  if (chosen) (request.bOutput ? g_lastOutputFolder : g_lastFolder) = QFileInfo(*chosen).absolutePath();
  return chosen;
}

bool IsTileFolder(const QString& path) {
  const QFileInfo info(path);
  if (!info.isDir()) return false;
  if (QFileInfo(QDir(path).filePath(QString::fromLatin1(kManifestName))).isFile()) return true;
  static const QRegularExpression tile(QStringLiteral("^[1-9][0-9]*\\.(bmp|png|tif|tiff)$"));
  QDirIterator entries(path, QDir::Files);
  while (entries.hasNext()) {
    if (tile.match(entries.next().section(QLatin1Char('/'), -1)).hasMatch()) return true;
  }
  return false;
}

CPrompter& CPrompter::Current() { return *g_current; }

void CPrompter::Install(CPrompter* prompter) { g_current = prompter ? prompter : &g_default; }

void CPrompter::MessageBox(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner, DialogFlags());
  box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  FitCaption(box);
  KeepShown(box);
  box.exec();
}

bool CPrompter::Confirm(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, owner, DialogFlags());
  FitCaption(box);
  KeepShown(box);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  // Both questions are about replacing files: Enter must not do it.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

int CPrompter::Exec(QDialog& dialog) {
  KeepShown(dialog);
  return dialog.exec();
}

QString QtNameFilter(const QString& filter) {
  // Pairs of "description|pattern", ended by an empty field.
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString pattern = parts[i + 1];
    pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
    // The description usually names the pattern already: "TXT Files (*.txt)".
    out << (parts[i].contains(QLatin1Char('(')) ? parts[i]
                                                : parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')'));
  }
  return out.join(QStringLiteral(";;"));
}

std::optional<QString> CPrompter::FileDialog(QWidget* owner, const FileDialogRequest& request) {
  // A run's output names a folder of tiles by the name of its first file.
  QString outputExtension;
  if (request.bOutput && !request.bOpen) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\*(\\.[A-Za-z0-9]+)")).match(QString::fromStdString(request.sFilter));
    if (m.hasMatch()) outputExtension = m.captured(1);
  }
  COutputFileDialog dlg(owner, outputExtension);
  dlg.setWindowFlags(DialogFlags());
  dlg.setAcceptMode(request.bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dlg.setFileMode(request.bOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!request.sTitle.empty()) dlg.setWindowTitle(QString::fromStdString(request.sTitle));
  const QString filter = QtNameFilter(QString::fromStdString(request.sFilter));
  if (!filter.isEmpty()) dlg.setNameFilter(filter);
  if (!request.sDefaultExt.empty()) {
    QString ext = QString::fromStdString(request.sDefaultExt);
    ext.remove(QStringLiteral("*.")).remove(QLatin1Char('.'));
    dlg.setDefaultSuffix(ext);
  }
  if (!request.sInitialDir.empty()) dlg.setDirectory(QString::fromStdString(request.sInitialDir));
  if (!request.sFileName.empty()) dlg.selectFile(QString::fromStdString(request.sFileName));
  // The overwrite question is ours (below), so that it goes through Confirm.
  dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
  for (;;) {
    if (Exec(dlg) != QDialog::Accepted) return std::nullopt;
    if (!dlg.named && dlg.selectedFiles().isEmpty()) return std::nullopt;
    const QString path = dlg.named ? *dlg.named : dlg.selectedFiles().front();
    if ((request.nFlags & OFN_OVERWRITEPROMPT) && QFileInfo::exists(path) &&
        !Confirm(&dlg, dlg.windowTitle(), QStringLiteral("%1 已存在。\n要替换它吗?").arg(QFileInfo(path).fileName()))) {
      continue;
    }
    return path;
  }
}

}  // namespace halvex
