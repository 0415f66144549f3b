// qupdate: rewrites a high-speed Q4170 board's system firmware with the
// firmware package carried at the end of its own program file.
#include <QApplication>

#include "command_line.h"
#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"
#include "qupdate_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qtsupport::InstallQtTranslations();
  qupdate::QupdateWindow window(qupdate::ParseCommandLine(QApplication::arguments().mid(1)));
  window.exec();
  return 0;
}
