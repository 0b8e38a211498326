#include "app/halvexdoc.h"

#include <QFile>
#include <QFileInfo>

#include "app/halvex.h"
#include "app/mainfrm.h"
#include "app/resource.h"
#include "app/prompter.h"

namespace halvex {

bool CHalvexDoc::OnNewDocument() {
  SetPathName(QString());
  SetTitle(QStringLiteral("无标题"));
  return true;
}

void CHalvexDoc::Serialize(bool bStoring) {
  if (bStoring) {
    // Nothing is stored.
  } else {
    // Nothing is read.
  }
}

void CHalvexDoc::SetTitle(const QString& title) {
  sTitle_ = title;
  if (onTitleChanged) onTitleChanged();
}

void CHalvexDoc::SetPathName(const QString& path) {
  sPathName_ = path;
  if (!path.isEmpty()) {
    SetTitle(QFileInfo(path).fileName());
    app_.AddToRecentFileList(path);
  }
}

bool CHalvexDoc::OnOpenDocument(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    CPrompter::Current().MessageBox(app_.m_pMainWnd, AppTitle(),
                                    QStringLiteral("无法打开文档 %1。").arg(path));
    return false;
  }
  file.close();
  Serialize(false);
  SetPathName(path);
  return true;
}

bool CHalvexDoc::OnCmdMsg(int id, bool bExecute) {
  if (id != ID_FILE_SAVE && id != ID_FILE_SAVE_AS) return false;
  if (bExecute) DoSave(id == ID_FILE_SAVE_AS || sPathName_.isEmpty());
  return true;
}

bool CHalvexDoc::DoSave(bool bReplace) {
  QString path = sPathName_;
  if (bReplace || path.isEmpty()) {
    FileDialogRequest request;
    request.bOpen = false;
    request.nFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.sFileName = sTitle_.toStdString();
    request.sFilter = "所有文件 (*.*)|*||";
    request.sTitle = "另存为";
    const auto chosen = AskFile(app_.m_pMainWnd, request);
    if (!chosen) return false;
    path = *chosen;
  }
  // The document stores nothing, so a file that holds anything is never
  // its earlier save: it was opened as a document, or chosen by mistake.
  // Opened for writing without truncation and measured once open, so that
  // nothing is lost whatever the file is or becomes meanwhile.
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) {
    CPrompter::Current().MessageBox(app_.m_pMainWnd, AppTitle(),
                                    QStringLiteral("无法保存文档 %1：%2").arg(path, file.errorString()));
    return false;
  }
  if (file.size() != 0) {
    file.close();
    CPrompter::Current().MessageBox(
        app_.m_pMainWnd, AppTitle(),
        QStringLiteral("文档 %1 不是空文件：本程序的文档不保存任何内容，不会覆盖它。文件未改动。").arg(path));
    return false;
  }
  Serialize(true);
  if (!file.flush() || (file.close(), file.error() != QFileDevice::NoError)) {
    CPrompter::Current().MessageBox(app_.m_pMainWnd, AppTitle(),
                                    QStringLiteral("无法保存文档 %1：%2").arg(path, file.errorString()));
    return false;
  }
  SetPathName(path);
  return true;
}

}  // namespace halvex
