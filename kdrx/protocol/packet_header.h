// The 16-byte header of every request and response of the command
// protocol, all fields big-endian.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/command_codes.h"

namespace kdrx {

struct PacketHeader {
  std::uint16_t version = rxwire::kProtocolVersion;
  std::uint16_t id = 0;
  std::uint16_t command = 0;
  std::uint16_t size = 0;
  std::uint32_t param32 = 0;
  std::uint16_t param16 = 0;
  std::uint16_t error = 0;
};

using HeaderBytes = std::array<std::uint8_t, rxwire::kHeaderSize>;

void EncodeHeader(const PacketHeader& header, std::uint8_t* out);
HeaderBytes EncodeHeader(const PacketHeader& header);
PacketHeader DecodeHeader(const std::uint8_t* bytes);

namespace protocol {

// A device's Error field as a status code: 0x0001-0x00FF as they are,
// 0x0200-0x02FF and 0xFF00-0xFFFF into 0xFFFF0000 + ..., others unknown.
std::uint32_t MapDeviceError(std::uint16_t error);

// Sum of the bytes, each unsigned.
std::uint32_t Checksum(const std::uint8_t* data, std::size_t size);

// Reverses the 8 bytes of a double: host order to the wire's and back.
double SwapDouble(double value);

}  // namespace protocol

}  // namespace kdrx
