// The RX board's flash as the library checks it: the two areas with their
// transfer units, the one block numbering over both, the data-flash blocks
// an application may change, and the argument rules of the flash calls.
// Pure functions: no traffic, no device table.
#pragma once

#include <cstdint>

#include "kdrx/kdrx.h"

namespace kdrx::flash {

// Code flash: the top 512 KiB of the address space, in 256-byte units. The
// last accepted start address is the last unit's.
inline constexpr std::uint32_t kCodeFlashFirst = 0xFFF80000;
inline constexpr std::uint32_t kCodeFlashLastStart = 0xFFFFFF00;
inline constexpr std::uint32_t kCodeFlashUnit = 256;

// Data flash: 32 KiB at 1 MiB, in 128-byte units and 2 KiB blocks.
inline constexpr std::uint32_t kDataFlashFirst = 0x00100000;
inline constexpr std::uint32_t kDataFlashLast = 0x00107FFF;
inline constexpr std::uint32_t kDataFlashUnit = 128;
inline constexpr std::uint32_t kDataFlashBlockSize = 0x800;

// Block numbers: 0..37 code flash (shown as EB(37 - n)), 38..53 data flash
// (shown as DB(n - 38)).
inline constexpr std::int32_t kLastCodeFlashBlock = 37;
inline constexpr std::int32_t kFirstDataFlashBlock = 38;
inline constexpr std::int32_t kLastDataFlashBlock = 53;
inline constexpr std::int32_t kDataFlashBlockCount = 16;

// The largest unit of either area: the size of one unit buffer.
inline constexpr std::uint32_t kLargestUnit = kCodeFlashUnit;

constexpr std::int32_t RomBlockName(std::int32_t block) { return kLastCodeFlashBlock - block; }
constexpr std::int32_t DataFlashBlockName(std::int32_t block) { return block - kFirstDataFlashBlock; }
constexpr std::uint32_t DataFlashBlockAddress(std::int32_t block) {
  return kDataFlashFirst + static_cast<std::uint32_t>(block - kFirstDataFlashBlock) * kDataFlashBlockSize;
}

// The outcome of the argument checks of a flash write or read: KD_OK with
// the unit to cut the transfer into, or the refusal and its trace text.
struct TransferCheck {
  KD_STATUS status = KD_OK;
  std::uint32_t unit = 0;
  const char* refusal = nullptr;  // trace text of a refusal, CR LF ended
  bool nothingToDo() const { return status == KD_OK && unit == 0; }
};

// The checks of KD_RX_FLASH_WriteData and KD_RX_FLASH_ReadData in their
// order: data pointer, area by start address and alignment, user-boot mode
// for data flash, size unit; then a size of 0 or less is nothing to do
// (KD_OK, unit 0). A transfer whose end would pass the top of the address
// space is refused as out of range: its units would wrap to address 0.
TransferCheck CheckFlashTransfer(const void* data, std::uint32_t address, std::int32_t size, bool userBoot);

// Whether [address, address + size) lies inside one of the data-flash
// areas an application may write: DB00..DB05 and DB08..DB09.
bool InWritableDataFlash(std::uint32_t address, std::uint32_t size);
// Whether count blocks from `first` lie in the erasable blocks (38..43 or
// 46..47). A count of 0 or less passes when the start passes.
bool ErasableDataFlashRun(std::int32_t first, std::int32_t count);

}  // namespace kdrx::flash
