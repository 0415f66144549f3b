/*
 * Checks flash arguments against the board's fixed layout: CheckFlashTransfer picks the area and
 * transfer unit from the start address and size, while InWritableDataFlash and
 * ErasableDataFlashRun test byte ranges and block runs against one table of writable data-flash
 * runs.
 */
#include "device/flash_layout.h"

namespace kdrx::flash {
namespace {

struct BlockRun {
  std::int32_t first;
  std::int32_t last;
};
// The data-flash blocks an application may change; the others hold the
// board's own records.
constexpr BlockRun kWritableRuns[] = {{38, 43}, {46, 47}};

bool IsCodeFlashStart(std::uint32_t address) {
  return address >= kCodeFlashFirst && address <= kCodeFlashLastStart && address % kCodeFlashUnit == 0;
}

bool IsDataFlashStart(std::uint32_t address) {
  return address >= kDataFlashFirst && address <= kDataFlashLast && address % kDataFlashUnit == 0;
}

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

}  // namespace

TransferCheck CheckFlashTransfer(const void* data, std::uint32_t address, std::int32_t size, bool userBoot) {
  if (!data) return {KD_INVALID_ARGS, 0, "[Error] pData is NULL\r\n"};
  std::uint32_t unit;
  if (IsCodeFlashStart(address)) {
    if (size % static_cast<std::int32_t>(kCodeFlashUnit) != 0) {
      return {KD_INVALID_ARGS, 0, "[Error] C-Flash : Data Size Unit Error\r\n"};
    }
    unit = kCodeFlashUnit;
  } else {
    if (!IsDataFlashStart(address)) return {KD_INVALID_ARGS, 0, "[Error] Flash Address is Out of Range\r\n"};
    if (!userBoot) return {KD_NOT_USER_BOOT, 0, "[Error] Device Mode is not USER BOOT\r\n"};
    if (size % static_cast<std::int32_t>(kDataFlashUnit) != 0) {
      return {KD_INVALID_ARGS, 0, "[Error] D-Flash : Data Size Unit Error\r\n"};
    }
    unit = kDataFlashUnit;
  }
  // The unit checks run first, so a negative size that is a multiple of the unit (say -256 in code
  // flash) reaches here and is nothing to do, while -100 is refused as a unit error.
  if (size <= 0) return {KD_OK, 0, nullptr};
  // Example: 0xFFFFFF00 with 256 bytes ends exactly at 2^32 and passes; with 512 bytes it ends at
  // 0x100000100 and is refused.
  if (std::uint64_t{address} + static_cast<std::uint64_t>(size) > kAddressSpace) {
    return {KD_INVALID_ARGS, 0, "[Error] Flash Address is Out of Range\r\n"};
  }
  return {KD_OK, unit, nullptr};
}

bool InWritableDataFlash(std::uint32_t address, std::uint32_t size) {
  const std::uint64_t end = std::uint64_t{address} + size;  // one past the last byte
  for (const BlockRun& run : kWritableRuns) {
    const std::uint64_t first = DataFlashBlockAddress(run.first);
    // For run 38..43, first is 0x00100000 and limit is 0x00103000, one past the last byte of block
    // 43.
    const std::uint64_t limit = DataFlashBlockAddress(run.last) + std::uint64_t{kDataFlashBlockSize};
    if (address >= first && end <= limit) return true;
  }
  return false;
}

bool ErasableDataFlashRun(std::int32_t first, std::int32_t count) {
  // 64-bit so that a count near the int32 maximum cannot wrap last back into a run.
  const std::int64_t last = std::int64_t{first} + count - 1;
  for (const BlockRun& run : kWritableRuns) {
    if (first >= run.first && last <= run.last) return true;
  }
  return false;
}

}  // namespace kdrx::flash
