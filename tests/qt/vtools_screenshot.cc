// Makes the README's picture of vtools: the launcher's window as started
// for variant A (every tool button enabled), grabbed from the X server it
// runs on (scripts/vtools-screenshot runs it under Xvfb).
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "qtsupport/fonts.h"
#include "vtools_window.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  vtools::VtoolsWindow window(vtools::ReadTitleOption(QStringLiteral("-TITLE:USBV-V0i0dAdiza")));
  window.show();
  int exitCode = 1;
  QTimer::singleShot(500, &window, [&] {
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    exitCode = picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    window.reject();
  });
  window.exec();
  return exitCode;
}
