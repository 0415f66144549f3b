// Internal parts of the command protocol shared with the flash and
// authentication code, which build their own exchanges.
#pragma once

#include <cstdint>
#include <span>

#include "kdrx/kdrx.h"
#include "protocol/packet_header.h"

namespace kdrx {

// The largest data size of one command that the 16-bit Size field holds.
inline constexpr std::uint32_t kMaxCommandData = 0xFFFF;

std::uint16_t KD_RX_NextPacketID();

// A request header with the next packet ID.
PacketHeader Request(std::uint16_t command, std::uint32_t size, std::uint32_t param32, std::uint16_t param16);

// Sends n bytes on the main channel: KD_TIMEOUT when fewer went out,
// otherwise the transfer's status.
KD_STATUS SendExactly(KD_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* pSent = nullptr);
// Receives n bytes: KD_TIMEOUT when fewer arrived, otherwise the status.
KD_STATUS ReceiveExactly(KD_HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* pReceived = nullptr);
// Receives a response header. With `following` (room for the data the
// response should carry), a LAN read takes in the same system call as much
// of that data as came with the header: *pFollowing bytes of it (0 on USB);
// the rest is still to be received.
namespace protocol {
KD_STATUS ReceiveResponse(KD_HANDLE handle, PacketHeader* header, std::span<std::uint8_t> following = {},
                          std::uint32_t* pFollowing = nullptr);
}  // namespace protocol
// Compares Version, ID and Command in that order: 17, 4, 4, or KD_OK.
KD_STATUS CheckResponse(const PacketHeader& request, const PacketHeader& response);
// Traces the header, drops what has arrived on the main channel, returns status.
KD_STATUS FailureTail(KD_HANDLE handle, const PacketHeader& response, KD_STATUS status);

}  // namespace kdrx
