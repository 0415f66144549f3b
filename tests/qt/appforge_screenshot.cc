// Makes the README's pictures of appforge: the Create page filled in for a
// sample program, grabbed from the X server it runs on
// (scripts/appforge-screenshot runs it under Xvfb). Settings and files are
// the caller's (XDG_CONFIG_HOME, the work folder).
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "appforge_sheet.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CREATE.png WORK_FOLDER\n", argv[0]);
    return 2;
  }
  std::filesystem::current_path(argv[2]);

  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  // As a developer starts it from a project folder: "appforge blinky.s".
  appforge::AppforgeSheet sheet(appforge::ParseCommandLine({QStringLiteral("/home/dev/blinky/blinky.s")}));
  namespace control = appforge::create_control;
  qtsupport::FindControl<QLineEdit>(&sheet, control::kDescription)->setText(QStringLiteral("LED点滅サンプル"));
  qtsupport::FindControl<QLineEdit>(&sheet, control::kProgramVersion)->setText(QStringLiteral("0001000A"));
  sheet.resize(640, 500);
  sheet.show();

  int exitCode = 1;
  QTimer::singleShot(700, &sheet, [&] {
    const QPixmap picture = sheet.screen()->grabWindow(sheet.winId());
    exitCode = picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    sheet.reject();
  });
  sheet.exec();
  return exitCode;
}
