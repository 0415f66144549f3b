// The "VARW" record log of a settings-variable block, as pure functions
// over the block's 4096 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qcommon::varw {

inline constexpr std::size_t kBlockSize = 4096;
inline constexpr std::size_t kUnit = 128;
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kLargestData = kBlockSize - kHeaderSize;  // 4086
inline constexpr std::uint8_t kErased = 0xFF;
inline constexpr std::uint8_t kWrittenState = 1;

// Bytes of the record holding `dataLength` bytes: the header and data
// rounded up to whole 128-byte units (may exceed the block).
constexpr std::uint64_t RecordLength(std::uint64_t dataLength) {
  return (dataLength + kHeaderSize + kUnit - 1) / kUnit * kUnit;
}

enum class WalkFailure {
  NotVarw,            // a record start that is not "VARW"
  StateAboveOne,      // a record's state is above 1
  OtherIdentifier,    // a record of another variable
  LengthOutsideBlock, // a length of 0 units, or one that runs past the block
};

struct Walk {
  std::optional<WalkFailure> failure;
  std::size_t freeOffset = 0;                 // where the next record goes (valid walks)
  std::optional<std::size_t> lastRecord;      // offset of the last record
};

// Walks the records from offset 0 until a record start holding 0xFF or the
// block's end, checking each in this order: "VARW", state, identifier,
// length. `block` must hold kBlockSize bytes.
Walk WalkRecords(std::span<const std::uint8_t> block, std::uint16_t identifier);

// The record for `data` (at most kLargestData bytes), 0xFF up to its length.
std::vector<std::uint8_t> BuildRecord(std::uint16_t identifier, std::span<const std::uint8_t> data);

// The data of the record at `offset`: its data length, but never past the
// block's end.
std::span<const std::uint8_t> RecordData(std::span<const std::uint8_t> block, std::size_t offset);

}  // namespace qcommon::varw
