// The launcher as a person uses it, for the tests that need it to run as a
// program of its own (its own file, folder and name): it opens vtools's
// window from its command line as the program does, presses the tool
// buttons named in VTOOLS_PRESS (control ids separated by blanks) one after
// another, closes every box that comes with its button, then presses
// "終了". What it saw goes to stdout, one item a line:
//   title <window title>
//   disabled <id>            a button to press was disabled
//   box <caption>: <text>    a box that came
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "modal_driver.h"
#include "qtsupport/controls.h"
#include "qtsupport/fonts.h"
#include "vtools_window.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says this of every fixed-size dialog.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QStringLiteral("does not support propagateSizeHints"))) return;
  defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  defaultHandler = qInstallMessageHandler(QuietHandler);
  const QString title = vtools::TitleFromArguments(argc, argv);  // before QApplication takes its options out
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  vtools::VtoolsWindow window(title);
  window.show();
  std::printf("title %s\n", qPrintable(window.windowTitle()));

  qttest::ModalDriver driver;
  QTimer::singleShot(0, &window, [&] {
    for (const QString& id : QString::fromLocal8Bit(std::getenv("VTOOLS_PRESS")).split(' ', Qt::SkipEmptyParts)) {
      auto* button = qtsupport::FindControl<QAbstractButton>(&window, id.toInt());
      if (!button || !button->isEnabled()) {
        std::printf("disabled %s\n", qPrintable(id));
        continue;
      }
      const qsizetype seen = driver.unexpected().size();
      button->click();  // returns once its box, if any, is closed
      for (qsizetype i = seen; i < driver.unexpected().size(); ++i) {
        std::printf("box %s\n", qPrintable(driver.unexpected()[i]));
      }
    }
    std::fflush(stdout);
    qtsupport::FindControl<QAbstractButton>(&window, vtools::control::kQuit)->click();
  });
  window.exec();
  return 0;
}
