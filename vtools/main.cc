// vtools: the launcher of the USBV series' configuration tools.
#include <QApplication>

#include "command_line.h"
#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"
#include "vtools_window.h"

int main(int argc, char** argv) {
  const QString title = vtools::TitleFromArguments(argc, argv);  // before QApplication takes its options out
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qtsupport::InstallQtTranslations();
  vtools::VtoolsWindow window(title);
  window.exec();
  return 0;
}
