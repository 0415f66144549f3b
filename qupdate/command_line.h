// qupdate's command line: an optional expected board identity and the
// model name the window shows, e.g.
//   qupdate -UUID:01234567-89ab-cdef-0123-456789abcdef -PRODUCT:USBQ4170-HSL
#pragma once

#include <QString>
#include <QStringList>

namespace qupdate {

struct CommandLine {
  QString product;  // empty: the window shows "USBQ4170-HS(L)"
  QString uuid;     // upper case; empty: every board passes the identity check
};

// The arguments (without the program's name) as one command line: joined
// by blanks, an argument with a blank or tab in it in double quotes.
QString JoinCommandLine(const QStringList& arguments);

// Searches the whole command line, in any letter case, for "-UUID:" and
// "-PRODUCT:". Each value is the token right after its option: blanks,
// tabs, line ends and double quotes before it are skipped, and it runs to
// the next such character. The UUID is taken from the upper-cased line,
// the product in its own case. A missing option leaves its value empty.
CommandLine ParseCommandLine(const QString& commandLine);
inline CommandLine ParseCommandLine(const QStringList& arguments) {
  return ParseCommandLine(JoinCommandLine(arguments));
}

}  // namespace qupdate
