// Test main of the Qt tests: GoogleTest with a QApplication on the offscreen
// platform, in the Q4170 tests' sandbox (settings store, simulated boards
// and TMPDIR in a temporary folder), with the programs' Japanese fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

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
    // Qt's runtime folder inside the sandbox rather than a shared one in /tmp.
    const std::filesystem::path runtime = q4170test::SandboxFolder() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    defaultHandler = qInstallMessageHandler(QuietHandler);
    QApplication application(count, arguments);
    qtsupport::SetUpJapaneseFonts();
    return RUN_ALL_TESTS();
  });
}
