/*
 * Implements the three memories as flat byte vectors indexed by offset from each area's first
 * address. Programming ANDs the new bytes into the old ones, and an erase refills a block with
 * 0xFF. Data flash also keeps a blank flag per 128-byte unit, which Program, EraseBlock and
 * Overwrite update and IsBlank and FirstBlankUnit read. Addresses passed to Read, Program,
 * Overwrite and Write must already lie inside the area.
 */
#include "flash_memory.h"

#include <algorithm>
#include <stdexcept>

namespace rxsim {

CodeFlash::CodeFlash() : cells_(kRange.size, 0xFF) {}

AddressRange CodeFlash::Block(unsigned blockNumber) {
  if (blockNumber >= kCodeFlashBlockCount) throw std::out_of_range("code flash block");
  // Block numbers count upward while erase blocks count down from the top, e.g. block 37 is EB0
  // and block 0 is EB37.
  unsigned eraseBlock = kCodeFlashBlockCount - 1 - blockNumber;  // the EB number
  constexpr std::uint32_t kSmall = 0x1000, kLarge = 0x4000, kSmallCount = 8;
  // The arithmetic is done in 64 bits because 0x100000000 does not fit in 32; EB0 starts at
  // 0xFFFFF000 and EB7 at 0xFFFF8000, 4 KiB each.
  if (eraseBlock < kSmallCount) return {static_cast<std::uint32_t>(0x100000000ull - (eraseBlock + 1) * kSmall), kSmall};
  std::uint32_t bottomOfSmall = static_cast<std::uint32_t>(0x100000000ull - kSmallCount * kSmall);
  // The large blocks stack downward from 0xFFFF8000: EB8 starts at 0xFFFF4000 and EB37 at
  // 0xFFF80000, the bottom of code flash.
  return {bottomOfSmall - (eraseBlock - kSmallCount + 1) * kLarge, kLarge};
}

std::span<const std::uint8_t> CodeFlash::Read(std::uint32_t address, std::uint32_t length) const {
  return std::span(cells_).subspan(address - kRange.first, length);
}

void CodeFlash::Program(std::uint32_t address, std::span<const std::uint8_t> data) {
  auto cells = cells_.begin() + (address - kRange.first);
  std::transform(data.begin(), data.end(), cells, cells, [](std::uint8_t in, std::uint8_t old) {
    return static_cast<std::uint8_t>(in & old);
  });
}

void CodeFlash::EraseBlock(unsigned blockNumber) {
  AddressRange block = Block(blockNumber);
  std::fill_n(cells_.begin() + (block.first - kRange.first), block.size, 0xFF);
}

void CodeFlash::Overwrite(std::uint32_t address, std::span<const std::uint8_t> data) {
  std::copy(data.begin(), data.end(), cells_.begin() + (address - kRange.first));
}

DataFlash::DataFlash() : cells_(kRange.size, 0xFF), blankUnits_(kRange.size / kUnit, true) {}

AddressRange DataFlash::Block(unsigned blockNumber) {
  if (blockNumber < kFirstDataFlashBlock || blockNumber >= kFirstDataFlashBlock + kDataFlashBlockCount)
    throw std::out_of_range("data flash block");
  return {kRange.first + (blockNumber - kFirstDataFlashBlock) * kBlockSize, kBlockSize};
}

bool DataFlash::IsBlank(std::uint32_t unitAddress) const { return blankUnits_[UnitIndex(unitAddress)]; }

std::span<const std::uint8_t> DataFlash::Read(std::uint32_t address, std::uint32_t length) const {
  return std::span(cells_).subspan(address - kRange.first, length);
}

void DataFlash::Program(std::uint32_t unitAddress, std::span<const std::uint8_t> data) {
  auto cells = cells_.begin() + (unitAddress - kRange.first);
  std::transform(data.begin(), data.end(), cells, cells, [](std::uint8_t in, std::uint8_t old) {
    return static_cast<std::uint8_t>(in & old);
  });
  // One unit is marked for every 128 bytes started from unitAddress, e.g. 200 bytes mark two
  // units.
  for (std::uint32_t offset = 0; offset < data.size(); offset += kUnit) blankUnits_[UnitIndex(unitAddress + offset)] = false;
}

void DataFlash::EraseBlock(unsigned blockNumber) {
  AddressRange block = Block(blockNumber);
  std::fill_n(cells_.begin() + (block.first - kRange.first), block.size, 0xFF);
  for (std::uint32_t offset = 0; offset < block.size; offset += kUnit) blankUnits_[UnitIndex(block.first + offset)] = true;
}

std::uint32_t DataFlash::FirstBlankUnit(unsigned blockNumber) const {
  AddressRange block = Block(blockNumber);
  for (std::uint32_t offset = 0; offset < block.size; offset += kUnit)
    if (IsBlank(block.first + offset)) return block.first + offset;
  // A block with no blank unit left gives its end, e.g. a full block 38 gives 0x00100800.
  return block.first + block.size;
}

void DataFlash::Overwrite(std::uint32_t address, std::span<const std::uint8_t> data) {
  // Without this return, lastByte would fall one below address, and an unaligned address would
  // still mark its unit as holding data.
  if (data.empty()) return;
  std::copy(data.begin(), data.end(), cells_.begin() + (address - kRange.first));
  std::uint32_t lastByte = address + static_cast<std::uint32_t>(data.size()) - 1;
  // The loop starts at the unit that holds the first byte: 0x00100085 with 4 bytes rounds down to
  // 0x00100080, and lastByte 0x00100088 keeps the loop to that one unit.
  for (std::uint32_t unit = address - (address - kRange.first) % kUnit; unit <= lastByte; unit += kUnit)
    blankUnits_[UnitIndex(unit)] = false;
}

void Ram::Write(std::uint32_t address, std::span<const std::uint8_t> data) {
  std::copy(data.begin(), data.end(), cells_.begin() + (address - kRange.first));
}

}  // namespace rxsim
