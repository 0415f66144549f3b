// appforge's command line: appforge [PROGRAM.s]
#pragma once

#include <QString>
#include <QStringList>

namespace appforge {

struct CommandLine {
  QString programFile;  // empty unless the one argument names a ".s" file
  QString mapFile;      // the program's path with ".map" for its extension
};

// `arguments` without the program's name. Exactly one argument whose
// extension is ".s" (any letter case) fills both paths; anything else
// fills nothing.
CommandLine ParseCommandLine(const QStringList& arguments);

// `path` with its extension (from the last dot of its file name) replaced
// by ".map", or ".map" appended when it has none; folder and base name kept.
QString MapPathFor(const QString& path);

}  // namespace appforge
