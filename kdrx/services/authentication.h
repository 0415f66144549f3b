// The challenge-response authentication of LAN boards with the shared
// 32-byte key, in both directions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kdrx/kdrx.h"

namespace kdrx {

using AuthKey = std::array<std::uint8_t, 32>;

// SHA-256 of P ‖ S1 ‖ P ‖ S2 ‖ P ‖ S1 ‖ P.
AuthKey DeriveKey(std::string_view password, std::string_view text1, std::string_view text2);

// The PC proves it knows the key to the board on `socket`: KD_OK,
// KD_AUTH_REJECTED, or a transport or protocol status. The socket stays open.
namespace lan {
KD_STATUS AuthServer(int socket);
}  // namespace lan

}  // namespace kdrx
