// Test main of the Qt tests: GoogleTest with a QApplication on the offscreen
// platform, in the Q4170 tests' sandbox (settings store, simulated boards
// and TMPDIR in a temporary folder), with the programs' Japanese fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "qtsupport/fonts.h"
#include "sandbox.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says this of every fixed-size dialog.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QStringLiteral("does not support propagateSizeHints"))) return;
  defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return q4170test::RunInSandbox(argc, argv, [](int& count, char** arguments) {
    testing::InitGoogleTest(&count, arguments);
    defaultHandler = qInstallMessageHandler(QuietHandler);
    QApplication application(count, arguments);
    qtsupport::SetUpJapaneseFonts();
    return RUN_ALL_TESTS();
  });
}
