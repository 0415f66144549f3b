// qwrite's command line: qwrite [options] [download file].
#pragma once

#include <QString>
#include <QStringList>

namespace qwrite {

struct CommandLine {
  // Without "-ALLMEMORY" only the user-firmware area can be written.
  bool restricted = true;
  QString downloadFile;
};

// `arguments` without the program's name. The whole command line, in any
// letter case, is searched for "-ALLMEMORY"; no other option has an effect.
// An argument that begins with '-' is an option, the first other one the
// download file ('/' begins a path here, not an option).
CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace qwrite
