// The launcher's command line and the product variants it selects: the
// "-TITLE:" option, the variant a title names, and the command line each
// tool button passes for that variant.
#pragma once

#include <QString>
#include <QStringList>

namespace vtools {

// The window's caption when no title is given.
inline const QString kDefaultTitle = QStringLiteral("vtools");

// The value of the "-TITLE:" option in `commandLine` (the option name in any
// letter case; blanks, tabs, line ends and double quotes before the value
// skipped, the value ending at the next of them), in its own case. Empty
// when the option is missing or has no value.
QString ReadTitleOption(const QString& commandLine);

// The command line as one text, the arguments joined by blanks, so that a
// value given as the next argument ("-TITLE: USBV...") is found as well.
QString JoinArguments(const QStringList& arguments);

// The "-TITLE:" value of a program's arguments (argv[1] on), read from argv
// as given: QApplication takes the options it knows out of argv.
QString TitleFromArguments(int argc, char** argv);

enum class Variant { I, A, Usbv5508 };

// Exact, case-sensitive: any other title (also the default) is 5508.
Variant VariantOf(const QString& title);

// The tool buttons' control ids.
namespace control {
inline constexpr int kDeviceNumber = 1004;
inline constexpr int kFlashWriter = 1007;
inline constexpr int kIniWriter = 1008;
inline constexpr int kCalibration = 1006;
inline constexpr int kFirmwareUpdate = 1005;
inline constexpr int kQuit = 2;
}  // namespace control

// The tool command line of button `buttonId` in `variant`; empty for an id
// that is not a tool button.
QString ToolCommandLine(int buttonId, Variant variant);

}  // namespace vtools
