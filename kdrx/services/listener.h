// Waiting for boards that connect to the PC themselves (KD_RX_OpenListenSocket*,
// KD_RX_Accept and the socket behind a LAN handle).
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "kdrx/kdrx.h"

namespace kdrx::services {

// A listen socket on `localAddress` (at most 15 characters; null or empty:
// every address) and `port`, in `*pListenSocket` (given; -1 on failure).
KD_STATUS OpenListenSocket(int* pListenSocket, const char16_t* localAddress, std::uint32_t port, std::uint32_t reuse);
KD_STATUS CloseListenSocket(int listenSocket);
// Accepts one connection and reads its hello: KD_OK for an RX board,
// KD_ACCEPTED_LANQ for a LANQ device, the socket in `*pSocket` (given).
KD_STATUS Accept(int* pSocket, int listenSocket);
// The socket behind a LAN device's entry; -1 for another interface.
int GetSocket(DeviceEntry& entry);

}  // namespace kdrx::services
