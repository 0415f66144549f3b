/*
 * Drives one board at a time through a flash-mode handle. ConnectBoard opens it, checks UUID and
 * echo, switches to the longer flash time-outs and shows model and version. WriteFirmware connects
 * on demand, erases, writes in two parts, verifies and disconnects; DisconnectBoard closes the
 * handle. handle_ is the shared state: zero means no board, and methods test it before using it.
 * Every step reports through the UpdateView, so the window's log shows progress while the thread
 * is blocked.
 */
#include "update_session.h"

#include <algorithm>
#include <cstring>

#include "firmware_package.h"
#include "qcommon/qcommon.h"

namespace qupdate {
namespace {

// The echo test runs under the short time-out so that a silent board fails quickly; flash work
// then gets the longer one.
constexpr std::uint32_t kEchoTimeoutMs = 1000;
constexpr std::uint32_t kFlashTimeoutMs = 5000;
constexpr std::uint32_t kIdentityArea = 7;
constexpr std::size_t kUuidOffsetInArea = 4;
// Only block 0 and blocks 8-15 are erased: blocks 1-7 (0x1000-0x7FFF) keep
// the board's settings variables and product information.
constexpr std::uint32_t kEraseMaskKept = 0xFF01;
// The image is written in two parts around 0x1000-0x7FFF.
constexpr std::uint32_t kBootPartLength = 0x1000;

const QString kStopped = QStringLiteral("\r\n### 実行を停止しました。");
const QString kNotAvailable = QStringLiteral("N/A");

// Returns -1 for anything that is not a hexadecimal digit, which ParseUuidText treats as a
// refusal.
int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

}  // namespace

QString ProductNameFromHwCode(std::uint32_t hardwareCode) {
  // The exact code is tested before the mask, so 0x80010001 gives "USBQ4170" while 0x80010002
  // falls to the 0x80010000 case and gives "USBQ4170F".
  if (hardwareCode == 0x80010001) return QStringLiteral("USBQ4170");
  switch (hardwareCode & 0xFFFF0000) {
    case 0x20020000: return QStringLiteral("USBQ4170-HS");
    case 0x20420000: return QStringLiteral("USBQ4170-HSL");
    case 0x40010000: return QStringLiteral("LANQ4170");
    case 0x40020000: return QStringLiteral("LANQ4170-S");
    case 0x40420000: return QStringLiteral("LANQ4170-SL");
    case 0x80010000: return QStringLiteral("USBQ4170F");
    case 0x80020000: return QStringLiteral("USBQ4170-S");
    case 0x80420000: return QStringLiteral("USBQ4170-SL");
    default: return kNotAvailable;
  }
}

std::optional<UuidBytes> ParseUuidText(const QString& text) {
  if (text.size() != 36) return std::nullopt;
  UuidBytes bytes{};
  std::size_t byte = 0;
  for (qsizetype i = 0; i < text.size();) {
    // Positions 8, 13, 18 and 23 must be dashes; every other position starts a digit pair, and
    // since every group has even length, i + 1 stays inside the 36 characters and the 32 digits
    // fill all 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != QLatin1Char('-')) return std::nullopt;
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  // Example: "00112233-4455-6677-8899-aabbccddeeff" gives 33 22 11 00 55 44 77 66 88 99 aa bb cc
  // dd ee ff.
  std::reverse(bytes.begin(), bytes.begin() + 4);
  std::reverse(bytes.begin() + 4, bytes.begin() + 6);
  std::reverse(bytes.begin() + 6, bytes.begin() + 8);
  return bytes;
}

UpdateSession::~UpdateSession() {
  // Closes like DisconnectBoard, but without logging or touching the view.
  if (handle_ != 0) Q4170_FlashModeClose(handle_, nullptr);
}

void UpdateSession::DropHandle() {
  // USBQ_Close, not Q4170_FlashModeClose, releases a handle that failed a connect step.
  USBQ_Close(handle_);
  handle_ = 0;
}

void UpdateSession::ConnectBoard() {
  if (handle_ != 0) return;
  view_.Log(QStringLiteral("デバイスと接続中..."));
  handle_ = Q4170_FlashModeOpen(kUpdaterInterfaceFlags, nullptr);
  if (handle_ == 0) {  // the library has told the user why
    view_.Log(QStringLiteral("\r\n### デバイスとの接続ができません。"));
    view_.Log(kStopped);
    return;
  }
  if (!CheckBoardUuid()) {
    view_.ReportError(QStringLiteral("接続エラー"),
                      QStringLiteral("製品情報が一致しませんでした。番号を書き換えるデバイス以外は取り外してください。"));
    view_.Log(kStopped);
    DropHandle();
    return;
  }
  USBQ_SetTimeouts(handle_, kEchoTimeoutMs, kEchoTimeoutMs);
  // One failed echo is retried once after a log line; a second failure closes the handle and
  // reports.
  if (USBQ_FlshEchoTest(handle_) != USBQ_OK) {
    view_.Log(QStringLiteral("\r\n接続処理継続中..."));
    if (USBQ_FlshEchoTest(handle_) != USBQ_OK) {
      DropHandle();
      view_.ReportError(QStringLiteral("通信エラー"), QStringLiteral("デバイスとの通信ができません。"));
      view_.Log(kStopped);
      return;
    }
  }
  USBQ_SetTimeouts(handle_, kFlashTimeoutMs, kFlashTimeoutMs);
  view_.Log(QStringLiteral("完了\r\n"));

  // code starts as kUnknownHardwareCode; the shown name uses it as the read left it, while
  // hardwareCode_ is forced to unknown when the read failed, and that is what a later write
  // stores.
  std::uint32_t code = kUnknownHardwareCode;
  const bool codeRead = USBQ_FlshReadHwVersion(handle_, &code) == USBQ_OK;
  view_.ShowHardware(ProductNameFromHwCode(code));
  hardwareCode_ = codeRead ? code : kUnknownHardwareCode;
  view_.ShowBoardVersion(ReadBoardFirmwareVersion());
  view_.ShowConnected(true);
}

bool UpdateSession::CheckBoardUuid() {
  if (handle_ == 0) return false;
  if (expectedUuid_.isEmpty()) return true;
  std::uint8_t area[USBQ_RW_AREA_SIZE];
  // A failed read leaves nothing to compare: the identity is not proven.
  if (USBQ_FlshReadRWArea(handle_, kIdentityArea, area) != USBQ_OK) return false;
  const std::optional<UuidBytes> expected = ParseUuidText(expectedUuid_);
  return expected && std::memcmp(area + kUuidOffsetInArea, expected->data(), expected->size()) == 0;
}

QString UpdateSession::ReadBoardFirmwareVersion() {
  std::uint8_t block[USBQ_FLASH_READ_UNIT];
  if (USBQ_FlshRead(handle_, kFirmwareInfoOffset, block) != USBQ_OK) return kNotAvailable;
  // The first four bytes must be zero before bytes 9 to 11 are taken as the three version numbers.
  if (block[0] != 0 || block[1] != 0 || block[2] != 0 || block[3] != 0) return kNotAvailable;
  return QString::fromStdString(FormatVersion({block[9], block[10], block[11]}));
}

void UpdateSession::DisconnectBoard() {
  // The buttons are reset even without a handle, so connecting is enabled again after any failure
  // path.
  view_.ShowConnected(false);
  if (handle_ == 0) return;
  Q4170_FlashModeClose(handle_, nullptr);
  handle_ = 0;
  view_.Log(QStringLiteral("切断しました。\r\n"));
}

bool UpdateSession::VerifyFlash() {
  const auto imageLength = static_cast<std::uint32_t>(image_.size());
  std::uint8_t readBack[USBQ_FLASH_READ_UNIT];
  // A failed read counts as a mismatch.
  auto sameAt = [&](std::uint32_t address) {
    return USBQ_FlshRead(handle_, address, readBack) == USBQ_OK &&
           std::memcmp(readBack, image_.data() + address, sizeof readBack) == 0;
  };
  // The ranges match what WriteFirmware writes: 0 up to kBootPartLength and kFirmwareInfoOffset up
  // to the image end; the range between them is skipped.
  for (std::uint32_t address = 0; address < kBootPartLength; address += USBQ_FLASH_READ_UNIT) {
    if (!sameAt(address)) return false;
  }
  for (std::uint32_t address = kFirmwareInfoOffset; address < imageLength; address += USBQ_FLASH_READ_UNIT) {
    if (!sameAt(address)) return false;
  }
  return true;
}

void UpdateSession::WriteFirmware() {
  view_.ClearLog();
  view_.Log(QStringLiteral("---------- Q4170 Firmware Updater ----------\r\n\r\n"));
  if (handle_ == 0) {
    // Without a connection the user confirms before the first board found is opened; a refused
    // question or failed connect ends the write.
    if (!view_.Ask(QStringLiteral("最初に見つかったデバイスに対して書込みを行います。続けますか？"))) return;
    ConnectBoard();
    if (handle_ == 0) return;
  }
  // The image is loaded whole, a multiple of 128 bytes beyond 0x8000: the
  // package reader refuses anything else.
  const auto imageLength = static_cast<std::uint32_t>(image_.size());
  // An empty image, as before SetImage, stops here without a message.
  if (imageLength <= kFirmwareInfoOffset) return;

  // The hardware code read at connect goes into image_ before writing, so what is written and
  // verified is the image after StoreHardwareCode.
  StoreHardwareCode(image_, hardwareCode_);
  // The block mask USBQ_FlshGetEraseBlk gives for the image length is narrowed by kEraseMaskKept
  // before erasing.
  USBQ_FlshErase(handle_, USBQ_FlshGetEraseBlk(imageLength) & kEraseMaskKept);
  view_.Log(QStringLiteral("...フラッシュメモリを消去しました。\r\n"));

  // The results of erase and write are not examined: the verification decides.
  USBQ_FlshWrite(handle_, 0, image_.data(), kBootPartLength);
  // The second part runs from kFirmwareInfoOffset to the image end: for a 0x10000-byte image it
  // writes 0x8000 bytes.
  USBQ_FlshWrite(handle_, kFirmwareInfoOffset, image_.data() + kFirmwareInfoOffset, imageLength - kFirmwareInfoOffset);
  view_.Log(QStringLiteral("...フラッシュメモリにバイナリデータを書き込みました。\r\n"));

  if (!VerifyFlash()) {
    // A mismatch disconnects before the error box, so the board is already closed while the user
    // reads it.
    DisconnectBoard();
    view_.ReportError(QStringLiteral("ベリファイエラー"), QStringLiteral("フラッシュに正しく書き込みができませんでした。"));
    view_.Log(kStopped);
    return;
  }
  view_.Log(QStringLiteral("...フラッシュメモリのベリファイが完了しました。\r\n"));
  // Read back after a successful verify, so the board field shows the version now written.
  view_.ShowBoardVersion(ReadBoardFirmwareVersion());
  DisconnectBoard();
  view_.Log(QStringLiteral("\r\n...正常に終了しました。\r\n"));
}

}  // namespace qupdate
