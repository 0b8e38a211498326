#include <QApplication>
#include <csignal>

#include "app/halvex.h"

namespace {
halvex::CHalvexApp theApp;
}

int main(int argc, char** argv) {
  // Past a file size limit a tile's write fails with EFBIG, which the run
  // handles as a full disk, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);
  // Menus show texts only; the pictures are the toolbar's.
  QApplication::setAttribute(Qt::AA_DontShowIconsInMenus);
  QStringList args = QApplication::arguments();
  args.removeFirst();
  if (!theApp.InitInstance(args)) return 0;
  const int status = QApplication::exec();
  theApp.ExitInstance();
  return status;
}
