// qupdate: rewrites a high-speed Q4170 board's system firmware with the
// firmware package carried at the end of its own program file.
#include <QApplication>

#include "command_line.h"
#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"
#include "qupdate_window.h"

int main(int argc, char** argv) {
  // The whole command line is searched, so it is read before QApplication
  // takes its own options out of it.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const qupdate::CommandLine commandLine = qupdate::ParseCommandLine(arguments);
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qtsupport::InstallQtTranslations();
  qupdate::QupdateWindow window(commandLine);
  window.exec();
  return 0;
}
