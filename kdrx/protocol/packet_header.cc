/*
 * Converts the 16-byte command header between its struct form and big-endian wire bytes, and holds
 * small protocol helpers: the mapping of a device Error field to a status, a byte sum, and a
 * double byte swap.
 */
#include "protocol/packet_header.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kdrx/kdrx.h"
#include "platform/byte_order.h"

namespace kdrx {

using platform::LoadBe16;
using platform::LoadBe32;
using platform::StoreBe16;
using platform::StoreBe32;

// Wire layout: version 0-1, ID 2-3, command 4-5, size 6-7, param32 8-11, param16 12-13, error
// 14-15.
void EncodeHeader(const PacketHeader& h, std::uint8_t* out) {
  StoreBe16(out + 0, h.version);
  StoreBe16(out + 2, h.id);
  StoreBe16(out + 4, h.command);
  StoreBe16(out + 6, h.size);
  StoreBe32(out + 8, h.param32);
  StoreBe16(out + 12, h.param16);
  StoreBe16(out + 14, h.error);
}

HeaderBytes EncodeHeader(const PacketHeader& header) {
  HeaderBytes bytes;
  EncodeHeader(header, bytes.data());
  return bytes;
}

// The field order of the initializer must match the struct's declaration order.
PacketHeader DecodeHeader(const std::uint8_t* b) {
  return PacketHeader{LoadBe16(b), LoadBe16(b + 2), LoadBe16(b + 4), LoadBe16(b + 6),
                      LoadBe32(b + 8), LoadBe16(b + 12), LoadBe16(b + 14)};
}

std::uint32_t protocol::MapDeviceError(std::uint16_t e) {
  // 0x0000 lies in no range and maps to unknown, so callers test error != 0 first. Examples:
  // 0x0010 gives 0x10, 0x0206 gives 0xFFFF0206, 0xFF06 gives 0xFFFF0006, and 0x0100 gives unknown.
  if (e >= 0x0001 && e <= 0x00FF) return e;
  if (e >= 0x0200 && e <= 0x02FF) return 0xFFFF0000u + e;
  if (e >= 0xFF00) return 0xFFFF0000u + (e - 0xFF00u);
  return KD_DEVICE_ERROR_UNKNOWN;
}

std::uint32_t protocol::Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  // The sum wraps modulo 2^32.
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

double protocol::SwapDouble(double value) {
  std::uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  std::reverse(std::begin(bytes), std::end(bytes));
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace kdrx
