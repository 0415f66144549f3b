/*
 * Chooses the built-in ATF key from the environment or the default, hashes any key down to an RC4
 * key, and ciphers a block in place with it.
 */
#include "appforge/atf_crypt.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/number.h"

namespace appforge {
namespace {

// A 40-bit key, as the providers' export-grade RC4 derivation makes it.
constexpr std::size_t kRc4KeyBits = 40;

}  // namespace

std::optional<AtfKey> BuiltInAtfKey() {
  const char* setting = std::getenv(kAtfKeyVariable);
  // An empty variable counts as unset.
  if (!setting || !*setting) return kDefaultAtfKey;
  const std::string_view text(setting);
  const auto bytes = base::ParseHexBytes(text);
  if (!bytes || bytes->size() != kAtfKeySize) return std::nullopt;
  AtfKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

AtfKey DeriveAtfRc4Key(std::span<const std::uint8_t> key) {
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, key.size(), key.data());
  std::uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, sizeof digest, digest);
  AtfKey rc4Key{};  // the salt: zero bytes after the hash's part
  // Only the first five digest bytes are kept; the other eleven stay zero from the
  // value-initialised array.
  std::memcpy(rc4Key.data(), digest, kRc4KeyBits / 8);
  return rc4Key;
}

bool EncryptAtfImage(std::span<std::uint8_t> block, std::span<const std::uint8_t> key) {
  // builtIn must live to the end of the function, because key is redirected to point into it.
  std::optional<AtfKey> builtIn;
  if (key.empty()) {
    builtIn = BuiltInAtfKey();
    if (!builtIn) return false;
    key = *builtIn;
  }
  const AtfKey rc4Key = DeriveAtfRc4Key(key);
  arcfour_ctx rc4;
  arcfour_set_key(&rc4, rc4Key.size(), rc4Key.data());
  arcfour_crypt(&rc4, block.size(), block.data(), block.data());
  return true;
}

}  // namespace appforge
