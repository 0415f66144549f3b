// Help files lie beside the running program and open with the system's
// handler for their type.
#pragma once

#include <QString>
#include <QWidget>

namespace qtsupport {

// The path of `fileName` in the running program's folder.
QString HelpFilePath(const QString& fileName);

// Opens the help file `fileName` from the running program's folder. When
// the file is missing, or no handler could be started, a warning box shows
// the path and the system's description of the error.
void OpenHelpFile(QWidget* parent, const QString& fileName);

}  // namespace qtsupport
