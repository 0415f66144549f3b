// The board's 8-bit ports, behind KD_RX_PORT_* (exports/port.cc).
#include "device/port.h"

#include "core/user_log.h"
#include "device/refusal.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

namespace kdrx {

KD_STATUS device::WritePort8Bit(DeviceEntry& entry, std::uint32_t port, std::uint8_t value, std::uint8_t mask) {
  // A mask of 0 returns KD_OK with only a trace line.
  if (mask == 0) {
    log::Trace("[KD_RX_LIB]KD_RX_PORT_Write8Bit", "Mask is Zero\r\n");
    return KD_OK;
  }
  // The payload is the value followed by the mask, two bytes in this order.
  const std::uint8_t data[2] = {value, mask};
  return protocol::SendDataCommand(entry, rxwire::kPortWrite8Bit, port, data, sizeof data, nullptr, 0);
}

KD_STATUS device::ReadPort8Bit(DeviceEntry& entry, std::uint32_t port, std::uint8_t* pValue) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_PORT_Read8Bit";
  if (!pValue) return RefuseArguments(kTag, "[Error] pValue is NULL\r\n");
  // The byte is read into a local first, so the caller's output is written only after a successful
  // read.
  std::uint8_t value = 0;
  const KD_STATUS status = protocol::ReceiveDataCommand(entry, rxwire::kPortRead8Bit, port, &value, 1, nullptr, 0);
  if (status != KD_OK) {
    log::Trace(kTag, "[Error] データの受信に失敗しました\r\n");
    return status;
  }
  *pValue = value;
  return KD_OK;
}

}  // namespace kdrx
