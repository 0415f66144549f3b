// A program image as the flash commands write it: the units of flash the
// file touches, each filled with 0xFF where the file gives no byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace kdrxtool {

struct UnitImage {
  std::uint32_t unit = 256;
  // Unit address -> its `unit` bytes. 64-bit keys: the last unit of code
  // flash ends at 2^32.
  std::map<std::uint64_t, std::vector<std::uint8_t>> units;

  std::uint64_t bytes() const { return std::uint64_t{units.size()} * unit; }
  // Runs of consecutive units as (address, bytes), for one transfer each.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> Runs() const;
};

// Reads an S-format file (S1/S2/S3 records, checked line by line: a
// malformed line or a wrong checksum is an error naming the line) or, with
// `binaryAddress`, a raw image placed there. Throws UsageError when a binary
// file comes without an address or an S-format file with one, Failure when
// the file cannot be read, is malformed or holds no data.
UnitImage LoadImage(const std::filesystem::path& path, std::optional<std::uint32_t> binaryAddress,
                    std::uint32_t unit);

}  // namespace kdrxtool
