#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "app/halvex.h"
#include "platform/process.h"

namespace {
halvex::CHalvexApp theApp;

// Help, the version and a refused command line: printed without a display,
// so that they work over ssh and in scripts. A core application only, for
// Qt's translated texts of the help. 0 when printed, 1 when refused or when
// the text could not be written.
int PrintCommandLineAnswer(int argc, char** argv) {
  QCoreApplication core(argc, argv);
  theApp.LoadFrameworkTranslations();
  const halvex::CCommandLineInfo info = halvex::ParseCommandLine(QCoreApplication::arguments());
  theApp.UnloadFrameworkTranslations();
  const bool refused = info.action == halvex::CCommandLineInfo::Action::Refuse;
  std::FILE* out = refused ? stderr : stdout;
  const QByteArray text = info.sText.toLocal8Bit();
  const bool written = std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out) ==
                           static_cast<std::size_t>(text.size()) &&
                       std::fflush(out) == 0;
  return refused || !written ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv) {
  halvex::EnsureStandardDescriptors();
  // Past a file size limit a tile's write fails with EFBIG, which the run
  // handles as a full disk, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (halvex::ParseCommandLine(arguments).action != halvex::CCommandLineInfo::Action::Open) {
    return PrintCommandLineAnswer(argc, argv);
  }
  QApplication application(argc, argv);
  // Menus show texts only; the pictures are the toolbar's.
  QApplication::setAttribute(Qt::AA_DontShowIconsInMenus);
  const halvex::CCommandLineInfo cmdInfo = halvex::ParseCommandLine(QApplication::arguments());
  QStringList args;
  if (!cmdInfo.sFileName.isEmpty()) args << cmdInfo.sFileName;
  return halvex::RunDesktop(theApp, args);
}
