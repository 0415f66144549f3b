// The board's memories: code flash with its erase blocks, data flash with a
// blank state per 128-byte unit, and a RAM area. Plain state, no locking;
// the board model serialises access.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rxsim {

struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t size = 0;
  bool Contains(std::uint32_t address, std::uint32_t length) const {
    return address >= first && length <= size && address - first <= size - length;
  }
};

// Block numbers shared by both flash areas: 0..37 code flash (block n is
// erase block EB(37 - n)), 38..53 data flash (DB(n - 38)).
inline constexpr unsigned kCodeFlashBlockCount = 38;
inline constexpr unsigned kFirstDataFlashBlock = 38;
inline constexpr unsigned kDataFlashBlockCount = 16;

// 512 KiB at the top of the address space. EB00..EB07 are 4 KiB each from
// the top down, EB08..EB37 16 KiB each below them.
class CodeFlash {
 public:
  static constexpr AddressRange kRange{0xFFF80000u, 0x80000u};
  static constexpr std::uint32_t kUnit = 256;

  CodeFlash();
  // The addresses of block number n (0..37).
  static AddressRange Block(unsigned blockNumber);

  std::span<const std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const;
  // Programming can only clear bits: the cell keeps old AND new.
  void Program(std::uint32_t address, std::span<const std::uint8_t> data);
  void EraseBlock(unsigned blockNumber);
  // Sets bytes as given, ignoring flash rules (control interface).
  void Overwrite(std::uint32_t address, std::span<const std::uint8_t> data);

 private:
  std::vector<std::uint8_t> cells_;
};

// 32 KiB at 0x00100000 in 16 blocks of 2 KiB. Each 128-byte unit is blank
// (erased, reads refused as blank) or holds data; an erase makes all units
// of a block blank again.
class DataFlash {
 public:
  static constexpr AddressRange kRange{0x00100000u, 0x8000u};
  static constexpr std::uint32_t kUnit = 128;
  static constexpr std::uint32_t kBlockSize = 2048;

  DataFlash();
  static AddressRange Block(unsigned blockNumber);  // 38..53

  bool IsBlank(std::uint32_t unitAddress) const;
  // Erased cells read as 0xFF.
  std::span<const std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const;
  // Old AND new, and the unit holds data from now on.
  void Program(std::uint32_t unitAddress, std::span<const std::uint8_t> data);
  void EraseBlock(unsigned blockNumber);
  // The first blank unit of a block, or one past the block when none is.
  std::uint32_t FirstBlankUnit(unsigned blockNumber) const;
  // Sets bytes as given; every unit touched holds data afterwards.
  void Overwrite(std::uint32_t address, std::span<const std::uint8_t> data);

 private:
  std::size_t UnitIndex(std::uint32_t address) const { return (address - kRange.first) / kUnit; }
  std::vector<std::uint8_t> cells_;
  std::vector<bool> blankUnits_;
};

class Ram {
 public:
  static constexpr AddressRange kRange{0x00000000u, 0x20000u};
  Ram() : cells_(kRange.size, 0) {}
  std::span<const std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const {
    return std::span(cells_).subspan(address - kRange.first, length);
  }
  void Write(std::uint32_t address, std::span<const std::uint8_t> data);

 private:
  std::vector<std::uint8_t> cells_;
};

}  // namespace rxsim
