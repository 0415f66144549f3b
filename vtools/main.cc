// vtools: the launcher of the USBV series' configuration tools.
#include <QApplication>

#include "command_line.h"
#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"
#include "vtools_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qtsupport::InstallQtTranslations();
  vtools::VtoolsWindow window(vtools::ReadTitleOption(vtools::JoinArguments(QApplication::arguments().mid(1))));
  window.exec();
  return 0;
}
