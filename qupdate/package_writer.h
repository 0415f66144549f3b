// Making a firmware package (qupdate-pack): the image rules the updater
// applies, seen from the side that writes the package, the key, and the
// ELF part of a program file that a package is appended to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "firmware_package.h"

namespace qupdate {

// What the updater would refuse in an image of `length` bytes.
enum class ImageLengthProblem {
  TooLong,   // more than 0x80000 bytes
  TooSmall,  // not larger than 0x8000 after rounding up to 128
};
std::optional<ImageLengthProblem> CheckImageLength(std::size_t length);

// The four weak and twelve semi-weak DES keys, parity bits ignored (DES
// never looks at them).
bool IsWeakOrSemiWeakKey(const DesKey& key);

// 16 hexadecimal digits; nullopt for anything else.
std::optional<DesKey> ParseKeyHex(std::string_view text);

// Fills its argument with random bytes; false when it cannot.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
// The system's random bytes (getrandom).
bool SystemRandom(std::span<std::uint8_t> out);
// A fresh key with odd parity that is neither weak nor semi-weak; nullopt
// when `random` fails.
std::optional<DesKey> GenerateKey(const RandomSource& random = SystemRandom);

// The bytes appended behind a program: `image` padded with 0xFF to a
// multiple of 128 (so that the updater's image is exactly these bytes),
// enciphered under `key`, then the trailer with `versionText` (at most 8
// bytes). The image must pass CheckImageLength.
std::vector<std::uint8_t> BuildPackage(std::span<const std::uint8_t> image, std::string_view versionText,
                                       const DesKey& key);

// The length of the ELF image at the start of `file`: up to the end of the
// furthest header table, segment or section. Anything after it (an earlier
// package) is not part of the program. nullopt when `file` does not start
// with a well-formed 64-bit or 32-bit ELF header.
std::optional<std::uint64_t> ElfImageSize(std::span<const std::uint8_t> file);

}  // namespace qupdate
