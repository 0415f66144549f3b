// The basic device commands: firmware version, operation mode, hardware
// status, initialisation, memory write and read, abort.
#include <cstring>
#include <memory>
#include <new>

#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/byte_order.h"
#include "protocol/commands.h"

namespace kdrx {
namespace {

// The largest size that is word-exchanged; the work buffers hold one byte more because an odd size
// writes or reads one past it.
constexpr std::uint32_t kWordExchangeBuffer = 65536;

// One query of a fixed-size big-endian answer.
template <typename T>
KD_STATUS Query(DeviceEntry& entry, std::uint16_t command, T* out, const char* tag, const char* nullText,
                const char* failText) {
  // A null out pointer is logged with nullText and refused before any command is sent.
  if (!out) {
    log::Trace(tag, "%s", nullText);
    return KD_INVALID_ARGS;
  }
  // Exactly sizeof(T) answer bytes are asked for and read big-endian: 2 for the operation mode, 4
  // for the version and the hardware status.
  std::uint8_t answer[sizeof(T)] = {};
  KD_STATUS status = protocol::ReceiveDataCommand(entry, command, 0, answer, sizeof answer, nullptr, 0);
  if (status != KD_OK) {
    log::Trace(tag, "%s", failText);
    return status;
  }
  if constexpr (sizeof(T) == 2) {
    *out = platform::LoadBe16(answer);
  } else {
    *out = platform::LoadBe32(answer);
  }
  return KD_OK;
}

// Swaps the two bytes of every 16-bit word. An odd last byte has no
// partner: it travels as the high half of one more word whose low half is
// 0, so word transfers of odd length carry whole words both ways.
void ExchangeWords(const std::uint8_t* from, std::uint8_t* to, std::uint32_t size) {
  // With from = A B C (size 3), to becomes B A 0 C: the pair is swapped, then the lone C lands at
  // to[3], one byte past size.
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    to[i] = from[i + 1];
    to[i + 1] = from[i];
  }
  if (size % 2 != 0) {
    to[size - 1] = 0;
    to[size] = from[size - 1];
  }
}

// Rounds an odd size up to the next even one, e.g. 3 to 4; even sizes pass unchanged.
std::uint32_t WholeWords(std::uint32_t size) { return size + size % 2; }

bool WordExchange(const DeviceEntry& entry, std::uint32_t access) {
  // Words are exchanged only when the main channel says it exchanges words and bit 0 of access is
  // set; otherwise data travels as given.
  return entry.mainChannel->ExchangesWords() && (access & 1) != 0;
}

constexpr char kFirmwareVersionTag[] = "[KD_RX_LIB]KD_RX_GetFirmwareVersion";
constexpr char kOperationModeTag[] = "[KD_RX_LIB]KD_RX_GetOperationMode";
constexpr char kHardwareStatusTag[] = "[KD_RX_LIB]KD_RX_GetHardwareStatus";
constexpr char kInitializeTag[] = "[KD_RX_LIB]KD_RX_Initialize";
constexpr char kWriteDataTag[] = "[KD_RX_LIB]KD_RX_WriteData";
constexpr char kReadDataTag[] = "[KD_RX_LIB]KD_RX_ReadData";

}  // namespace

KD_STATUS protocol::GetFirmwareVersion(DeviceEntry& entry, std::uint32_t* pVersion) {
  return Query(entry, rxwire::kGetFirmwareVersion, pVersion, kFirmwareVersionTag, "[Error] pVersion is NULL\r\n",
               "[Error] ファームウェアバージョンの取得に失敗しました\r\n");
}

KD_STATUS protocol::GetOperationMode(DeviceEntry& entry, std::uint16_t* pMode) {
  return Query(entry, rxwire::kGetOperationMode, pMode, kOperationModeTag, "[Error] pMode is NULL\r\n",
               "[Error] デバイスの動作モード取得に失敗しました\r\n");
}

