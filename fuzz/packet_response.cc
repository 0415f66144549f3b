// What a board answers to the four command functions. The seam is the LAN
// transport itself: one end of a connected socket pair is registered as a
// LAN board's channel, the other end holds the board's bytes and is then
// shut, so every read ends at once and nothing waits on a time-out.
//
// Input: byte 0 picks the function (bits 0-1) and whether the response's
// Version, ID and Command are made to match the request (bit 2), so that
// the fuzzer reaches the size and error handling behind the header check;
// byte 1 is the size the caller asks for or sends; the rest is the board's.
// fuzz-link: kdrx_core
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "support.h"
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "lan/lan_channel.h"
#include "protocol/command_codes.h"

namespace {

constexpr std::uint16_t kReceiveCommand = 0x0123;
constexpr std::uint16_t kSendCommand = 0x8123;

using fuzz_support::WriteAll;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("KDRX_INI", "/nonexistent/KD_RX.ini", 1);  // every setting at its default
  kdrx::log::Disable();
  kdrx::Load();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 60000) return 0;  // the board's bytes must fit the socket's buffer
  const unsigned function = data[0] & 3;
  const bool matchHeader = (data[0] & 4) != 0;
  const std::uint32_t callerSize = data[1];
  std::vector<std::uint8_t> board(data + 2, data + size);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const int bufferSize = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);  // kdrx keeps its sockets non-blocking

  kdrx::Library& library = kdrx::TheLibrary();
  const std::uint16_t command = function == 0 || function == 2 ? kReceiveCommand : kSendCommand;
  if (matchHeader && board.size() >= 6) {
    std::uint16_t nextId;
    {
      std::lock_guard lock(library.lock);
      nextId = static_cast<std::uint16_t>(library.packetId + 1);
    }
    const std::uint16_t fields[] = {rxwire::kProtocolVersion, nextId, command};
    for (int i = 0; i < 3; ++i) {
      board[2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
      board[2 * i + 1] = static_cast<std::uint8_t>(fields[i]);
    }
  }
  WriteAll(fds[1], board.data(), board.size());
  ::shutdown(fds[1], SHUT_WR);

  kdrx::DeviceEntry* entry = kdrx::RegisterHandle(std::make_unique<kdrx::lan::LanChannel>(fds[0]), KD_IF_LAN);
  if (!entry) std::abort();
  entry->mainChannel->SetTimeouts(50, 50);
  KD_HANDLE handle = entry;

  std::vector<std::uint8_t> buffer(callerSize, 0x5A);
  std::uint32_t sent = 0, received = 0;
  switch (function) {
    case 0:
      KD_RX_NoDataCommand(handle, kReceiveCommand, callerSize);
      break;
    case 1:
      KD_RX_SendDataCommand(handle, kSendCommand, 0x1000, buffer.data(), callerSize, &sent, 0);
      if (sent > callerSize) std::abort();
      break;
    case 2:
      KD_RX_ReceiveDataCommand(handle, kReceiveCommand, 0x1000, buffer.data(), callerSize, &received, 0);
      if (received > callerSize) std::abort();
      break;
    case 3:
      KD_RX_SendReceiveDataCommand(handle, kSendCommand, 0x1000, buffer.data(), callerSize, &sent, &received, 0);
      if (sent > callerSize || received > callerSize) std::abort();
      break;
  }
  ::close(fds[1]);  // the peer is gone, so the close below does not wait for it
  KD_RX_Close(handle);
  return 0;
}
