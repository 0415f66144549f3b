// The board's 8-bit ports.
#include "device/refusal.h"
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_PORT_Write8Bit(KD_HANDLE handle, uint32_t port, uint8_t value, uint8_t mask) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_PORT_Write8Bit";
  if (!CheckedEntry(handle, kTag)) return KD_INVALID_HANDLE;
  // A write that changes no bit is done without asking the board.
  if (mask == 0) {
    log::Trace(kTag, "Mask is Zero\r\n");
    return KD_OK;
  }
  const std::uint8_t data[2] = {value, mask};
  return protocol::SendDataCommand(EntryOf(handle), rxwire::kPortWrite8Bit, port, data, sizeof data, nullptr, 0);
}

KDRX_API KD_STATUS KD_RX_PORT_Read8Bit(KD_HANDLE handle, uint32_t port, uint8_t* pValue) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_PORT_Read8Bit";
  if (!CheckedEntry(handle, kTag)) return KD_INVALID_HANDLE;
  if (!pValue) return RefuseArguments(kTag, "[Error] pValue is NULL\r\n");
  std::uint8_t value = 0;
  const KD_STATUS status =
      protocol::ReceiveDataCommand(EntryOf(handle), rxwire::kPortRead8Bit, port, &value, 1, nullptr, 0);
  if (status != KD_OK) {
    log::Trace(kTag, "[Error] データの受信に失敗しました\r\n");
    return status;
  }
  *pValue = value;
  return KD_OK;
}

}  // extern "C"