KD_STATUS protocol::GetHardwareStatus(DeviceEntry& entry, std::uint32_t* pStatus) {
  return Query(entry, rxwire::kGetHardwareStatus, pStatus, kHardwareStatusTag, "[Error] pStatus is NULL\r\n",
               "[Error] デバイスのハードウェアステータス取得に失敗しました\r\n");
}

KD_STATUS protocol::Initialize(DeviceEntry& entry, std::uint32_t value) {
  // The receive side is purged first; if that fails, nothing is sent and the purge's status is
  // returned.
  if (KD_STATUS status = protocol::Purge(entry, KD_PURGE_RX); status != KD_OK) {
    log::Trace(kInitializeTag, "[Error] 受信バッファのクリアに失敗しました\r\n");
    return status;
  }
  std::uint8_t data[4];
  // The value goes as four big-endian bytes with address 0.
  platform::StoreBe32(data, value);
  return protocol::SendDataCommand(entry, rxwire::kInitialize, 0, data, sizeof data, nullptr, 0);
}

KD_STATUS protocol::WriteData(DeviceEntry& entry, std::uint32_t address, const void* data, std::uint32_t size,
                              std::uint32_t access) {
  if (!data) {
    log::Trace(kWriteDataTag, "[Error] pData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  // The null check comes first, so a null pointer with size 0 still fails, while a real pointer
  // with size 0 succeeds with no device traffic.
  if (size == 0) return KD_OK;
  if (!WordExchange(entry, access)) {
    return protocol::SendDataCommand(entry, rxwire::kWriteData, address, data, size, nullptr, access);
  }
  // Above 65536 bytes the exchange is refused rather than split, since the work buffer has a fixed
  // size.
  if (size > kWordExchangeBuffer) return KD_INVALID_ARGS;
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kWordExchangeBuffer + 1]);
  if (!work) {
    log::Trace(kWriteDataTag, "[Error] Memory Allocate Failed\r\n");
    return KD_MEMORY_ERROR;
  }
  ExchangeWords(static_cast<const std::uint8_t*>(data), work.get(), size);
  // The device receives the rounded-up length, so 3 bytes go as 4.
  return protocol::SendDataCommand(entry, rxwire::kWriteData, address, work.get(), WholeWords(size), nullptr, access);
}

KD_STATUS protocol::ReadData(DeviceEntry& entry, std::uint32_t address, void* buffer, std::uint32_t size,
                             std::uint32_t access) {
  // Unlike WriteData, a null buffer is refused without a log line.
  if (!buffer) return KD_INVALID_ARGS;
  if (size == 0) return KD_OK;
  if (!WordExchange(entry, access)) {
    return protocol::ReceiveDataCommand(entry, rxwire::kReadData, address, buffer, size, nullptr, access);
  }
  if (size > kWordExchangeBuffer) return KD_INVALID_ARGS;
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kWordExchangeBuffer + 1]());
  if (!work) {
    log::Trace(kReadDataTag, "[Error] Memory Allocate Failed\r\n");
    return KD_MEMORY_ERROR;
  }
  KD_STATUS status =
      protocol::ReceiveDataCommand(entry, rxwire::kReadData, address, work.get(), WholeWords(size), nullptr, access);
  if (status != KD_OK) {
    log::Trace(kReadDataTag, "[Error] データの受信に失敗しました\r\n");
    return status;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  // The swap undoes the exchange: with received w0 w1 w2 w3 and size 3, out becomes w1 w0 w3 and
  // w2 is dropped.
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    out[i] = work[i + 1];
    out[i + 1] = work[i];
  }
  // The last byte of an odd size comes in the high half of one more word.
  if (size % 2 != 0) out[size - 1] = work[size];
  return KD_OK;
}

// Sends kAbort as a command without data, with 0 as its second argument, and returns that status.
KD_STATUS protocol::Abort(DeviceEntry& entry) { return protocol::NoDataCommand(entry, rxwire::kAbort, 0); }

}  // namespace kdrx
