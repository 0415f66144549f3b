// What a board answers to the four command functions. The seam is the
// device's channel: a MemoryChannel registered as the entry's main channel
// records the request and serves the board's bytes, then acts like a
// closed peer, so no read waits on a time-out.
//
// Input: byte 0 picks the function (bits 0-1), whether the response's
// Version, ID and Command are made to match the request (bit 2), so that
// the fuzzer reaches the size and error handling behind the header check,
// and a USB board instead of a LAN one (bit 4: pad bytes, word exchange and
// the smaller first packet); bits 5-7 and byte 1 are the size the caller
// asks for or sends (high and low byte, so that a request can pass either
// first packet's limit); the rest is the board's.
// fuzz-link: kdrx_core
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "memory_channel.h"
#include "protocol/command_codes.h"

namespace {

constexpr std::uint16_t kReceiveCommand = 0x0123;
constexpr std::uint16_t kSendCommand = 0x8123;
constexpr std::uint8_t kFill = 0x5A;

using fuzz_support::MemoryChannel;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("KDRX_INI", "/nonexistent/KD_RX.ini", 1);  // every setting at its default
  kdrx::log::Disable();
  kdrx::Load();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned function = data[0] & 3;
  const bool matchHeader = (data[0] & 4) != 0;
  const bool usb = (data[0] & 0x10) != 0;
  const std::uint32_t callerSize = (data[0] >> 5) * 256u + data[1];

  auto owned = std::make_unique<MemoryChannel>(usb ? MemoryChannel::Transport::kUsb : MemoryChannel::Transport::kLan,
                                               std::vector<std::uint8_t>(data + 2, data + size));
  // Version, ID and Command lead the header.
  if (matchHeader) owned->EchoRequestStart(6);
  MemoryChannel& channel = *owned;
  kdrx::DeviceEntry* entry = kdrx::RegisterHandle(std::move(owned), usb ? KD_IF_USB : KD_IF_LAN);
  if (!entry) std::abort();
  KD_HANDLE handle = entry;

  // One guard byte past the caller's size, which kdrx must leave alone;
  // it also keeps a buffer of 0 bytes from being null.
  std::vector<std::uint8_t> buffer(callerSize + 1, kFill);
  std::uint32_t sent = 0, received = 0;
  bool sendsData = false;
  switch (function) {
    case 0:
      KD_RX_NoDataCommand(handle, kReceiveCommand, callerSize);
      break;
    case 1:
      KD_RX_SendDataCommand(handle, kSendCommand, 0x1000, buffer.data(), callerSize, &sent, 0);
      sendsData = true;
      break;
    case 2:
      KD_RX_ReceiveDataCommand(handle, kReceiveCommand, 0x1000, buffer.data(), callerSize, &received, 0);
      break;
    case 3:
      KD_RX_SendReceiveDataCommand(handle, kSendCommand, 0x1000, buffer.data(), callerSize, &sent, &received, 0);
      sendsData = true;
      break;
  }
  if (sent > callerSize || received > callerSize || buffer[callerSize] != kFill) std::abort();
  // The request goes out whole, whatever the board answers: the header, and
  // the caller's data split at the transport's first packet.
  const std::vector<std::uint8_t>& request = channel.sent();
  if (request.size() != rxwire::kHeaderSize + (sendsData ? callerSize : 0)) std::abort();
  if (sendsData && sent != callerSize) std::abort();
  if (channel.sends().empty() || channel.sends().front() > channel.FirstPacketSize()) std::abort();
  for (std::size_t i = rxwire::kHeaderSize; i < request.size(); ++i) {
    if (request[i] != kFill) std::abort();
  }
  if (KD_RX_Close(handle) != KD_OK) std::abort();
  return 0;
}
