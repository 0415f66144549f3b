// The board's side of the byte layouts: the 16-byte packet header, the data
// checksum, big-endian numbers (IEEE-754 doubles included), the 28-byte event
// record of the sub channel and the 8-byte hello of a board that connects to
// the PC. Pure functions over bytes; no sockets, no board state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "command_codes.h"

namespace rxsim {

inline std::uint16_t LoadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}
inline std::uint32_t LoadBigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}
inline void StoreBigEndian16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}
inline void StoreBigEndian32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
double LoadBigEndianDouble(std::span<const std::uint8_t> bytes, std::size_t offset);
void StoreBigEndianDouble(std::span<std::uint8_t> bytes, std::size_t offset, double value);

struct PacketHeader {
  std::uint16_t version = rxwire::kProtocolVersion;
  std::uint16_t id = 0;
  std::uint16_t command = 0;
  std::uint16_t size = 0;
  std::uint32_t param32 = 0;
  std::uint16_t param16 = 0;
  std::uint16_t error = 0;

  bool operator==(const PacketHeader&) const = default;
};

using HeaderBytes = std::array<std::uint8_t, rxwire::kHeaderSize>;
HeaderBytes EncodeHeader(const PacketHeader& header);
// bytes must hold at least 16 bytes.
PacketHeader DecodeHeader(std::span<const std::uint8_t> bytes);

// Whether a request with this command code carries Size data bytes to the
// board (otherwise Size is the number of bytes the PC asks for).
inline bool CarriesDataToBoard(std::uint16_t command) { return (command & rxwire::kDataToDeviceBit) != 0; }

// The sum of all bytes, each unsigned; callers put its low 16 bits in Param16.
std::uint32_t Checksum(std::span<const std::uint8_t> data);

// Header + data, as one block to send.
std::vector<std::uint8_t> EncodePacket(const PacketHeader& header, std::span<const std::uint8_t> data);

inline constexpr std::size_t kEventRecordSize = rxwire::kHeaderSize + 12;
std::array<std::uint8_t, kEventRecordSize> EncodeEventRecord(std::uint16_t id, std::uint32_t message,
                                                             std::uint32_t wParam, std::uint32_t lParam);

// `count` event records back to back. Record i carries lParam + i *
// lParamStep, so a PC can check their order; with wParamIsClock the wParam
// is the board's CLOCK_MONOTONIC in microseconds (low 32 bits) when the
// records are made, so a PC on the same machine can time them.
struct EventBurst {
  std::uint32_t message = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
  unsigned count = 1;
  std::uint32_t lParamStep = 0;
  bool wParamIsClock = false;
};
// The records with IDs counting up from nextId, which is advanced.
std::vector<std::uint8_t> EncodeEventBurst(const EventBurst& burst, std::uint16_t& nextId);

enum class HelloKind {
  kRxBoard,     // "KDLA", 0x4E, 0, 3, 0: an RX board asks to be accepted
  kLanqDevice,  // "LANQ", 3, 0, 0, 0: a device of the LANQ line
  kMalformed,   // "KDLA", 0x4E, 0, 1, 0: a tag the PC must not accept
};
inline constexpr std::size_t kHelloSize = 8;
std::array<std::uint8_t, kHelloSize> EncodeHello(HelloKind kind);

}  // namespace rxsim
