#include "app/prompter.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace halvex {

namespace {
CPrompter g_default;
// Message boxes have a caption and a close box, nothing else.
constexpr Qt::WindowFlags kBoxFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
CPrompter* g_current = &g_default;
QString g_lastFolder;
}  // namespace

QString LastFolder() { return g_lastFolder; }
void SetLastFolder(const QString& folder) { g_lastFolder = folder; }

std::optional<QString> AskFile(QWidget* owner, FileDialogRequest request) {
  if (request.sInitialDir.empty()) request.sInitialDir = g_lastFolder.toStdString();
  auto chosen = CPrompter::Current().FileDialog(owner, request);
  if (chosen) g_lastFolder = QFileInfo(*chosen).absolutePath();
  return chosen;
}

CPrompter& CPrompter::Current() { return *g_current; }

void CPrompter::Install(CPrompter* prompter) { g_current = prompter ? prompter : &g_default; }

void CPrompter::MessageBox(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner, kBoxFlags);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  box.exec();
}

bool CPrompter::Confirm(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, owner, kBoxFlags);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  // Both questions are about replacing files: Enter must not do it.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

int CPrompter::Exec(QDialog& dialog) { return dialog.exec(); }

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
  QFileDialog dlg(owner);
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
    if (Exec(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    const QString path = dlg.selectedFiles().front();
    if ((request.nFlags & OFN_OVERWRITEPROMPT) && QFileInfo::exists(path) &&
        !Confirm(&dlg, dlg.windowTitle(), QStringLiteral("%1 已存在。\n要替换它吗?").arg(QFileInfo(path).fileName()))) {
      continue;
    }
    return path;
  }
}

}  // namespace halvex
