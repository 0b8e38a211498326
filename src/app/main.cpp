#include <QApplication>
#include <csignal>
#include <cstdio>

#include "app/halvex.h"
#include "platform/process.h"

namespace {
halvex::CHalvexApp theApp;
}

int main(int argc, char** argv) {
  halvex::EnsureStandardDescriptors();
  // Past a file size limit a tile's write fails with EFBIG, which the run
  // handles as a full disk, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);
  // Menus show texts only; the pictures are the toolbar's.
  QApplication::setAttribute(Qt::AA_DontShowIconsInMenus);
  theApp.LoadFrameworkTranslations();
  const halvex::CCommandLineInfo cmdInfo = halvex::ParseCommandLine(QApplication::arguments());
  switch (cmdInfo.action) {
    case halvex::CCommandLineInfo::Action::ShowHelp:
    case halvex::CCommandLineInfo::Action::ShowVersion:
      std::fputs(cmdInfo.sText.toLocal8Bit().constData(), stdout);
      return 0;
    case halvex::CCommandLineInfo::Action::Refuse:
      std::fputs(cmdInfo.sText.toLocal8Bit().constData(), stderr);
      return 1;
    case halvex::CCommandLineInfo::Action::Open:
      break;
  }
  QStringList args;
  if (!cmdInfo.sFileName.isEmpty()) args << cmdInfo.sFileName;
  if (!theApp.InitInstance(args)) return 0;
  const int status = QApplication::exec();
  theApp.ExitInstance();
  return status;
}
