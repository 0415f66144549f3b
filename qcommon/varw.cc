/*
 * Keeps settings variables in flash blocks 1 to 3 as a log of "VARW" records, one variable per
 * block. Each record is a 10-byte header (magic, state, length in 128-byte units, big-endian
 * identifier and data length) plus data padded with 0xFF to whole units. The C entry points read
 * the whole block and walk it, then append a record or copy out the newest one.
 */
#include "varw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qcommon/qcommon.h"

namespace qcommon::varw {
namespace {

std::uint16_t LoadBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void StoreBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

Walk WalkRecords(std::span<const std::uint8_t> block, std::uint16_t identifier) {
  Walk walk;
  std::size_t offset = 0;
  // Offsets advance in whole 128-byte units, so every record start has at least 128 bytes behind
  // it and the 10-byte header always lies inside the block.
  while (offset < kBlockSize && block[offset] != kErased) {
    const std::uint8_t* record = block.data() + offset;
    if (std::memcmp(record, "VARW", 4) != 0) {
      walk.failure = WalkFailure::NotVarw;
      return walk;
    }
    if (record[4] > kWrittenState) {
      walk.failure = WalkFailure::StateAboveOne;
      return walk;
    }
    // A record of another identifier makes the whole block invalid, not just that record.
    if (LoadBe16(record + 6) != identifier) {
      walk.failure = WalkFailure::OtherIdentifier;
      return walk;
    }
    // A length of 0 would never advance, and one past the block would step
    // outside it: neither can come from a valid write.
    const std::size_t length = std::size_t{record[5]} * kUnit;
    if (length == 0 || length > kBlockSize - offset) {
      walk.failure = WalkFailure::LengthOutsideBlock;
      return walk;
    }
    // Later records supersede earlier ones, so the last valid record holds the current value.
    walk.lastRecord = offset;
    offset += length;
  }
  walk.freeOffset = offset;
  return walk;
}

std::vector<std::uint8_t> BuildRecord(std::uint16_t identifier, std::span<const std::uint8_t> data) {
  // For 200 data bytes, 210 rounds up to 256: two units, the last 46 bytes left at 0xFF.
  std::vector<std::uint8_t> record(RecordLength(data.size()), kErased);
  std::memcpy(record.data(), "VARW", 4);
  record[4] = kWrittenState;
  record[5] = static_cast<std::uint8_t>(record.size() / kUnit);  // 32 units of a full block fit a byte
  StoreBe16(record.data() + 6, identifier);
  StoreBe16(record.data() + 8, static_cast<std::uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), record.begin() + kHeaderSize);
  return record;
}

std::span<const std::uint8_t> RecordData(std::span<const std::uint8_t> block, std::size_t offset) {
  const std::size_t start = offset + kHeaderSize;
  const std::size_t stored = LoadBe16(block.data() + offset + 8);
  // Clamps a stored length that runs past the block; a record at 3968 claiming 500 bytes yields
  // 118.
  return block.subspan(start, std::min(stored, kBlockSize - start));
}

}  // namespace qcommon::varw

using namespace qcommon::varw;

namespace {

bool IsVariableBlock(int32_t block) { return block >= 1 && block <= 3; }
std::uint32_t BlockAddress(int32_t block) { return static_cast<std::uint32_t>(block) * kBlockSize; }

}  // namespace

extern "C" {

uint32_t Q4170_VarwWrite(USBQ_HANDLE handle, int32_t block, uint16_t identifier, const void* data,
                         uint32_t dataLength) {
  // Empty data writes nothing and reports success.
  if (dataLength == 0) return 0;
  if (!data || !IsVariableBlock(block)) return Q4170_VARW_BAD_ARGUMENT;
  const std::uint64_t recordLength = RecordLength(dataLength);
  // 4087 data bytes make 4224 record bytes, more than a block.
  if (recordLength > kBlockSize) return Q4170_VARW_TOO_LONG;

  std::uint8_t content[kBlockSize];
  if (USBQ_STATUS rc = USBQ_FlashRead(handle, BlockAddress(block), content, kBlockSize)) return rc;
  const Walk walk = WalkRecords(content, identifier);
  if (walk.failure) return Q4170_VARW_BLOCK_INVALID;

  std::size_t offset = walk.freeOffset;
  // When the record does not fit after the last one, the block is erased and the record written at
  // its start, so the block then holds only this value.
  if (kBlockSize - offset < recordLength) {
    if (USBQ_STATUS rc = USBQ_FlashEraseBlk(handle, static_cast<uint32_t>(block))) return rc;
    offset = 0;
  }
  std::vector<std::uint8_t> record;
  try {
    record = BuildRecord(identifier, {static_cast<const std::uint8_t*>(data), dataLength});
  } catch (const std::bad_alloc&) {
    return Q4170_VARW_BAD_ARGUMENT;
  }
  const auto address = BlockAddress(block) + static_cast<std::uint32_t>(offset);
  const auto length = static_cast<uint32_t>(record.size());
  if (USBQ_STATUS rc = USBQ_FlashWrite(handle, address, record.data(), length)) return rc;
  std::uint8_t readBack[kBlockSize];
  if (USBQ_STATUS rc = USBQ_FlashRead(handle, address, readBack, length)) return rc;
  return std::memcmp(readBack, record.data(), length) == 0 ? 0 : Q4170_VARW_VERIFY_FAILED;
}

uint32_t Q4170_VarwRead(USBQ_HANDLE handle, int32_t block, uint16_t identifier, void* buffer, int32_t* size) {
  // *size gives the buffer's capacity on entry and the bytes copied on return; longer data is cut
  // to fit.
  if (!buffer || !size || *size < 1 || !IsVariableBlock(block)) return Q4170_VARW_BAD_ARGUMENT;
  std::uint8_t content[kBlockSize];
  if (USBQ_STATUS rc = USBQ_FlashRead(handle, BlockAddress(block), content, kBlockSize)) return rc;
  const Walk walk = WalkRecords(content, identifier);
  if (walk.failure == WalkFailure::StateAboveOne) return Q4170_VARW_BAD_STATE;
  // A block starting with 0xFF has no record and reads as not found, as does any walk failure
  // other than a bad state, even after valid records.
  if (walk.failure || !walk.lastRecord) return Q4170_VARW_NOT_FOUND;
  const auto stored = RecordData(content, *walk.lastRecord);
  const std::size_t copied = std::min(stored.size(), static_cast<std::size_t>(*size));
  std::memcpy(buffer, stored.data(), copied);
  *size = static_cast<int32_t>(copied);
  return 0;
}

}  // extern "C"
