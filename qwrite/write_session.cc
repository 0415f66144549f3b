/*
 * WriteSession keeps one driver handle, where 0 means no board, and every path that gives up the
 * board ends in Disconnected so the window's buttons follow. WriteCommand runs the whole write in
 * a fixed order: it connects after a question if needed, creates the work file, takes the area
 * from the radio buttons, asks the warnings, loads the download file into an image and hands that
 * image to ProgramFlash. ProgramFlash and EraseAllCommand both run the echo test at the short
 * time-out first, then switch to the long time-out for erase, write and read. A failure shows an
 * error box and then logs the stop line.
 */
#include "write_session.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <cstring>

#include "qcommon/qcommon.h"
#include "work_file.h"

namespace qwrite {
namespace {

using qtsupport::BoxIcon;

// qwrite looks for boards of all three interface types.
constexpr std::uint32_t kAllInterfaces = USBQ_IF_USB | USBQ_IF_LAN | USBQ_IF_USB_HS;
// The echo test gets one second; erase, write and read-back get five.
constexpr std::uint32_t kEchoTimeoutMs = 1000;
constexpr std::uint32_t kFlashTimeoutMs = 5000;
constexpr std::uint32_t kUserFirmwareBlocks = 0xF000;  // erase blocks 12-15
// Every bit of the 16-bit erase mask, so every block is erased.
constexpr std::uint32_t kAllBlocks = 0xFFFF;

const QString kExecutionError = QStringLiteral("実行エラー");

// encodeName gives the file name in the local 8-bit file-system encoding, which is the form the
// loader's path needs.
std::filesystem::path ToPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace

WriteSession::~WriteSession() {
  // Closes without Disconnected, so the view is not touched while the window is being destroyed.
  if (handle_ != 0) Q4170_FlashModeClose(handle_, nullptr);
}

void WriteSession::ConnectBoard() {
  // Already connected: no second handle is opened.
  if (handle_ != 0) return;
  handle_ = Q4170_FlashModeOpen(kAllInterfaces, nullptr);
  // On failure handle_ stays 0, which WriteCommand checks right after calling this.
  if (handle_ == 0) return;  // the library has told the user
  // Only the two USB types and LAN get a message; any other type still shows the connected
  // buttons.
  switch (USBQ_GetIFType(handle_)) {
    case USBQ_IF_USB:
    case USBQ_IF_USB_HS: view_.Inform(QStringLiteral("USBデバイスに接続しました。")); break;
    case USBQ_IF_LAN: view_.Inform(QStringLiteral("LANデバイスに接続しました。")); break;
    default: break;
  }
  view_.ShowConnected(true);
}

void WriteSession::DisconnectBoard() {
  if (handle_ == 0) return;
  Q4170_FlashModeClose(handle_, nullptr);
  Disconnected();
}

// Only forgets the handle and updates the buttons; each caller has already closed or dropped the
// connection itself.
void WriteSession::Disconnected() {
  handle_ = 0;
  view_.ShowConnected(false);
}

void WriteSession::WriteCommand(const QString& downloadPath, ProgramFileKind kind) {
  view_.ClearLog();
  view_.Log(QStringLiteral("---------- Q4170 Flash Writer ----------\r\n\r\n"));
  // With no board, the write connects to the first one found, but only after the user agrees.
  if (handle_ == 0) {
    if (!view_.Ask(QStringLiteral("最初に見つかったデバイスに対して書き込みます。よろしいですか？"), BoxIcon::Question)) {
      view_.Log(QStringLiteral("...処理をキャンセルしました。\r\n"));
      return;
    }
    view_.Log(QStringLiteral("...デバイスと接続中です。\r\n"));
    ConnectBoard();
    if (handle_ == 0) {
      view_.Log(QStringLiteral("\r\n### デバイスとの接続ができません。\r\n### 実行を停止しました。\r\n"));
      return;
    }
    view_.Log(QStringLiteral("...接続しました。\r\n"));
  }

  // Removed however the command ends from here on.
  std::optional<WorkFile> workFile = WorkFile::Create();
  if (!workFile) {
    view_.ReportError(kExecutionError, QStringLiteral("ワークファイルの作成に失敗しました。\r\n"));
    view_.Log(QStringLiteral("\r\n### 実行を停止しました。"));
    return;
  }
  // The area is read once here, so changing the buttons later does not affect this write.
  const WriteArea area = view_.TakeAreaFromButtons();
  // The suffix is compared in upper case, so both "a.yex" and "a.YEX" trigger the question;
  // declining returns with nothing logged, and the work file is still removed.
  if (QFileInfo(downloadPath).suffix().toUpper() == QStringLiteral("YEX") &&
      !view_.Ask(QStringLiteral("ダウンロードファイルはデバッグ用の可能性があります。続けますか？"), BoxIcon::None)) {
    return;
  }
  if (area == WriteArea::WholeFlash &&
      !view_.Ask(QStringLiteral("全領域が対象となっています。システムファームや設定情報も消去されますがよろしいですか？"),
                 BoxIcon::None)) {
    return;
  }
  FlashImageResult loaded = LoadFlashImage(ToPath(downloadPath), kind, area, workFile->path());
  if (loaded.failure) {
    view_.ReportError(kExecutionError, QString::fromUtf8(LoadFailureMessage(*loaded.failure)));
    view_.Log(kStopLine);
    return;
  }
  // The success line is logged only on true; on false ProgramFlash has already reported, except
  // when it rejected its arguments.
  if (ProgramFlash(loaded.image, area)) view_.Log(QStringLiteral("\r\n...正常に終了しました。\r\n"));
}

bool WriteSession::BoardAnswers() {
  // The short time-out makes a silent board fail quickly instead of waiting the five seconds of a
  // flash step.
  USBQ_SetTimeouts(handle_, kEchoTimeoutMs, kEchoTimeoutMs);
  if (USBQ_FlshEchoTest(handle_) == USBQ_OK) return true;
  USBQ_Close(handle_);
  Disconnected();
  view_.ReportError(QStringLiteral("通信エラー"), QStringLiteral("デバイスとの通信ができません。\r\n"));
  view_.Log(kStopLine);
  return false;
}

bool WriteSession::ProgramFlash(std::span<const std::uint8_t> image, WriteArea area) {
  const std::size_t size = image.size();
  const bool userFirmwareOnly = area == WriteArea::UserFirmwareOnly;
  // Rejected without a message: an empty image, a size that is not a whole number of units, one
  // larger than the flash, a user-only image that ends before kUserFirmwareStart (the write would
  // start past its end), or no board.
  if (size == 0 || size % kFlashImageUnit != 0 || size > kFlashSize || (userFirmwareOnly && size < kUserFirmwareStart) ||
      handle_ == 0) {
    return false;
  }
  if (!BoardAnswers()) return false;
  USBQ_SetTimeouts(handle_, kFlashTimeoutMs, kFlashTimeoutMs);

  // The mask has one bit per block; for user firmware it keeps only blocks 12-15, so a mask of
  // 0x3FFF becomes 0x3000.
  std::uint32_t mask = USBQ_FlshGetEraseBlk(static_cast<std::uint32_t>(size)) & 0xFFFF;
  if (userFirmwareOnly) mask &= kUserFirmwareBlocks;
  USBQ_FlshErase(handle_, mask);
  view_.Log(QStringLiteral("...フラッシュメモリを消去しました。\r\n"));

  // The results of erase and write are not examined: the read-back below is
  // the one check of the programming.
  const std::uint32_t start = userFirmwareOnly ? kUserFirmwareStart : 0;
  // In user-only mode the first kUserFirmwareStart bytes of the image are skipped, because that
  // part of the flash is neither erased nor written.
  USBQ_FlshWrite(handle_, start, image.data() + start, static_cast<std::uint32_t>(size - start));
  view_.Log(QStringLiteral("...フラッシュメモリにバイナリデータを書き込みました。\r\n"));

  std::array<std::uint8_t, USBQ_FLASH_READ_UNIT> readBack{};
  // Each read unit from start up to size is compared with the image; the first difference closes
  // the board and stops.
  for (std::uint32_t address = start; address < size; address += USBQ_FLASH_READ_UNIT) {
    USBQ_FlshRead(handle_, address, readBack.data());
    if (std::memcmp(readBack.data(), image.data() + address, readBack.size()) != 0) {
      Q4170_FlashModeClose(handle_, nullptr);
      Disconnected();
      view_.ReportError(QStringLiteral("ベリファイエラー"), QStringLiteral("フラッシュに正しく書き込みができませんでした。\r\n"));
      view_.Log(kStopLine);
      return false;
    }
  }
  view_.Log(QStringLiteral("...フラッシュメモリのベリファイが完了しました。\r\n"));
  return true;
}

void WriteSession::EraseAllCommand() {
  if (!view_.Ask(QStringLiteral("フラッシュメモリ全体を消去します。消去したシステムファームを復帰する場合に使用します。\n"
                                "通常の書込みには必要ありません。続けますか?"),
                 BoxIcon::None)) {
    return;
  }
  // When no board is connected, the command ends silently after the question.
  if (handle_ == 0 || !BoardAnswers()) return;
  USBQ_SetTimeouts(handle_, kFlashTimeoutMs, kFlashTimeoutMs);
  USBQ_FlshErase(handle_, kAllBlocks);
  view_.Log(QStringLiteral("...フラッシュメモリを消去しました。\r\n"));
}

}  // namespace qwrite
