/*
 * Encodes and decodes the board's wire formats: big-endian integers and doubles at byte offsets,
 * the packet header, the byte-sum checksum, whole packets, event records and bursts, and the hello
 * tags. EncodePacket and EncodeEventRecord build on EncodeHeader, and EncodeEventBurst repeats
 * EncodeEventRecord with increasing IDs. Each offset indexes the span directly, so callers must
 * pass spans long enough for the field.
 */
#include "wire.h"

#include <bit>
#include <cstring>
#include <ctime>
#include <numeric>

namespace rxsim {

// Reads the 8 bytes most significant first into a 64-bit pattern and reinterprets it as an
// IEEE-754 double: 3F F0 00 00 00 00 00 00 gives 1.0.
double LoadBigEndianDouble(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | bytes[offset + i];
  return std::bit_cast<double>(bits);
}

// The inverse of LoadBigEndianDouble: byte i takes bits 63-8i down to 56-8i.
void StoreBigEndianDouble(std::span<std::uint8_t> bytes, std::size_t offset, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

// Lays out the 16 header bytes with no padding, in a zero-initialised array.
HeaderBytes EncodeHeader(const PacketHeader& header) {
  HeaderBytes bytes{};
  StoreBigEndian16(bytes, 0, header.version);
  StoreBigEndian16(bytes, 2, header.id);
  StoreBigEndian16(bytes, 4, header.command);
  StoreBigEndian16(bytes, 6, header.size);
  StoreBigEndian32(bytes, 8, header.param32);
  StoreBigEndian16(bytes, 12, header.param16);
  StoreBigEndian16(bytes, 14, header.error);
  return bytes;
}

PacketHeader DecodeHeader(std::span<const std::uint8_t> bytes) {
  return PacketHeader{
      .version = LoadBigEndian16(bytes, 0),
      .id = LoadBigEndian16(bytes, 2),
      .command = LoadBigEndian16(bytes, 4),
      .size = LoadBigEndian16(bytes, 6),
      .param32 = LoadBigEndian32(bytes, 8),
      .param16 = LoadBigEndian16(bytes, 12),
      .error = LoadBigEndian16(bytes, 14),
  };
}

// The sum wraps modulo 2^32, and an empty span gives 0. The bytes FF FF 02 give 0x200.
std::uint32_t Checksum(std::span<const std::uint8_t> data) {
  return std::accumulate(data.begin(), data.end(), std::uint32_t{0});
}

std::vector<std::uint8_t> EncodePacket(const PacketHeader& header, std::span<const std::uint8_t> data) {
  auto head = EncodeHeader(header);
  std::vector<std::uint8_t> packet(head.size() + data.size());
  std::memcpy(packet.data(), head.data(), head.size());
  // memcpy is skipped for empty data, whose data() may be null.
  if (!data.empty()) std::memcpy(packet.data() + head.size(), data.data(), data.size());
  return packet;
}

// A header with command kEventReport and size 12 and the default version, followed by message,
// wParam and lParam big-endian at offsets 16, 20 and 24.
std::array<std::uint8_t, kEventRecordSize> EncodeEventRecord(std::uint16_t id, std::uint32_t message,
                                                             std::uint32_t wParam, std::uint32_t lParam) {
  std::array<std::uint8_t, kEventRecordSize> record{};
  PacketHeader header;
  header.id = id;
  header.command = rxwire::kEventReport;
  header.size = 12;
  auto head = EncodeHeader(header);
  std::memcpy(record.data(), head.data(), head.size());
  StoreBigEndian32(record, 16, message);
  StoreBigEndian32(record, 20, wParam);
  StoreBigEndian32(record, 24, lParam);
  return record;
}

namespace {

// Truncated to the low 32 bits, so the value wraps roughly every 71.6 minutes.
std::uint32_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000u);
}

}  // namespace

std::vector<std::uint8_t> EncodeEventBurst(const EventBurst& burst, std::uint16_t& nextId) {
  // The clock is read only once, so every record in the burst carries the same wParam.
  const std::uint32_t wParam = burst.wParamIsClock ? MonotonicMicroseconds() : burst.wParam;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(burst.count * kEventRecordSize);
  for (unsigned i = 0; i < burst.count; ++i) {
    // count 3, lParam 10 and lParamStep 5 give 10, 15 and 20. Both lParam and nextId wrap at their
    // type's width.
    auto record = EncodeEventRecord(nextId++, burst.message, wParam, burst.lParam + i * burst.lParamStep);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

// kMalformed, and any value outside the enum, falls through to the final tag.
std::array<std::uint8_t, kHelloSize> EncodeHello(HelloKind kind) {
  switch (kind) {
    case HelloKind::kRxBoard:
      return {'K', 'D', 'L', 'A', 0x4E, 0, 3, 0};
    case HelloKind::kLanqDevice:
      return {'L', 'A', 'N', 'Q', 3, 0, 0, 0};
    case HelloKind::kMalformed:
      break;
  }
  return {'K', 'D', 'L', 'A', 0x4E, 0, 1, 0};
}

}  // namespace rxsim
