// qwrite: writes a user program into a Q4170 board's flash.
#include <QApplication>

#include "command_line.h"
#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"
#include "qwrite_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qtsupport::InstallQtTranslations();
  qwrite::QwriteWindow window(qwrite::ParseCommandLine(QApplication::arguments().mid(1)));
  window.exec();
  return 0;
}
