// The work behind qupdate's buttons "接続", "切断" and "書込み": opening a
// high-speed board in flash mode, checking its identity, showing its model
// and firmware version, and erasing, writing and verifying the firmware
// image, each step a line of the window's log. Everything runs on the
// window's thread and blocks it for at most the board's time-outs.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qcommon/usbq4170.h"

namespace qupdate {

// What the session needs of its window.
class UpdateView {
 public:
  virtual ~UpdateView() = default;
  // Empties the log and repaints it at once.
  virtual void ClearLog() = 0;
  // Appends `text` (line ends "\r\n") at the end of the log, scrolled into view.
  virtual void Log(const QString& text) = 0;
  // A modal box with `caption`, `text`, OK and the error icon; then logs
  // "\r\n### " and the text.
  virtual void ReportError(const QString& caption, const QString& text) = 0;
  // A Yes/No question with the question icon, No as the default; true for Yes.
  virtual bool Ask(const QString& question) = 0;
  // Edit 1003: the connected board's model name.
  virtual void ShowHardware(const QString& model) = 0;
  // Edit 1002: the firmware version on the board.
  virtual void ShowBoardVersion(const QString& version) = 0;
  // "接続" enabled and "切断" disabled when not connected, the other way round when connected.
  virtual void ShowConnected(bool connected) = 0;
};

// Only the second USB interface type: the high-speed models.
inline constexpr std::uint32_t kUpdaterInterfaceFlags = USBQ_IF_USB_HS;
inline constexpr std::uint32_t kUnknownHardwareCode = 0xFFFFFFFF;

// The model name of a hardware code: "USBQ4170" for 0x80010001, else by
// the upper 16 bits ("USBQ4170-HS", "USBQ4170-HSL", "LANQ4170",
// "LANQ4170-S", "LANQ4170-SL", "USBQ4170F", "USBQ4170-S", "USBQ4170-SL"),
// "N/A" for any other.
QString ProductNameFromHwCode(std::uint32_t hardwareCode);

using UuidBytes = std::array<std::uint8_t, 16>;
// The 36-character text form (no braces, either letter case) to the 16
// bytes a board stores: the first group as a 32-bit little-endian value,
// the second and third as 16-bit little-endian values, the last eight
// bytes in text order. nullopt for any other text.
std::optional<UuidBytes> ParseUuidText(const QString& text);

class UpdateSession {
 public:
  // `expectedUuid` empty: no identity check.
  UpdateSession(UpdateView& view, QString expectedUuid) : view_(view), expectedUuid_(std::move(expectedUuid)) {}
  // A board still connected is closed.
  ~UpdateSession();
  UpdateSession(const UpdateSession&) = delete;
  UpdateSession& operator=(const UpdateSession&) = delete;

  // The deciphered image, kept for every board written while the window lives.
  void SetImage(std::vector<std::uint8_t> image) { image_ = std::move(image); }
  std::span<const std::uint8_t> image() const { return image_; }

  USBQ_HANDLE handle() const { return handle_; }
  bool connected() const { return handle_ != 0; }
  // The hardware code read at the last connect; 0xFFFFFFFF when it could not be read.
  std::uint32_t hardwareCode() const { return hardwareCode_; }

  void ConnectBoard();
  void DisconnectBoard();
  void WriteFirmware();

  // Fails without a connection, passes without an expected UUID; otherwise
  // the board's area 7 must hold the expected UUID. A UUID text that does
  // not parse never passes.
  bool CheckBoardUuid();
  // "%d.%d.%d" from the board's firmware information block; "N/A" when the
  // read fails or the block carries no version.
  QString ReadBoardFirmwareVersion();

 private:
  // Closes a handle that failed a connect step.
  void DropHandle();
  // The image's verification ranges read back equal to the image. A read
  // that fails counts as a difference.
  bool VerifyFlash();

  UpdateView& view_;
  const QString expectedUuid_;
  std::vector<std::uint8_t> image_;
  USBQ_HANDLE handle_ = 0;
  std::uint32_t hardwareCode_ = kUnknownHardwareCode;
};

}  // namespace qupdate
