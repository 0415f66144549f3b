/*
 * Creates a QApplication only when none exists, sets up Japanese fonts and Qt translations for it,
 * and destroys it with the scope. When an application already exists, only the Japanese face
 * substitutes are installed.
 */
#include "gui_scope.h"

#include "qtsupport/fonts.h"
#include "qtsupport/translations.h"

namespace qcommon {
namespace {

// Static, because QApplication needs argc and argv to stay valid while it lives.
int applicationArgc = 1;
char applicationName[] = "qcommon";
char* applicationArgv[] = {applicationName, nullptr};

}  // namespace

GuiScope::GuiScope() {
  if (!QCoreApplication::instance()) {
    ownApplication_ = std::make_unique<QApplication>(applicationArgc, applicationArgv);
    qtsupport::SetUpJapaneseFonts();
    qtsupport::InstallQtTranslations();
  } else {
    qtsupport::InstallJapaneseFaceSubstitutes();
  }
}

GuiScope::~GuiScope() = default;

}  // namespace qcommon
