/*
 * Runs the per-unit exchanges of flash writes and reads. WriteUnits and ReadUnits walk the
 * transfer unit by unit and hand each unit to a one-shot exchange (SendWriteUnitOnce or
 * RequestReadUnitOnce). They repeat that exchange while the checksums disagree, up to
 * kMaxUnitSends times, and report progress once the unit has succeeded. Any other failure ends the
 * transfer at once, with the units before it already done.
 */
#include "device/flash_units.h"

#include <cstring>
#include <span>

#include "device/flash_layout.h"
#include "core/user_log.h"
#include "protocol/commands.h"

namespace kdrx::flash {
namespace {

constexpr char kWriteTag[] = "[KD_RX_LIB]KD_RX_FLASH_WriteData";
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_FLASH_ReadData";

// Traces a failed receive under the caller's tag; `following` and `pFollowing` let a read take
// unit data that arrives together with the header.
KD_STATUS ReceiveUnitResponse(DeviceEntry& entry, const char* tag, PacketHeader* response,
                              std::span<std::uint8_t> following = {}, std::uint32_t* pFollowing = nullptr) {
  KD_STATUS status = protocol::ReceiveResponse(entry, response, following, pFollowing);
  if (status != KD_OK) log::Trace(tag, "[Error] Response Packet Receive Failed\r\n");
  return status;
}

// One send of a write unit (header and data in one block) and its answer.
// A device error comes back mapped; only the checksum error is retried.
KD_STATUS SendWriteUnitOnce(DeviceEntry& entry, const PacketHeader& request, const std::uint8_t* packet,
                            std::uint32_t packetSize) {
  std::uint32_t sent = 0;
  KD_STATUS status = protocol::Send(entry, packet, packetSize, &sent);
  if (status != KD_OK) {
    log::Trace(kWriteTag, "[Error] Request & Data Packet Send Failed\r\n");
    return status;
  }
  // A short send with a KD_OK status counts as a timeout, and the answer is not awaited.
  if (sent < packetSize) {
    log::Trace(kWriteTag, "[Error] Request & Data Packet Send Timeout\r\n");
    return KD_TIMEOUT;
  }
  PacketHeader response;
  if (status = ReceiveUnitResponse(entry, kWriteTag, &response); status != KD_OK) return status;
  if (status = CheckResponse(request, response); status != KD_OK) return protocol::FailureTail(entry, response, status);
  if (response.size != 0) {
    log::Trace(kWriteTag, "[Error] Unknown Data Other Than Response Packet\r\n");
    return protocol::FailureTail(entry, response, KD_OTHER_ERROR);
  }
  if (response.error == 0) return KD_OK;
  status = protocol::MapDeviceError(response.error);
  // A checksum error is not traced here: WriteUnits retries it and traces it only when the sends
  // run out.
  if (status != KD_CHECKSUM_ERROR) log::Trace(kWriteTag, "[Error] MCU Error\r\n");
  return status;
}

// KD_OK with checksumMatched false is the one outcome that makes ReadUnits ask for the unit again.
struct ReadAttempt {
  KD_STATUS status = KD_OK;
  bool checksumMatched = false;
};

// One request of a read unit and its answer, received into `unitData`.
ReadAttempt RequestReadUnitOnce(DeviceEntry& entry, const PacketHeader& request, std::uint8_t* unitData) {
  const HeaderBytes header = EncodeHeader(request);
  std::uint32_t sent = 0;
  KD_STATUS status = protocol::Send(entry, header.data(), header.size(), &sent);
  // The short send is checked before the status, so it is reported as KD_TIMEOUT even when Send
  // also returned an error.
  if (sent < header.size()) {
    log::Trace(kReadTag, "[Error] Request Packet Send Timeout\r\n");
    log::Trace(kReadTag, "[Error] Request Packet Send Failed\r\n");
    return {KD_TIMEOUT};
  }
  if (status != KD_OK) {
    log::Trace(kReadTag, "[Error] Request Packet Send Failed\r\n");
    return {status};
  }
  // The unit's data may come with the answer's header in one read.
  PacketHeader response;
  // Counts unit bytes that came in with the header; the receive below fetches only the rest, so
  // 100 early bytes of a 128-byte unit leave 28.
  std::uint32_t early = 0;
  if (status = ReceiveUnitResponse(entry, kReadTag, &response, std::span(unitData, request.size), &early);
      status != KD_OK) {
    return {status};
  }
  if (status = CheckResponse(request, response); status != KD_OK) {
    return {protocol::FailureTail(entry, response, status)};
  }
  if (response.error != 0) {
    log::Trace(kReadTag, "[Error] MCU Error\r\n");
    return {protocol::FailureTail(entry, response, protocol::MapDeviceError(response.error))};
  }
  if (response.size != request.size) {
    log::Trace(kReadTag, "[Error] Response Data Size Error\r\n");
    return {protocol::FailureTail(entry, response, KD_OTHER_ERROR)};
  }
  std::uint32_t received = 0;
  if (early < request.size) status = protocol::Receive(entry, unitData + early, request.size - early, &received);
  received += early;
  if (status != KD_OK) {
    log::Trace(kReadTag, "[Error] Data Packet Receive Failed\r\n");
    return {status};
  }
  if (received < request.size) {
    log::Trace(kReadTag, "[Error] Data Packet Receive Timeout\r\n");
    return {KD_TIMEOUT};
  }
  // The data checksum is compared with Param16 of the answer; a mismatch is not an error yet but a
  // reason to ask again.
  return {KD_OK, protocol::Checksum(unitData, request.size) == response.param16};
}

}  // namespace

KD_STATUS WriteUnits(DeviceEntry& entry, std::uint32_t address, const std::uint8_t* data, std::uint32_t size,
                     std::uint32_t unit, const ProgressReport& progress) {
  // One buffer for the header plus the largest unit; the units CheckFlashTransfer hands out, 256
  // or 128, both fit, and a larger one would overrun it.
  std::uint8_t packet[rxwire::kHeaderSize + kLargestUnit];
  const std::uint32_t packetSize = static_cast<std::uint32_t>(rxwire::kHeaderSize) + unit;
  for (std::uint32_t done = 0; done < size; done += unit) {
    const std::uint32_t unitAddress = address + done;
    const std::uint8_t* unitData = data + done;
    const auto checksum = static_cast<std::uint16_t>(protocol::Checksum(unitData, unit));
    const PacketHeader request = Request(rxwire::kFlashWriteData, unit, unitAddress, checksum);
    // Header and data are built once per unit, so every retry resends exactly the same bytes.
    EncodeHeader(request, packet);
    std::memcpy(packet + rxwire::kHeaderSize, unitData, unit);
    KD_STATUS status = KD_OK;
    // Example: checksum errors on sends 1 and 2 followed by success on send 3 carry on; a third
    // checksum error returns KD_CHECKSUM_ERROR.
    for (int sends = 1;; ++sends) {
      status = SendWriteUnitOnce(entry, request, packet, packetSize);
      if (status != KD_CHECKSUM_ERROR) break;
      if (sends == kMaxUnitSends) {
        log::Trace(kWriteTag, "[Error] Checksum Error\r\n");
        return status;
      }
    }
    if (status != KD_OK) return status;
    log::Trace(kWriteTag, "アドレス H'%08x から%uバイト書き込みました\r\n", unitAddress, unit);
    // bytesDone counts through the end of this unit: 512 bytes in 256-byte units report 256 and
    // then 512, both with a total of 512.
    progress.UnitDone(unitAddress, done + unit, size);
  }
  return KD_OK;
}

KD_STATUS ReadUnits(DeviceEntry& entry, std::uint32_t address, std::uint8_t* data, std::uint32_t size,
                    std::uint32_t unit, const ProgressReport& progress) {
  // Stack buffer sized for either area's unit; each attempt overwrites it.
  std::uint8_t unitData[kLargestUnit];
  for (std::uint32_t done = 0; done < size; done += unit) {
    const std::uint32_t unitAddress = address + done;
    const PacketHeader request = Request(rxwire::kFlashReadData, unit, unitAddress, 0);
    for (int requests = 1;; ++requests) {
      const ReadAttempt attempt = RequestReadUnitOnce(entry, request, unitData);
      if (attempt.status != KD_OK) return attempt.status;
      if (attempt.checksumMatched) break;
      if (requests == kMaxUnitSends) {
        log::Trace(kReadTag, "[Error] Checksum Error\r\n");
        return KD_CHECKSUM_ERROR;
      }
    }
    std::memcpy(data + done, unitData, unit);
    log::Trace(kReadTag, "アドレス H'%08x から%uバイト読み出しました\r\n", unitAddress, unit);
    progress.UnitDone(unitAddress, done + unit, size);
  }
  return KD_OK;
}

}  // namespace kdrx::flash
