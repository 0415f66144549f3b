// Encryption of an ATF file's image and checksum (types 1 and 2): RC4 with
// the 40-bit key that the usual cryptographic providers derive from an MD5
// hash of the key bytes: the hash's first 5 bytes followed by 11 zero bytes
// of salt make the 16-byte RC4 key. Both sides of an encrypted file (the
// builder and the board's driver library) use this header, so they derive
// the same key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace appforge {

inline constexpr std::size_t kAtfKeySize = 16;
using AtfKey = std::array<std::uint8_t, kAtfKeySize>;

// The built-in key of type 1 files unless the setting names another.
inline constexpr AtfKey kDefaultAtfKey = {0x5C, 0x2E, 0x91, 0x07, 0xB4, 0x6A, 0xD3, 0x18,
                                          0xE9, 0x40, 0x7F, 0x23, 0xA6, 0xCD, 0x58, 0x9B};

// The environment variable that replaces the built-in key: 32 hexadecimal
// digits. Builder and boards must agree on it.
inline constexpr char kAtfKeyVariable[] = "BRINDLEMAR_ATF_KEY";

// The built-in key in force: the variable's value, else kDefaultAtfKey;
// nullopt when the variable is set but is not 32 hexadecimal digits.
std::optional<AtfKey> BuiltInAtfKey();

// The RC4 key derived from `key`: MD5(key)[0..4] and 11 zero bytes.
AtfKey DeriveAtfRc4Key(std::span<const std::uint8_t> key);

// Encrypts (or, RC4 being symmetric, decrypts) `block` in place with
// `key`; an empty `key` means the built-in key. False when the built-in key
// setting is invalid; the block is then unchanged.
bool EncryptAtfImage(std::span<std::uint8_t> block, std::span<const std::uint8_t> key);

}  // namespace appforge
