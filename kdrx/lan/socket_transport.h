// The socket layer under everything kdrx does on the LAN: a connection by
// address text with a bounded wait, a graceful close with a bounded wait,
// sends and receives of an exact count with a time-out, receives that a
// cancel event ends, the waiting byte count and the purge of received data.
// Sockets are non-blocking for their whole life; every wait goes through
// platform::WaitReady.
#pragma once

#include <cstdint>
#include <string_view>

#include "kdrx/kdrx.h"

namespace kdrx {

inline constexpr std::uint32_t PURGE_RX = 1;

namespace lan {

// `address` is "host" or "host:port" (decimal port; hexadecimal refused
// with KD_INVALID_ARGS); without a port the current port number is used.
// On success *pSocket holds the connected socket, else 0.
KD_STATUS Open(int* pSocket, std::string_view address);
// Ends the connection (waiting for the peer's close) and closes the socket.
KD_STATUS Close(int socket);
KD_STATUS Write(int socket, const void* data, std::uint32_t size, std::uint32_t* pSent, std::uint32_t timeoutMs);
KD_STATUS Read(int socket, void* buffer, std::uint32_t size, std::uint32_t* pReceived, std::uint32_t timeoutMs);
// As Read, for the answer to a request just sent: it waits before its
// first read, as the answer cannot have arrived yet. With `least` (not 0)
// it is done once that many bytes have come, with as much of `size` as came
// with them.
KD_STATUS ReadAnswer(int socket, void* buffer, std::uint32_t size, std::uint32_t* pReceived,
                     std::uint32_t timeoutMs, std::uint32_t least = 0);
// As Read; cancelFd (an Event's descriptor, or -1) ends the wait with
// KD_TIMEOUT when it is set and no data is waiting. It is not reset.
KD_STATUS ReadEvent(int socket, void* buffer, std::uint32_t size, std::uint32_t* pReceived, std::uint32_t timeoutMs,
                    int cancelFd);
// As ReadEvent, but done once `least` bytes have come, taking as much of
// `size` as is waiting: the event monitor's reads, all the records that are
// there in one system call. With waitFirst the read waits before it looks,
// for a channel the last read found empty.
KD_STATUS ReadEvents(int socket, void* buffer, std::uint32_t size, std::uint32_t least, std::uint32_t* pReceived,
                     std::uint32_t timeoutMs, int cancelFd, bool waitFirst);
KD_STATUS GetQueueStatus(int socket, std::uint32_t* pCount);
KD_STATUS Purge(int socket, std::uint32_t flags);

}  // namespace lan
}  // namespace kdrx
