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

namespace services {

// The key LAN authentication uses from now on: derived from `password`, or
// the default key for a null or empty one; a password of more than 32 bytes
// is refused (KD_INVALID_ARGS) and leaves the key as it was.
KD_STATUS SetPassword(const char16_t* password);

// The board (client) on an accepted `socket` proves it knows the key; on
// success the socket is registered as a LAN device in `*pHandle` (given),
// otherwise it is closed.
KD_STATUS AuthClient(KD_HANDLE* pHandle, int socket);

}  // namespace services

}  // namespace kdrx
