/*
 * Derives the program and map paths from appforge's arguments; both functions find the extension
 * through ExtensionDot.
 */
#include "command_line.h"

namespace appforge {
namespace {

// The index of the extension's dot in the file-name part, or -1.
qsizetype ExtensionDot(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // A dot before the last '/' belongs to a folder: "dir.v2/prog" gives -1, and MapPathFor then
  // gives "dir.v2/prog.map".
  return dot > slash ? dot : -1;
}

}  // namespace

QString MapPathFor(const QString& path) {
  const qsizetype dot = ExtensionDot(path);
  return (dot < 0 ? path : path.left(dot)) + QStringLiteral(".map");
}

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine line;
  if (arguments.size() != 1) return line;
  const QString& file = arguments.front();
  const qsizetype dot = ExtensionDot(file);
  // The extension is compared with its dot, so "A.S" is accepted and "a.sx" is not.
  if (dot < 0 || file.mid(dot).compare(QStringLiteral(".s"), Qt::CaseInsensitive) != 0) return line;
  line.programFile = file;
  line.mapFile = MapPathFor(file);
  return line;
}

}  // namespace appforge
