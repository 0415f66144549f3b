// The four command functions every device function is built on: a 16-byte
// header and optional data out, a 16-byte header and optional data back.
#include "protocol/commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/library.h"
#include "core/user_log.h"

namespace kdrx {
namespace {

constexpr char kSendRequestTag[] = "[KD_RX_LIB]KD_RX_SendRequest";
constexpr std::uint32_t kDiscardPiece = 1024;
// The largest first packet of any channel.
constexpr std::uint32_t kLargestFirstPacket = 1460;
// The most data a response read takes along with its header: a flash unit.
constexpr std::size_t kLargestReadAhead = 256;

// Writes only the 16 encoded header bytes. A short write comes back from SendExactly as KD_TIMEOUT
// and is logged as a timeout; any other failure is logged as a send failure. The status is
// returned unchanged either way.
KD_STATUS SendHeader(DeviceEntry& entry, const PacketHeader& header) {
  const HeaderBytes bytes = EncodeHeader(header);
  KD_STATUS status = protocol::SendExactly(entry, bytes.data(), bytes.size());
  if (status == KD_TIMEOUT) log::Trace(kSendRequestTag, "[Error] Request Packet Send Timeout\r\n");
  if (status != KD_OK && status != KD_TIMEOUT) log::Trace(kSendRequestTag, "[Error] Request Packet Send Failed\r\n");
  return status;
}

// Sends header and data: in one call when they fit the first packet, else
// the first packet full and the rest in a second call.
KD_STATUS SendWithData(DeviceEntry& entry, const PacketHeader& header, const std::uint8_t* data, std::uint32_t size,
                       std::uint32_t* pSent) {
  // The first packet is capped at 1460 bytes, which is the size of the stack buffer. Example: a
  // channel's first packet of 1460 leaves 1460 - 16 = 1444 data bytes. A 2000-byte request goes
  // out as header plus 1444 bytes in one call, then the remaining 556 in a second call.
  const std::uint32_t first = std::min(entry.mainChannel->FirstPacketSize(), kLargestFirstPacket);
  const std::uint32_t firstData = std::min(size, first - static_cast<std::uint32_t>(rxwire::kHeaderSize));
  std::uint8_t packet[kLargestFirstPacket];
  EncodeHeader(header, packet);
  if (firstData) std::memcpy(packet + rxwire::kHeaderSize, data, firstData);
  std::uint32_t sent = 0;
  KD_STATUS status = protocol::SendExactly(entry, packet, firstData + rxwire::kHeaderSize, &sent);
  // *pSent counts data bytes only, so the header's 16 bytes are subtracted. A send that stopped
  // inside the header reports 0.
  if (pSent) *pSent = sent > rxwire::kHeaderSize ? sent - static_cast<std::uint32_t>(rxwire::kHeaderSize) : 0;
  if (status != KD_OK) {
    log::Trace(kSendRequestTag, status == KD_TIMEOUT ? "[Error] Request & Data Packet Send Timeout\r\n"
                                                     : "[Error] Request & Data Packet Send Failed\r\n");
    return status;
  }
  // Everything already fit in the first packet, so no second call is made.
  if (firstData == size) return KD_OK;
  sent = 0;
  status = protocol::SendExactly(entry, data + firstData, size - firstData, &sent);
  // Adds to the first call's data count, so *pSent ends as the total data bytes that went out.
  if (pSent) *pSent += sent;
  if (status != KD_OK) {
    log::Trace(kSendRequestTag, status == KD_TIMEOUT ? "[Error] Data Packet Send Timeout\r\n"
                                                     : "[Error] Data Packet Send Failed\r\n");
  }
  return status;
}

// Reads and drops `size` bytes; ends early at the first read that fails or
// brings nothing, so a silent channel cannot hold it forever.
void DiscardData(DeviceEntry& entry, std::uint32_t size) {
  // The bytes are read through a 1024-byte stack buffer. Example: size 2500 takes reads of up to
  // 1024, 1024 and 452.
  std::uint8_t piece[kDiscardPiece];
  while (size > 0) {
    std::uint32_t got = 0;
    KD_STATUS status = protocol::Receive(entry, piece, std::min(size, kDiscardPiece), &got);
    // Each dropped piece is still dumped to the trace, so the unexpected data can be seen.
    log::TraceDump(piece, got);
    if (got == 0) {
      if (status != KD_OK) log::Trace("[KD_RX_LIB]KD_RX_NoDataCommand", "[Error] Unknown Data Read Failed\r\n");
      return;
    }
    // The bytes that did arrive are counted before the status is checked, but a failed read ends
    // the loop all the same.
    size -= got;
    if (status != KD_OK) {
      log::Trace("[KD_RX_LIB]KD_RX_NoDataCommand", "[Error] Unknown Data Read Failed\r\n");
      return;
    }
  }
}

// Sends a request (with its data when it carries some), receives the
// response header and checks it. Any status but KD_OK is the command's
// final one: after a mismatch the failure tail has run.
KD_STATUS Exchange(DeviceEntry& entry, const PacketHeader& request, const void* data, std::uint32_t* pSent,
                   const char* tag, PacketHeader* response) {
  // Bit 15 of the command chooses the send path. kWriteData (0x8012) sends header and data, sized
  // by request.size. kReadData (0x0013) sends the header alone, and data and pSent are not used.
  const KD_STATUS sent = request.command & rxwire::kDataToDeviceBit
                             ? SendWithData(entry, request, static_cast<const std::uint8_t*>(data), request.size, pSent)
                             : SendHeader(entry, request);
  if (sent != KD_OK) return sent;
  // Only the header is received here. Any data the response carries is left on the channel for the
  // caller to read.
  if (KD_STATUS status = protocol::ReceiveResponse(entry, response); status != KD_OK) {
    log::Trace(tag, "[Error] Response Packet Receive Failed\r\n");
    return status;
  }
  // CheckResponse looks at Version, ID and Command only. The Error and Size fields are left to
  // each caller.
  if (KD_STATUS status = CheckResponse(request, *response); status != KD_OK) {
    return protocol::FailureTail(entry, *response, status);
  }
  return KD_OK;
}

// Used when a well-formed response reports a device error. The Error field becomes the returned
// status through MapDeviceError, for example 0x0206 to 0xFFFF0206. Pending input is dropped.
KD_STATUS DeviceErrorTail(DeviceEntry& entry, const PacketHeader& response) {
  log::Trace("[KD_RX_LIB]", "[Error] MCU Error\r\n");
  return protocol::FailureTail(entry, response, protocol::MapDeviceError(response.error));
}

}  // namespace

// Size is cut to 16 bits here. Every caller in this file first refuses sizes above
// kMaxCommandData, so nothing is lost. Each call takes a fresh ID from NextPacketId, which
// CheckResponse later matches against the reply.
PacketHeader Request(std::uint16_t command, std::uint32_t size, std::uint32_t param32, std::uint16_t param16) {
  PacketHeader h;
  h.id = NextPacketId();
  h.command = command;
  h.size = static_cast<std::uint16_t>(size);
  h.param32 = param32;
  h.param16 = param16;
  return h;
}

KD_STATUS protocol::SendExactly(DeviceEntry& entry, const void* data, std::uint32_t size, std::uint32_t* pSent) {
  std::uint32_t sent = 0;
  KD_STATUS status = protocol::Send(entry, data, size, &sent);
  if (pSent) *pSent = sent;
  // A short transfer is reported as KD_TIMEOUT even when the channel itself returned KD_OK.
  return sent < size ? KD_TIMEOUT : status;
}

KD_STATUS protocol::ReceiveExactly(DeviceEntry& entry, void* buffer, std::uint32_t size, std::uint32_t* pReceived) {
  std::uint32_t received = 0;
  KD_STATUS status = protocol::Receive(entry, buffer, size, &received);
  if (pReceived) *pReceived = received;
  return received < size ? KD_TIMEOUT : status;
}

KD_STATUS protocol::ReceiveResponse(DeviceEntry& entry, PacketHeader* header, std::span<std::uint8_t> following,
                                    std::uint32_t* pFollowing) {
  if (pFollowing) *pFollowing = 0;
  // The header and room for the data that may have come with it: a reply
  // that carries data costs one read on the LAN, not two.
  std::array<std::uint8_t, rxwire::kHeaderSize + kLargestReadAhead> bytes;
  std::uint32_t received = 0;
  // Read-ahead is allowed only when the caller asked for a count. It is limited to both the
  // caller's span and the 256 spare bytes of the local array. Example: a 100-byte span allows
  // reads of 16 to 116 bytes.
  const auto room = pFollowing ? static_cast<std::uint32_t>(std::min(following.size(), kLargestReadAhead)) : 0u;
  // The channel must deliver at least the 16 header bytes and may deliver up to the header plus
  // room.
  KD_STATUS status = entry.mainChannel->ReceiveAnswer(bytes.data(), rxwire::kHeaderSize,
                                                      rxwire::kHeaderSize + room, &received);
  // Anything under a full header counts as a timeout, whatever status the channel gave.
  if (received < rxwire::kHeaderSize) {
    log::Trace("[KD_RX_LIB]KD_RX_ReceiveResponse", "[Error] Response Packet Receive Timeout\r\n");
    return KD_TIMEOUT;
  }
  *header = DecodeHeader(bytes.data());
  if (pFollowing && received > rxwire::kHeaderSize) {
    std::memcpy(following.data(), bytes.data() + rxwire::kHeaderSize, received - rxwire::kHeaderSize);
    *pFollowing = received - static_cast<std::uint32_t>(rxwire::kHeaderSize);
  }
  return status;
}

KD_STATUS CheckResponse(const PacketHeader& request, const PacketHeader& response) {
  // Example: a reply with version 0x0100 to a request with 0x0101 fails here as KD_NOT_SUPPORTED,
  // before the ID is compared.
  if (response.version != rxwire::kProtocolVersion) {
    log::Trace("[KD_RX_LIB]", "[Error] Response Packet Version Error\r\n");
    return KD_NOT_SUPPORTED;
  }
  if (response.id != request.id) {
    log::Trace("[KD_RX_LIB]", "[Error] Response Packet ID Error (Send ID : %u --- Receive ID : %u\r\n", request.id,
               response.id);
    return KD_IO_ERROR;
  }
  if (response.command != request.command) {
    log::Trace("[KD_RX_LIB]", "[Error] Response Packet Command Error\r\n");
    return KD_IO_ERROR;
  }
  return KD_OK;
}

// The trace of the offending header is encoded only when tracing is on. Purging the receive side
// means leftover bytes of a bad reply cannot be read as the next response.
KD_STATUS protocol::FailureTail(DeviceEntry& entry, const PacketHeader& response, KD_STATUS status) {
  if (log::TraceEnabled()) {
    const HeaderBytes bytes = EncodeHeader(response);
    log::TraceText("##### Response Packet Data #####\r\n");
    log::TraceDump(bytes.data(), bytes.size());
    log::TraceText("################################\r\n");
  }
  protocol::Purge(entry, KD_PURGE_RX);
  return status;
}

KD_STATUS protocol::NoDataCommand(DeviceEntry& entry, uint32_t command, uint32_t param16) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_NoDataCommand";
  // Only commands without bit 15 are accepted, because this path never sends data.
  if (command & rxwire::kDataToDeviceBit) {
    log::Trace(kTag, "[Error] Invalid Parameter");
    return KD_INVALID_PARAMETER;
  }
  const PacketHeader request = Request(static_cast<std::uint16_t>(command), 0, 0, static_cast<std::uint16_t>(param16));
  if (KD_STATUS status = SendHeader(entry, request); status != KD_OK) return status;
  PacketHeader response;
  if (KD_STATUS status = protocol::ReceiveResponse(entry, &response); status != KD_OK) {
    log::Trace(kTag, "[Error] Response Packet Receive Failed\r\n");
    return status;
  }
  // On any irregular reply, the fields are logged and response.size bytes are read and dropped
  // before the checks below pick the status. This drain happens even when the ID or command did
  // not match.
  if (response.version != request.version || response.id != request.id || response.command != request.command ||
      response.error != 0 || response.size != 0) {
    log::Trace(kTag, "Version : 0x%04X --- ID : %u --- Command : 0x%04X --- Error : 0x%04X --- Size : %u\r\n",
               response.version, response.id, response.command, response.error, response.size);
    DiscardData(entry, response.size);
  }
  if (KD_STATUS status = CheckResponse(request, response); status != KD_OK) {
    return protocol::FailureTail(entry, response, status);
  }
  // The device error wins over a non-zero Size. Both paths end in the failure tail.
  if (response.error != 0) return DeviceErrorTail(entry, response);
  if (response.size != 0) {
    log::Trace(kTag, "[Error] Unknown Data Other Than Response Packet\r\n");
    return protocol::FailureTail(entry, response, KD_OTHER_ERROR);
  }
  return KD_OK;
}

