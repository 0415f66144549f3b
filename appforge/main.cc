// appforge: builds ATF files from S-format programs and tries them on a board.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "appforge_sheet.h"
#include "command_line.h"
#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"

namespace {

int signalSocket[2] = {-1, -1};

void OnTerminatingSignal(int) {
  const char byte = 1;
  (void)!::write(signalSocket[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  qtsupport::SetUpJapaneseFonts();
  qtsupport::InstallQtTranslations();
  appforge::AppforgeSheet sheet(appforge::ParseCommandLine(QApplication::arguments().mid(1)));

  // A terminal's Ctrl+C, a logout or a kill closes the window as "終了"
  // does, so that a connected board's program is still stopped and closed.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) == 0) {
    auto* notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, &sheet);
    QObject::connect(notifier, &QSocketNotifier::activated, &sheet, [&sheet] { sheet.reject(); });
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }
  sheet.exec();
  return 0;
}
