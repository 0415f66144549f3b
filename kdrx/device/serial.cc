// The serial channels, behind KD_RX_SCI_* (exports/serial.cc): mode,
// status, and data sent and received through a channel of the board.
#include "device/serial.h"

#include "core/library.h"
#include "core/user_log.h"
#include "device/io_commands.h"
#include "device/io_payloads.h"
#include "device/refusal.h"
#include "kdrx/kdrx.h"
#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/commands.h"

namespace kdrx {

using namespace io;

namespace {

constexpr char kSendTag[] = "[KD_RX_LIB]KD_RX_SCI_SendData";
constexpr char kReceiveTag[] = "[KD_RX_LIB]KD_RX_SCI_ReceiveData";
constexpr char kChannelOrDataRefused[] = "[Error] Channel is Invalid or pData is NULL\r\n";
// The answer is a 16-bit big-endian value followed by one status byte.
constexpr std::size_t kStatusSize = 3;

// Valid channels run from 0 to kSerialChannelCount - 1.
bool IsSerialChannel(std::uint32_t channel) { return channel < kSerialChannelCount; }

// Only the counts -1, 0, 1 and 2 are accepted; for example, 3 and -2 are refused.
bool CharacterCountKnown(std::int32_t count) { return count >= -1 && count <= 2; }

// The checks both transfers share once the handle has been checked, in
// their order; the count output is 0 from the start so that a refusal leaves
// no stale count.
KD_STATUS CheckTransfer(const char* tag, std::uint32_t channel, const void* data, std::uint32_t size,
                        std::uint32_t* pCount, const char* sizeRefusal) {
  // The count is zeroed before any check, so a refused call leaves 0 in it.
  if (pCount) *pCount = 0;
  // The channel and the pointer are checked before the size, so a null pointer with an oversized
  // size gets the channel-or-data text.
  if (!IsSerialChannel(channel) || !data) return RefuseArguments(tag, kChannelOrDataRefused);
  // The size must be below the limit, and a size equal to the limit is refused.
  if (size >= kSerialDataLimit) return RefuseArguments(tag, sizeRefusal);
  return KD_OK;
}

}  // namespace

KD_STATUS device::SetSerialMode(DeviceEntry& entry, std::uint32_t channel, std::uint32_t mode1, std::uint32_t mode2,
                                const char* pCharacters, std::int32_t characterCount) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_SCI_SetMode";
  // The fixed channel is refused. Characters are required only for a positive count, so a count of
  // 0 or -1 may come with a null pointer.
  if (!IsSerialChannel(channel) || channel == kSerialFixedChannel || (characterCount > 0 && !pCharacters)) {
    return RefuseArguments(kTag, "[Error] Invalid Args\r\n");
  }
  // An out-of-range count is refused without a trace line.
  if (!CharacterCountKnown(characterCount)) return KD_INVALID_ARGS;
  const SerialModeBlock block = EncodeSerialModeBlock(mode1, mode2, pCharacters, characterCount);
  // The channel goes in the command's last argument, and the port field is 0.
  return protocol::SendDataCommand(entry, rxwire::kSciSetMode, 0, block.data(), block.size(), nullptr, channel);
}

KD_STATUS device::ReadSerialStatus(DeviceEntry& entry, std::uint32_t channel, std::uint8_t* pStatus,
                                   std::uint32_t* pValue) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_SCI_ReadStatus";
  if (!IsSerialChannel(channel)) return RefuseArguments(kTag, "[Error] Invalid Channel\r\n");
  std::uint8_t answer[kStatusSize] = {};
  const KD_STATUS status =
      protocol::ReceiveDataCommand(entry, rxwire::kSciReadStatus, 0, answer, sizeof answer, nullptr, channel);
  if (status != KD_OK) {
    log::Trace(kTag, "[Error] シリアル通信のステータス取得に失敗しました\r\n");
    return status;
  }
  // For example, the answer {0x01, 0x02, 0x07} gives the value 0x0102 and the status byte 7.
  if (pValue) *pValue = platform::LoadBe16(answer);
  if (pStatus) *pStatus = answer[2];
  return KD_OK;
}

KD_STATUS device::SendSerialData(DeviceEntry& entry, std::uint32_t channel, const void* pData, std::uint32_t size,
                                 std::uint32_t* pSent) {
  if (KD_STATUS refused = CheckTransfer(kSendTag, channel, pData, size, pSent, "[Error] Send Data Size Over\r\n");
      refused != KD_OK) {
    return refused;
  }
  // The zero-size shortcut comes after CheckTransfer, so a null pData is refused even when no
  // bytes are asked for.
  if (size == 0) {
    log::Trace(kSendTag, "Data Size is Zero\r\n");
    return KD_OK;
  }
  return protocol::SendDataCommand(entry, rxwire::kSciSendData, 0, pData, size, pSent, channel);
}

KD_STATUS device::ReceiveSerialData(DeviceEntry& entry, std::uint32_t channel, void* pData, std::uint32_t size,
                                    std::uint32_t* pReceived) {
  if (KD_STATUS refused =
          CheckTransfer(kReceiveTag, channel, pData, size, pReceived, "[Error] Receive Data Size Over\r\n");
      refused != KD_OK) {
    return refused;
  }
  if (size == 0) {
    log::Trace(kReceiveTag, "Data Size is Zero\r\n");
    return KD_OK;
  }
  return protocol::ReceiveDataCommand(entry, rxwire::kSciReceiveData, 0, pData, size, pReceived, channel);
}

}  // namespace kdrx
