// appforge: builds ATF files from S-format programs and tries them on a board.
#include <QApplication>

#include "appforge_sheet.h"
#include "command_line.h"
#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qtsupport::InstallQtTranslations();
  appforge::AppforgeSheet sheet(appforge::ParseCommandLine(QApplication::arguments().mid(1)));
  sheet.exec();
  return 0;
}
