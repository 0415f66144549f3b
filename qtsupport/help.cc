/*
 * Opens a help file from the application's directory with the desktop's handler, and on failure
 * shows a warning with the path and the error text.
 */
#include "qtsupport/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>

#include "qtsupport/message_box.h"

namespace qtsupport {

QString HelpFilePath(const QString& fileName) {
  return QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
}

void OpenHelpFile(QWidget* parent, const QString& fileName) {
  const QString path = HelpFilePath(fileName);
  int error = 0;
  // A missing file is reported as ENOENT before any launch is tried.
  if (!QFileInfo::exists(path)) {
    error = ENOENT;
  } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    error = EOPNOTSUPP;  // no handler for the file's type could be started
  }
  if (error != 0) ShowMessage(parent, ProgramName(), path + QStringLiteral("\n\n") + qt_error_string(error), BoxIcon::Warning);
}

}  // namespace qtsupport
