// CHalvexDoc: the document, an empty placeholder. It stores nothing and reads
// nothing; its file commands only give it a name (and Save leaves an empty
// file), which shows in the caption and the recent-file list. Save and Save
// As never replace a file that holds anything.
#pragma once

#include <QString>
#include <functional>

namespace halvex {

class CHalvexApp;

class CHalvexDoc {
 public:
  explicit CHalvexDoc(CHalvexApp& app) : app_(app) {}
  virtual ~CHalvexDoc() = default;

  bool OnNewDocument();
  // Asks whether the archive is storing, then does nothing either way.
  void Serialize(bool bStoring);
  bool OnOpenDocument(const QString& path);

  QString GetTitle() const { return sTitle_; }
  void SetTitle(const QString& title);
  QString GetPathName() const { return sPathName_; }
  void SetPathName(const QString& path);

  // The document's commands: Save (57603) and Save As (57604). Returns false
  // when the command is not one of them; with bExecute false it only tells.
  bool OnCmdMsg(int id, bool bExecute);

  // Called whenever the title changes (the frame shows it in its caption).
  std::function<void()> onTitleChanged;

 private:
  // Asks for a name when bReplace or when the document has none, then leaves
  // an empty file under it and takes its name. False, after a message box
  // naming the file, when it holds anything (it stays as it was) or cannot
  // be made; false without a word when the dialog is cancelled.
  bool DoSave(bool bReplace);

  CHalvexApp& app_;
  QString sTitle_;
  QString sPathName_;
};

}  // namespace halvex
