// Qt's own texts (the buttons of message boxes, the file dialogs) in the
// user's language, as the system's own boxes would show them.
#pragma once

namespace qtsupport {

// Loads Qt's translations for the system locale, when they are installed
// (Debian package qt6-translations-l10n). For programs, after the
// application object is made.
void InstallQtTranslations();

}  // namespace qtsupport
