/*
 * Runs a SHA-256 challenge-response over a LAN socket, in both directions. The answer to a 32-byte
 * challenge is always SHA-256 of the challenge followed by the 32-byte key. AuthServer answers a
 * board's challenge. AuthClient challenges a board that connected to the PC, sends it a verdict
 * and, if accepted, registers the socket as a LAN device handle. Both read the key from the
 * library under its lock, and SetPassword replaces it there.
 */
#include "services/authentication.h"

#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cstring>
#include <mutex>
#include <string>

#include "core/library.h"
#include "core/user_log.h"
#include "lan/lan_channel.h"
#include "lan/socket_transport.h"
#include "platform/text.h"
#include "protocol/commands.h"
#include "protocol/packet_header.h"

namespace kdrx {
namespace {

// Each read and write of the exchanges waits at most this long.
constexpr std::uint32_t kExchangeTimeoutMs = 5000;
constexpr std::size_t kDigestSize = SHA256_DIGEST_SIZE;
constexpr std::size_t kMaxPasswordBytes = 32;
static_assert(kDigestSize == 32);

using Digest = std::array<std::uint8_t, kDigestSize>;

// Hashing the parts in order is the same as hashing their concatenation.
Digest Sha256(std::initializer_list<std::string_view> parts) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  for (std::string_view part : parts) {
    sha256_update(&ctx, part.size(), reinterpret_cast<const std::uint8_t*>(part.data()));
  }
  Digest digest;
  sha256_digest(&ctx, digest.size(), digest.data());
  return digest;
}

std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The key is copied under the library lock, so a SetPassword running at the same time cannot leave
// a half-written key.
AuthKey CurrentKey() {
  Library& lib = TheLibrary();
  std::lock_guard lock(lib.lock);
  return lib.authKey;
}

// The stack packet holds a header and at most one digest, so size must not exceed 32. A short
// write becomes KD_TIMEOUT.
KD_STATUS SendPacket(int socket, PacketHeader header, const std::uint8_t* data = nullptr, std::size_t size = 0) {
  std::uint8_t packet[rxwire::kHeaderSize + kDigestSize];
  EncodeHeader(header, packet);
  if (size) std::memcpy(packet + rxwire::kHeaderSize, data, size);
  const std::uint32_t total = static_cast<std::uint32_t>(rxwire::kHeaderSize + size);
  std::uint32_t sent = 0;
  KD_STATUS status = lan::Write(socket, packet, total, &sent, kExchangeTimeoutMs);
  return sent < total ? KD_TIMEOUT : status;
}

KD_STATUS ReceiveBytes(int socket, std::uint8_t* buffer, std::uint32_t size) {
  std::uint32_t received = 0;
  KD_STATUS status = lan::Read(socket, buffer, size, &received, kExchangeTimeoutMs);
  return received < size ? KD_TIMEOUT : status;
}

KD_STATUS ReceiveHeader(int socket, PacketHeader* header) {
  HeaderBytes bytes;
  KD_STATUS status = ReceiveBytes(socket, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (status == KD_OK) *header = DecodeHeader(bytes.data());
  return status;
}

// param32 stays 0 in every packet of the exchanges.
PacketHeader Packet(std::uint16_t command, std::uint16_t size, std::uint16_t param16 = 0) {
  PacketHeader h;
  h.id = NextPacketId();
  h.command = command;
  h.size = size;
  h.param16 = param16;
  return h;
}

// Version, ID and command of an answer; a mismatch drops what has arrived.
KD_STATUS CheckAnswer(int socket, const PacketHeader& request, const PacketHeader& answer) {
  KD_STATUS status = CheckResponse(request, answer);
  if (status != KD_OK) lan::Purge(socket, PURGE_RX);
  return status;
}

}  // namespace

// The inputs are hashed in the order p, s1, p, s2, p, s1, p. Example: p "ab", s1 "x", s2 "y"
// hashes "abxabyabxab".
AuthKey DeriveKey(std::string_view p, std::string_view s1, std::string_view s2) {
  return Sha256({p, s1, p, s2, p, s1, p});
}

KD_STATUS lan::AuthServer(int socket) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_LAN_AuthServer";
  const PacketHeader request = Packet(rxwire::kAuthChallengeRequest, kDigestSize);
  log::Trace(kTag, "チャレンジリクエストを送信\r\n");
  if (KD_STATUS status = SendPacket(socket, request); status != KD_OK) {
    log::Trace(kTag, "[Error] チャレンジリクエストの送信に失敗しました Return code = 0x%08X\r\n", status);
    return status;
  }
  PacketHeader answer;
  log::Trace(kTag, "レスポンスを受信\r\n");
  if (KD_STATUS status = ReceiveHeader(socket, &answer); status != KD_OK) return status;
  if (KD_STATUS status = CheckAnswer(socket, request, answer); status != KD_OK) return status;
  // A device error purges the socket and returns the mapped status, for example 0xFF06 as
  // 0xFFFF0006.
  if (answer.error != 0) {
    lan::Purge(socket, PURGE_RX);
    return protocol::MapDeviceError(answer.error);
  }
  std::uint8_t challenge[kDigestSize];
  log::Trace(kTag, "チャレンジを受信\r\n");
  if (KD_STATUS status = ReceiveBytes(socket, challenge, sizeof challenge); status != KD_OK) {
    lan::Purge(socket, PURGE_RX);
    return status;
  }
  const AuthKey key = CurrentKey();
  // This is the same formula AuthClient checks on the other side.
  const Digest digest = Sha256({Bytes(challenge, sizeof challenge), Bytes(key.data(), key.size())});

