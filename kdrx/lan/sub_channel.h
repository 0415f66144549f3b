// The LAN side of a device's sub channel: a second TCP connection to the
// board, at the port next to its command port.
#pragma once

#include "kdrx/kdrx.h"

namespace kdrx {

// Connects to the command connection's peer address at
// rxwire::SubChannelPort of its port and waits for the connection without
// a time limit of its own. On success *pSocket is the connected socket
// (non-blocking: its reads wait in poll next to a cancel event); otherwise
// 0 and KD_SOCKET_ERROR, logged under `tag`.
namespace lan {
KD_STATUS OpenSubChannel(int mainSocket, int* pSocket, const char* tag);
}  // namespace lan

}  // namespace kdrx
