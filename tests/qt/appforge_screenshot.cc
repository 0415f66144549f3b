// Makes the README's pictures of appforge, grabbed from the X server it runs
// on (scripts/appforge-screenshot runs it under Xvfb): the Create page
// filled in for a sample program; the Test page after that program was
// downloaded into a simulated board and a command was sent; the ATF
// information dialog. Boards and settings are the caller's
// (USBQ4170_SIM_DIR, XDG_CONFIG_HOME).
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "appforge/atf_builder.h"
#include "appforge_sheet.h"
#include "board.h"
#include "modal_driver.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"
#include "sandbox.h"

namespace {

bool Grab(QWidget* window, const char* path) {
  return window->screen()->grabWindow(window->winId()).save(QString::fromLocal8Bit(path));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !std::getenv("USBQ4170_SIM_DIR")) {
    std::fprintf(stderr, "usage: USBQ4170_SIM_DIR=... %s CREATE.png TEST.png INFO.png WORK_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[4];
  usbq4170::BoardConfig board;
  board.uuid = usbq4170::RandomUuid();
  usbq4170::CreateBoard(std::filesystem::path(std::getenv("USBQ4170_SIM_DIR")) / "default", board, {});

  // The sample program and its ATF file, as the Create page built it last.
  q4170test::WriteFile(work / "blinky.s", q4170test::SRecord('3', 0x00100000, {0x12, 0x34, 0x56, 0x78}) + "\r\n");
  q4170test::WriteFile(work / "blinky.map",
                       "SEGMENT\nP H00100000 x H00100000 H00100000 CODE(R)\nSYMBOL\n_ATF_TOP H00100000\n"
                       "_ATF_BTM H00100003\n_ATF_Main H00100000\n_ATF_Command H00100002\n");
  const std::filesystem::path atf = work / "blinky.atf";
  if (appforge::BuildAtfFile({.programPath = work / "blinky.s",
                              .mapPath = work / "blinky.map",
                              .outputPath = atf,
                              .description = "LED点滅サンプル",
                              .author = "Brindlemar Ltd.",
                              .programVersion = 0x0001000A,
                              .requiredFirmwareVersion = 0x00030000,
                              .type = 0,
                              .key = {}}) != appforge::kBuildOk) {
    std::fprintf(stderr, "could not build the sample ATF file\n");
    return 1;
  }

  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  QSettings(QStringLiteral("Brindlemar"), QStringLiteral("appforge"))
      .setValue(QStringLiteral("Option/LastDownloadFile"), QStringLiteral("blinky.atf"));
  std::filesystem::current_path(work);  // so that the page shows a short name
  // As a developer starts it from a project folder: "appforge blinky.s".
  appforge::AppforgeSheet sheet(appforge::ParseCommandLine({QStringLiteral("/home/dev/blinky/blinky.s")}));
  namespace create = appforge::create_control;
  namespace test = appforge::test_control;
  qtsupport::FindControl<QLineEdit>(&sheet, create::kDescription)->setText(QStringLiteral("LED点滅サンプル"));
  qtsupport::FindControl<QLineEdit>(&sheet, create::kProgramVersion)->setText(QStringLiteral("0001000A"));
  sheet.resize(640, 500);
  sheet.show();
  auto click = [&](int id) { qtsupport::FindControl<QAbstractButton>(&sheet, id)->click(); };
  auto edit = [&](int id) { return qtsupport::FindControl<QLineEdit>(&sheet, id); };

  qttest::ModalDriver driver;
  bool saved = true;
  QTimer::singleShot(700, &sheet, [&] {
    saved = Grab(&sheet, argv[1]) && saved;
    sheet.pages()->setCurrentIndex(1);
    click(test::kConnect);
    driver.Answer(QMessageBox::Ok);  // "ファイルをダウンロードしました。"
    click(test::kDownload);
    edit(test::kCommand)->setText(QStringLiteral("100"));
    edit(test::kParam1)->setText(QStringLiteral("0x64"));
    edit(test::kParam2)->setText(QStringLiteral("7"));
    click(test::kSend);
    // Twelve bytes, one per 100 ms tick.
    QTimer::singleShot(1800, &sheet, [&] {
      saved = Grab(&sheet, argv[2]) && saved;
      driver.Then([&](QWidget* dialog) {
        QTimer::singleShot(300, dialog, [&, dialog] {
          saved = Grab(dialog, argv[3]) && saved;
          static_cast<QDialog*>(dialog)->accept();
          sheet.reject();
        });
      });
      click(test::kInformation);
    });
  });
  sheet.exec();
  if (!driver.unexpected().isEmpty()) std::fprintf(stderr, "unexpected: %s\n", qPrintable(driver.unexpected().join('\n')));
  return saved && driver.unexpected().isEmpty() ? 0 : 1;
}
