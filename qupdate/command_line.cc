#include "command_line.h"

namespace qupdate {
namespace {

bool IsSeparator(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
         c == QLatin1Char('"');
}

// Only ASCII letters change, so that every character keeps its position
// and a value found in the upper-cased line can be taken from the original.
QString AsciiUpper(const QString& text) {
  QString upper = text;
  for (QChar& c : upper) {
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - ('a' - 'A'));
  }
  return upper;
}

// The value after `option` in `upper`, taken from `source` (either line);
// empty when the option is missing.
QString ValueOf(const QString& upper, const QString& source, QLatin1String option) {
  const qsizetype found = upper.indexOf(option);
  if (found < 0) return {};
  qsizetype start = found + option.size();
  while (start < source.size() && IsSeparator(source[start])) ++start;
  qsizetype end = start;
  while (end < source.size() && !IsSeparator(source[end])) ++end;
  return source.mid(start, end - start);
}

}  // namespace

QString JoinCommandLine(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) {
    const bool hasBlank = argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('\t'));
    quoted << (hasBlank ? QLatin1Char('"') + argument + QLatin1Char('"') : argument);
  }
  return quoted.join(QLatin1Char(' '));
}

CommandLine ParseCommandLine(const QString& commandLine) {
  const QString upper = AsciiUpper(commandLine);
  CommandLine line;
  line.uuid = ValueOf(upper, upper, QLatin1String("-UUID:"));
  line.product = ValueOf(upper, commandLine, QLatin1String("-PRODUCT:"));
  return line;
}

}  // namespace qupdate
