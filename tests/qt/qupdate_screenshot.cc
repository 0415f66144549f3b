// Makes the README's picture of qupdate: its window after a successful
// update of a simulated high-speed board with the sample firmware the build
// packed into qupdate, grabbed from the X server it runs on
// (scripts/qupdate-screenshot runs it under Xvfb). The boards and settings
// are the caller's (USBQ4170_SIM_DIR, XDG_CONFIG_HOME).
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "modal_driver.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"
#include "qupdate_window.h"

int main(int argc, char** argv) {
  if (argc != 2 || !std::getenv("USBQ4170_SIM_DIR")) {
    std::fprintf(stderr, "usage: USBQ4170_SIM_DIR=... %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  // A USBQ4170-HSL with an older firmware than the sample's.
  usbq4170::BoardConfig board;
  board.interfaceType = 0x20000000;
  board.hardwareCode = 0x20420005;
  board.uuid = usbq4170::RandomUuid();
  usbq4170::BoardContents contents;
  contents.productName = "USBQ4170-HSL";
  contents.firmwareVersion = {0, 9, 2};
  usbq4170::CreateBoard(std::filesystem::path(std::getenv("USBQ4170_SIM_DIR")) / "hsl", board, contents);

  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qupdate::QupdateWindow window(qupdate::ParseCommandLine(QStringList{"-PRODUCT:USBQ4170-HSL"}), QUPDATE_PACKAGED);
  if (!window.Start()) return 1;
  window.resize(460, 380);
  window.show();

  qttest::ModalDriver driver;
  driver.Answer(QMessageBox::Yes);
  int exitCode = 1;
  QTimer::singleShot(500, &window, [&] {
    qtsupport::FindControl<QAbstractButton>(&window, qupdate::control::kWrite)->click();
    // Let the window repaint once the box is gone, then take the picture.
    QTimer::singleShot(500, &window, [&] {
      const QPixmap picture = window.screen()->grabWindow(window.winId());
      exitCode = driver.unexpected().isEmpty() && picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
      if (!driver.unexpected().isEmpty()) std::fprintf(stderr, "unexpected: %s\n", qPrintable(driver.unexpected().join('\n')));
      window.reject();
    });
  });
  window.exec();
  return exitCode;
}
