/*
 * Looks for qtbase_<system locale>.qm in Qt's translations folder and installs it on the
 * application. The application must already exist, because it is the translator's parent.
 */
#include "qtsupport/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qtsupport {

void InstallQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    // When no file was found, the translator is deleted rather than installed empty.
    delete translator;
  }
}

}  // namespace qtsupport
