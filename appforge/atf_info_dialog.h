// The ATF information dialog (dialog 134, "ATFファイルの情報"): the
// management information of an ATF file as the driver library reads it.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <cstdint>
#include <span>

namespace appforge {

namespace info_control {
inline constexpr int kProgramVersion = 1005;
inline constexpr int kRequiredFirmwareVersion = 1006;
inline constexpr int kFormatVersion = 1007;
inline constexpr int kProgramStart = 1008;
inline constexpr int kProgramEnd = 1009;
inline constexpr int kCommandHandler = 1010;
inline constexpr int kMainFunction = 1011;
inline constexpr int kDescription = 1021;
inline constexpr int kAuthor = 1022;
}  // namespace info_control

class AtfInfoDialog : public QDialog {
  Q_OBJECT

 public:
  // `record` is the driver library's 96-byte information record.
  AtfInfoDialog(std::span<const std::uint8_t, 96> record, QWidget* parent = nullptr);
};

}  // namespace appforge