  const PacketHeader response = Packet(rxwire::kAuthResponse, kDigestSize);
  log::Trace(kTag, "チャレンジに対するレスポンスとデータを送信\r\n");
  if (KD_STATUS status = SendPacket(socket, response, digest.data(), digest.size()); status != KD_OK) return status;
  PacketHeader verdict;
  if (KD_STATUS status = ReceiveHeader(socket, &verdict); status != KD_OK) return status;
  if (KD_STATUS status = CheckAnswer(socket, response, verdict); status != KD_OK) return status;
  // A mapped refusal (KD_AUTH_REJECTED) is returned without purging, as long as the verdict
  // carries no data. Any other error purges first.
  const KD_STATUS mapped = verdict.error == 0 ? KD_OK : protocol::MapDeviceError(verdict.error);
  if (mapped != KD_OK && mapped != KD_AUTH_REJECTED) {
    lan::Purge(socket, PURGE_RX);
    return mapped;
  }
  if (verdict.size != 0) {
    lan::Purge(socket, PURGE_RX);
    return KD_OTHER_ERROR;
  }
  return mapped;
}

KD_STATUS services::SetPassword(const char16_t* password) {
  Library& lib = TheLibrary();
  AuthKey key = lib.settings.defaultAuthKey;
  // A null or empty password restores the default key from the settings. Otherwise the key is
  // derived from the password in local encoding and the two texts.
  if (password && *password) {
    const std::string p = platform::Utf16ToLocal({password, platform::Length(password)});
    if (p.size() > kMaxPasswordBytes) {
      log::Trace("[KD_RX_LIB]KD_RX_SetPasswordW", "[Error] ptcPassword Length Over 32\r\n");
      return KD_INVALID_ARGS;
    }
    key = DeriveKey(p, lib.settings.authText1, lib.settings.authText2);
  }
  std::lock_guard lock(lib.lock);
  lib.authKey = key;
  return KD_OK;
}

KD_STATUS services::AuthClient(KD_HANDLE* pHandle, int socket) {
  constexpr char kTag[] = "[KD_RX_LIB]KD_RX_AuthClient";
  // The challenge comes from the system's random source: a predictable one
  // would let a recorded answer pass.
  std::uint8_t seed[kDigestSize];
  // A short or failed random read gives up and closes the socket.
  if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    lan::Close(socket);
    return KD_OTHER_ERROR;
  }
  // The challenge sent is the hash of the random seed, not the seed itself.
  const Digest challenge = Sha256({Bytes(seed, sizeof seed)});
  const AuthKey key = CurrentKey();
  const Digest expected = Sha256({Bytes(challenge.data(), challenge.size()), Bytes(key.data(), key.size())});

  // Every failure path closes the socket, so the caller must not use it after a failed call.
  auto fail = [&](KD_STATUS status) {
    lan::Close(socket);
    return status;
  };
  const PacketHeader request = Packet(rxwire::kAuthChallengeToDevice, kDigestSize);
  if (KD_STATUS status = SendPacket(socket, request, challenge.data(), challenge.size()); status != KD_OK) {
    return fail(status);
  }
  PacketHeader answer;
  if (KD_STATUS status = ReceiveHeader(socket, &answer); status != KD_OK) {
    log::Trace(kTag, "[Error] Response Packet Receive Failed\r\n");
    return fail(status);
  }
  if (KD_STATUS status = CheckAnswer(socket, request, answer); status != KD_OK) return fail(status);
  if (answer.error != 0) {
    lan::Purge(socket, PURGE_RX);
    return fail(protocol::MapDeviceError(answer.error));
  }
  Digest digest;
  if (KD_STATUS status = ReceiveBytes(socket, digest.data(), static_cast<std::uint32_t>(digest.size()));
      status != KD_OK) {
    log::Trace(kTag, "[Error] Data Packet Receive Failed\r\n");
    return fail(status);
  }
  // memeql_sec compares without ending early at the first differing byte.
  const bool accepted = memeql_sec(digest.data(), expected.data(), digest.size()) != 0;
  const PacketHeader verdict =
      Packet(rxwire::kAuthVerdict, 0, accepted ? rxwire::kVerdictAccepted : rxwire::kVerdictRefused);
  // The board learns the verdict before the refusal is returned. A refused board still gets
  // param16 7.
  if (KD_STATUS status = SendPacket(socket, verdict); status != KD_OK) return fail(status);
  if (!accepted) {
    log::Line("[Error] 認証が拒否されました");
    return fail(KD_AUTH_REJECTED);
  }
  log::Line("認証されました");
  // On success the socket belongs to the new LanChannel, and *pHandle is the entry that the other
  // functions take.
  DeviceEntry* entry = RegisterHandle(std::make_unique<lan::LanChannel>(socket), KD_IF_LAN);
  if (!entry) {
    log::Trace(kTag, "[Error] Device Table is Full\r\n");
    return fail(KD_INSUFFICIENT_RESOURCES);
  }
  *pHandle = entry;
  return KD_OK;
}

}  // namespace kdrx
