// Makes the picture of qwrite in docs/q4170-tools.md: the main window after a successful
// write of a sample S-format program into a simulated board, grabbed from
// the X server it runs on (scripts/qwrite-screenshot runs it under Xvfb).
// The boards, settings and temporary files are the caller's
// (USBQ4170_SIM_DIR, XDG_CONFIG_HOME, TMPDIR). With a third path it also
// takes a picture of the connection settings dialog.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "board.h"
#include "modal_driver.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"
#include "qwrite_window.h"
#include "sandbox.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || !std::getenv("USBQ4170_SIM_DIR")) {
    std::fprintf(stderr, "usage: USBQ4170_SIM_DIR=... %s OUTPUT.png WORK_FOLDER [SETTINGS.png]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[2];
  usbq4170::BoardConfig board;
  board.uuid = usbq4170::RandomUuid();
  usbq4170::CreateBoard(std::filesystem::path(std::getenv("USBQ4170_SIM_DIR")) / "default", board, {});

  // A sample program of 4 KiB at the start of the user-firmware area, named
  // as a user would name it on the command line.
  std::filesystem::current_path(work);
  const std::filesystem::path program = "blinky.mot";
  {
    std::ofstream out(program, std::ios::binary);
    out << "S00E000073616D706C652E6D6F7466\r\n";
    for (std::uint32_t offset = 0; offset < 4096; offset += 32) {
      std::vector<std::uint8_t> data(32);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(offset + i);
      out << q4170test::SRecord('2', 0x40000 + offset, data) << "\r\n";
    }
    out << "S804040000F7\r\n";
  }

  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qwrite::QwriteWindow window(qwrite::ParseCommandLine({QString::fromStdString(program.string())}));
  window.resize(560, 440);
  window.show();

  qttest::ModalDriver driver;
  driver.Answer(QMessageBox::Yes).Answer(QMessageBox::Ok);
  int exitCode = 1;
  QTimer::singleShot(500, &window, [&] {
    qtsupport::FindControl<QAbstractButton>(&window, qwrite::control::kWrite)->click();
    // Let the window repaint once the boxes are gone, then take the picture.
    QTimer::singleShot(500, &window, [&] {
      const QPixmap picture = window.screen()->grabWindow(window.winId());
      exitCode = driver.unexpected().isEmpty() && picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
      if (!driver.unexpected().isEmpty()) std::fprintf(stderr, "unexpected: %s\n", qPrintable(driver.unexpected().join('\n')));
      if (argc < 4) {
        window.reject();
        return;
      }
      driver.Then([&](QWidget* settings) {
        QTimer::singleShot(300, settings, [&, settings] {
          settings->screen()->grabWindow(settings->winId()).save(QString::fromLocal8Bit(argv[3]));
          static_cast<QDialog*>(settings)->reject();
          window.reject();
        });
      });
      qtsupport::FindControl<QAbstractButton>(&window, qwrite::control::kSettings)->click();
    });
  });
  window.exec();
  return exitCode;
}
