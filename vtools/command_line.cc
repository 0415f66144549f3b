/*
 * Reads the "-TITLE:" value from the launcher's arguments, maps that title to one of three product
 * variants, and gives each tool button its command line for a variant. TitleFromArguments converts
 * argv from the local 8-bit encoding, joins it with blanks and passes it to ReadTitleOption.
 * VariantOf classifies the result, and ToolCommandLine switches on the button id and, for the
 * device-number and firmware-update buttons, also on the variant. No state is kept between calls.
 */
#include "command_line.h"

namespace vtools {
namespace {

const QString kTitleOption = QStringLiteral("-TITLE:");

// The double quote counts as a separator, so in -TITLE:"ABC" the leading quote is skipped and the
// value stops at the closing one, giving ABC.
bool IsSeparator(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
         c == QLatin1Char('"');
}

}  // namespace

QString ReadTitleOption(const QString& commandLine) {
  // Searched in place rather than in an upper-cased copy, whose length may
  // differ from the original's ("ß" becomes "SS").
  const qsizetype option = commandLine.indexOf(kTitleOption, 0, Qt::CaseInsensitive);
  if (option < 0) return {};
  // Only the first occurrence is read. For "-x -title: abc def" the option is at 3, begin starts
  // at 10, skips the blank to 11, and end stops at 14, giving "abc".
  qsizetype begin = option + kTitleOption.size();
  while (begin < commandLine.size() && IsSeparator(commandLine[begin])) ++begin;
  qsizetype end = begin;
  while (end < commandLine.size() && !IsSeparator(commandLine[end])) ++end;
  // When nothing follows the separators, end equals begin and the result is empty.
  return commandLine.mid(begin, end - begin);
}

QString JoinArguments(const QStringList& arguments) { return arguments.join(QLatin1Char(' ')); }

QString TitleFromArguments(int argc, char** argv) {
  QStringList arguments;
  // Index 0, the program's own name, is skipped.
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return ReadTitleOption(JoinArguments(arguments));
}

Variant VariantOf(const QString& title) {
  if (title == QStringLiteral("USBV-Z0a0zAzadi")) return Variant::I;
  if (title == QStringLiteral("USBV-V0i0dAdiza")) return Variant::A;
  // Any title matching neither string exactly, including an empty one, falls back here.
  return Variant::Usbv5508;
}

QString ToolCommandLine(int buttonId, Variant variant) {
  switch (buttonId) {
    case control::kDeviceNumber:
      switch (variant) {
        case Variant::I: return QStringLiteral("Q4170Number.exe -IF:HS -TITLE:USBV-D0a0d -TYPEI0x0x");
        case Variant::A: return QStringLiteral("Q4170Number.exe -IF:HS -TITLE:USBV-Z0e0r -TYPEA0x0x");
        case Variant::Usbv5508: return QStringLiteral("Q4170Number.exe -IF:HS -TITLE:USBV5508 -TYPE5508");
      }
      // Reached only for a variant value outside the three enumerators; it falls through to the
      // empty result.
      break;
    case control::kFlashWriter: return QStringLiteral("qwrite.exe -UFIRMONLY");
    case control::kIniWriter: return QStringLiteral("Q4170IniWriter.exe");
    // The same for every variant; the window enables this button for variant A only.
    case control::kCalibration: return QStringLiteral("Calibwiz.exe -TITLE:USBV-Z0e0r");
    case control::kFirmwareUpdate:
      // The UUID names the product type the updater accepts.
      switch (variant) {
        case Variant::I:
          return QStringLiteral("Hsrefresh.EXE -UUID:ff5a0cde-417b-4f07-ae7d-63c85c8f493a -PRODUCT:USBV-D0a0d");
        case Variant::A:
          return QStringLiteral("Hsrefresh.EXE -UUID:2a5d9f9a-91f4-4bd5-90f5-b42af9cbee6d -PRODUCT:USBV-Z0e0r");
        case Variant::Usbv5508:
          return QStringLiteral("Hsrefresh.EXE -UUID:9dc0bb92-dd47-4452-b7d7-d93c5d5717bf -PRODUCT:UXBV-I5508");
      }
      break;
  }
  return {};
}

}  // namespace vtools
