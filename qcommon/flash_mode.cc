// Opening a board in flash mode over USB or the LAN, as the connection
// settings ask, and the LAN record and address cursor of the process.
#include <arpa/inet.h>

#include <QFile>
#include <QString>
#include <cstring>
#include <vector>

#include "dialogs/connection_error_dialog.h"
#include "dialogs/gui_scope.h"
#include "qcommon/qcommon.h"
#include "qtsupport/file_dialog.h"
#include "qtsupport/message_box.h"

namespace qcommon {
namespace {

constexpr std::uint32_t kUsbTypes = USBQ_IF_USB | USBQ_IF_USB_HS;

// One LAN open at a time per process: the record every LAN open fills and
// the close functions use by default, and the next address of the range.
struct LanState {
  USBQ_LAN_RECORD record{};
  std::uint32_t cursor = 0;  // host order
};
LanState& Lan() {
  static LanState state;
  return state;
}

Q4170_TOOL_OPTION ReadOptions() {
  Q4170_TOOL_OPTION options{};
  Q4170_ReadToolOption(&options, nullptr);
  return options;
}

// The driver's log as a text file with CR LF line ends; false when the
// file cannot be written.
bool SaveErrorLog(const QString& path, const char* log) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray text;
  for (const char* c = log; *c; ++c) {
    if (*c == '\n' && (c == log || c[-1] != '\r')) text += '\r';
    text += *c;
  }
  return file.write(text) == text.size() && file.flush();
}

// The connection-error dialog and, unless the user says "いいえ", the
// saving of the error log.
void ReportLanFailure(const char* errorLog) {
  GuiScope gui;
  ConnectionErrorDialog dialog;
  if (dialog.exec() == ConnectionErrorDialog::kDoNotSave) return;
  const auto path = qtsupport::ChooseFileToSave(nullptr, {.filter = QStringLiteral("エラーログ (*.txt)|*.txt||"),
                                                          .defaultSuffix = QStringLiteral("txt"),
                                                          .defaultName = QStringLiteral("errlog.txt")});
  if (!path) return;
  if (!SaveErrorLog(*path, errorLog)) {
    qtsupport::ShowMessage(nullptr, QStringLiteral("ファイルエラー"), QStringLiteral("ファイルが開けませんでした。"),
                           qtsupport::BoxIcon::None);
  }
}

USBQ_HANDLE OpenLan(USBQ_LAN_RECORD* callerRecord) {
  const Q4170_TOOL_OPTION options = ReadOptions();
  LanState& lan = Lan();
  if (options.DHCP != 0) {
    lan.record.address = 0;  // the board asks a DHCP server; the mask stays as it was
  } else {
    const std::uint32_t first = ntohl(options.IPAddress);
    const std::uint32_t last = ntohl(options.IPAddressEnd);
    if (lan.cursor < first || lan.cursor > last) lan.cursor = first;
    lan.record.address = htonl(lan.cursor);
    lan.record.subnetMask = options.Subnetmask;
    ++lan.cursor;  // also when the open fails: the next try takes the next address
  }
  std::vector<char> errorLog(USBQ_LAN_ERROR_LOG_SIZE, '\0');
  USBQ_HANDLE handle = 0;
  if (USBQ_FlshOpenLan(&handle, &lan.record, 0, errorLog.data()) == USBQ_OK && handle != 0) {
    if (callerRecord) std::memcpy(callerRecord, &lan.record, sizeof lan.record);
    return handle;
  }
  errorLog.back() = '\0';  // whatever the driver wrote, the text ends in the buffer
  ReportLanFailure(errorLog.data());
  return 0;
}

template <typename Body>
auto Guarded(Body body, decltype(body()) onException) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return onException;
  }
}

}  // namespace
}  // namespace qcommon

using namespace qcommon;

extern "C" {

USBQ_HANDLE Q4170_FlashModeOpen(uint32_t interfaceFlags, USBQ_LAN_RECORD* record) {
  return Guarded(
      [&]() -> USBQ_HANDLE {
        const Q4170_TOOL_OPTION options = ReadOptions();
        if ((interfaceFlags & kUsbTypes) && options.ConnectUSB != 0) {
          USBQ_HANDLE handle = 0;
          const std::uint32_t flags = (interfaceFlags & (kUsbTypes | USBQ_OPEN_FLASH_MODE)) | USBQ_OPEN_FLASH_MODE;
          if (USBQ_OpenA(&handle, nullptr, flags) == USBQ_OK && handle != 0) return handle;
        }
        if ((interfaceFlags & USBQ_IF_LAN) && options.ConnectLAN != 0) return OpenLan(record);
        GuiScope gui;
        qtsupport::ShowMessage(nullptr, QStringLiteral("接続エラー"), QStringLiteral("デバイスが見つかりませんでした。"),
                               qtsupport::BoxIcon::Warning);
        return 0;
      },
      USBQ_HANDLE{0});
}

USBQ_HANDLE Q4170_LanqFlashModeOpen(USBQ_LAN_RECORD* record) {
  return Guarded([&] { return OpenLan(record); }, USBQ_HANDLE{0});
}

USBQ_STATUS Q4170_FlashModeClose(USBQ_HANDLE handle, USBQ_LAN_RECORD* record) {
  if (USBQ_GetIFType(handle) == USBQ_IF_LAN) return USBQ_FlshCloseLan(handle, record ? record : &Lan().record);
  return USBQ_Close(handle);
}

USBQ_STATUS Q4170_LanqFlashModeClose(USBQ_HANDLE handle, USBQ_LAN_RECORD* record) {
  return USBQ_FlshCloseLan(handle, record ? record : &Lan().record);
}

}  // extern "C"
