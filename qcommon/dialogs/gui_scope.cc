#include "gui_scope.h"

#include "qtsupport/fonts.h"

namespace qcommon {
namespace {

int applicationArgc = 1;
char applicationName[] = "qcommon";
char* applicationArgv[] = {applicationName, nullptr};

}  // namespace

GuiScope::GuiScope() {
  if (!QCoreApplication::instance()) {
    ownApplication_ = std::make_unique<QApplication>(applicationArgc, applicationArgv);
    qtsupport::SetUpJapaneseFonts();
  } else {
    qtsupport::InstallJapaneseFaceSubstitutes();
  }
}

GuiScope::~GuiScope() = default;

}  // namespace qcommon