KD_STATUS protocol::SendDataCommand(DeviceEntry& entry, uint32_t command, uint32_t param32, const void* data,
                                    uint32_t size, uint32_t* pSent, uint32_t param16) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_SendDataCommand";
  if (pSent) *pSent = 0;
  if (!(command & rxwire::kDataToDeviceBit)) {
    log::Trace(kTag, "[Error] Invalid Parameter\r\n");
    return KD_INVALID_PARAMETER;
  }
  // 65536 is refused too: the 16-bit Size field cannot carry it.
  if (size > kMaxCommandData) {
    log::Trace(kTag, "[Error] Send Data Size Over\r\n");
    return KD_INVALID_ARGS;
  }
  if (size != 0 && !data) return KD_INVALID_ARGS;
  const PacketHeader request =
      Request(static_cast<std::uint16_t>(command), size, param32, static_cast<std::uint16_t>(param16));
  PacketHeader response;
  // Exchange sends header plus data because bit 15 is set. pSent then reports how many data bytes
  // went out, even on failure.
  if (KD_STATUS status = Exchange(entry, request, data, pSent, kTag, &response); status != KD_OK) return status;
  if (response.error != 0) return DeviceErrorTail(entry, response);
  // A send-only command expects a reply with no data. Any data is treated as an error and the
  // receive side is purged.
  if (response.size != 0) {
    log::Trace(kTag, "[Error] Unknown Data Other Than Response Packet\r\n");
    return protocol::FailureTail(entry, response, KD_OTHER_ERROR);
  }
  return KD_OK;
}

