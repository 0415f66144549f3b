// The UUID text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" to its 16-byte
// binary layout, the first three groups least-significant byte first (the
// in-memory layout boards and files use).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kdrx::platform {

using UuidBytes = std::array<std::uint8_t, 16>;

// Also accepts the form in braces. nullopt for anything else.
std::optional<UuidBytes> ParseUuid(std::u16string_view text);

}  // namespace kdrx::platform
