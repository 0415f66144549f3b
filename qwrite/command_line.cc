/*
 * Builds a CommandLine: "-ALLMEMORY" anywhere, in any case, lifts the restriction; the first
 * argument without a leading '-' is the download file.
 */
#include "command_line.h"

namespace qwrite {

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine line;
  line.restricted = !arguments.join(QLatin1Char(' ')).toUpper().contains(QStringLiteral("-ALLMEMORY"));
  for (const QString& argument : arguments) {
    if (argument.startsWith(QLatin1Char('-'))) continue;
    line.downloadFile = argument;
    break;
  }
  return line;
}

}  // namespace qwrite