KD_STATUS protocol::ReceiveDataCommand(DeviceEntry& entry, uint32_t command, uint32_t param32, void* buffer,
                                       uint32_t size, uint32_t* pReceived, uint32_t param16) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_ReceiveDataCommand";
  if (pReceived) *pReceived = 0;
  // Commands with bit 15 are refused: they would make Exchange send data, and no source is given
  // here.
  if (command & rxwire::kDataToDeviceBit) {
    log::Trace(kTag, "[Error] Invalid Command\r\n");
    return KD_INVALID_PARAMETER;
  }
  if (size > kMaxCommandData) {
    log::Trace(kTag, "[Error] Send Data Size Over\r\n");
    return KD_INVALID_ARGS;
  }
  // A null buffer is allowed only with size 0.
  if (size != 0 && !buffer) {
    log::Trace(kTag, "[Error] pData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  const PacketHeader request =
      Request(static_cast<std::uint16_t>(command), size, param32, static_cast<std::uint16_t>(param16));
  PacketHeader response;
  // No data goes out, so no send count is kept.
  if (KD_STATUS status = Exchange(entry, request, nullptr, nullptr, kTag, &response); status != KD_OK) {
    return status;
  }
  KD_STATUS result = KD_OK;
  if (buffer) {
    // No more than the caller asked for is read, and no more than the reply announces. Example:
    // size 100 with response.size 60 reads 60, and the call succeeds.
    const std::uint32_t wanted = std::min<std::uint32_t>(size, response.size);
    result = protocol::ReceiveExactly(entry, buffer, wanted, pReceived);
    if (result != KD_OK) log::Trace(kTag, "[Error] Data Packet Receive Failed\r\n");
  }
  // The announced data is read before the Error field is looked at. A reply with an error and data
  // still has the data taken off the channel first, and the error status replaces any read status.
  if (response.error != 0) return DeviceErrorTail(entry, response);
  return result;
}

KD_STATUS protocol::SendReceiveDataCommand(DeviceEntry& entry, uint32_t command, uint32_t param32, void* buffer,
                                           uint32_t size, uint32_t* pSent, uint32_t* pReceived, uint32_t param16) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_SendReceiveDataCommand";
  if (pSent) *pSent = 0;
  if (pReceived) *pReceived = 0;
  if (!(command & rxwire::kDataToDeviceBit)) {
    log::Trace(kTag, "[Error] Invalid Command");
    return KD_INVALID_PARAMETER;
  }
  // The same buffer is both what is sent (size bytes) and where the reply goes, so it must be
  // given even for size 0.
  if (!buffer) {
    log::Trace(kTag, "[Error] pData is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  if (size > kMaxCommandData) {
    log::Trace(kTag, "[Error] Data Size Over\r\n");
    return KD_INVALID_ARGS;
  }
  const PacketHeader request =
      Request(static_cast<std::uint16_t>(command), size, param32, static_cast<std::uint16_t>(param16));
  PacketHeader response;
  if (KD_STATUS status = Exchange(entry, request, buffer, pSent, kTag, &response); status != KD_OK) return status;
  // The buffer holds `size` bytes: a longer reply is stored up to that and
  // the rest read and dropped, so the channel stays in step.
  const std::uint32_t stored = std::min<std::uint32_t>(size, response.size);
  KD_STATUS result = protocol::ReceiveExactly(entry, buffer, stored, pReceived);
  if (result == KD_OK && response.size > stored) {
    // The surplus is read into a temporary vector of exactly its length. Example: size 64 with
    // response.size 80 stores 64 and drops 16.
    std::vector<std::uint8_t> rest(response.size - stored);
    result = protocol::ReceiveExactly(entry, rest.data(), static_cast<std::uint32_t>(rest.size()));
  }
  if (result != KD_OK) log::Trace(kTag, "[Error] Data Packet Receive Failed\r\n");
  // As in ReceiveDataCommand, the device error is reported only after the reply's data has been
  // consumed.
  if (response.error != 0) return DeviceErrorTail(entry, response);
  return result;
}

}  // namespace kdrx
