/*
 * A test-side client for the board's wire protocol over TCP. Free functions encode and decode the
 * 16-byte big-endian header, read and write big-endian integers and doubles, and derive SHA-256
 * keys and challenge digests. BoardConnection owns one socket: SendRequest frames a header plus
 * data with a fresh ID, ReceiveAnswer reads a header and then the data it announces, and Exchange
 * pairs the two and checks that the answer matches. Authenticate runs the challenge exchange on
 * top of Exchange.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nettle/sha2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <stdexcept>

#include "command_codes.h"

namespace rxsim_test {

// Fields go out in declaration order, high byte first, at the offsets DecodeHeader reads back; for
// example size 0x0123 becomes bytes 0x01, 0x23 at offsets 6 and 7.
Bytes EncodeHeader(const Header& h) {
  return {
      static_cast<std::uint8_t>(h.version >> 8), static_cast<std::uint8_t>(h.version),
      static_cast<std::uint8_t>(h.id >> 8),      static_cast<std::uint8_t>(h.id),
      static_cast<std::uint8_t>(h.command >> 8), static_cast<std::uint8_t>(h.command),
      static_cast<std::uint8_t>(h.size >> 8),    static_cast<std::uint8_t>(h.size),
      static_cast<std::uint8_t>(h.param32 >> 24), static_cast<std::uint8_t>(h.param32 >> 16),
      static_cast<std::uint8_t>(h.param32 >> 8), static_cast<std::uint8_t>(h.param32),
      static_cast<std::uint8_t>(h.param16 >> 8), static_cast<std::uint8_t>(h.param16),
      static_cast<std::uint8_t>(h.error >> 8),   static_cast<std::uint8_t>(h.error),
  };
}

// Neither reader checks bounds, so the caller must supply at least o+2 or o+4 bytes; for example
// bytes {0x12, 0x34} at offset 0 read as 0x1234.
std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o] << 8 | b[o + 1]);
}
std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> b, std::size_t o) {
  return std::uint32_t{b[o]} << 24 | std::uint32_t{b[o + 1]} << 16 | std::uint32_t{b[o + 2]} << 8 | b[o + 3];
}

// Needs at least 16 bytes; the version field is taken as sent and is not checked here.
Header DecodeHeader(std::span<const std::uint8_t> b) {
  Header h;
  h.version = ReadBigEndian16(b, 0);
  h.id = ReadBigEndian16(b, 2);
  h.command = ReadBigEndian16(b, 4);
  h.size = ReadBigEndian16(b, 6);
  h.param32 = ReadBigEndian32(b, 8);
  h.param16 = ReadBigEndian16(b, 12);
  h.error = ReadBigEndian16(b, 14);
  return h;
}

// A plain byte sum kept to 16 bits; for example bytes 0xFF, 0xFF, 0x02 add up to 512 and give
// 0x0200.
std::uint16_t Sum16(std::span<const std::uint8_t> data) {
  unsigned sum = 0;
  for (std::uint8_t byte : data) sum += byte;
  return static_cast<std::uint16_t>(sum);
}

Bytes BigEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes BigEndian16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// Stores the IEEE bit pattern most significant byte first; bytes must already hold offset+8
// entries. For example 1.0 (bits 0x3FF0000000000000) writes 0x3F, 0xF0 and then six zeros.
void PutBigEndianDouble(Bytes& bytes, std::size_t offset, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}
double ReadBigEndianDouble(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | bytes[offset + i];
  return std::bit_cast<double>(bits);
}

Digest Sha256(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  Digest digest;
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

// The digest is the SHA-256 of the challenge bytes directly followed by the key bytes.
Digest ChallengeDigest(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> key) {
  Bytes material(challenge.begin(), challenge.end());
  material.insert(material.end(), key.begin(), key.end());
  return Sha256(material);
}

// The password appears four times, separated in turn by the first, second and first fixed text,
// and the result is hashed once.
Digest KeyFromPassword(const std::string& password) {
  std::string s1 = rxwire::kDefaultAuthText1, s2 = rxwire::kDefaultAuthText2;
  std::string text = password + s1 + password + s2 + password + s1 + password;
  return Sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Digest DefaultKey() {
  Digest key;
  std::copy(rxwire::kDefaultAuthKey.begin(), rxwire::kDefaultAuthKey.end(), key.begin());
  return key;
}

BoardConnection::BoardConnection(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in board{};
  board.sin_family = AF_INET;
  board.sin_port = htons(port);
  board.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A constructor that throws runs no destructor, so the socket is closed here by hand.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&board), sizeof board) != 0) {
    close(fd_);
    throw std::runtime_error("cannot connect to the board on port " + std::to_string(port));
  }
}

// The returned object owns fd and closes it when it is destroyed.
BoardConnection BoardConnection::Adopt(int fd) {
  BoardConnection connection;
  connection.fd_ = fd;
  return connection;
}

// Setting the source to -1 keeps the moved-from destructor from closing the socket. lastId_ is
// carried over so IDs keep counting.
BoardConnection::BoardConnection(BoardConnection&& other) noexcept : fd_(other.fd_), lastId_(other.lastId_) {
  other.fd_ = -1;
}

BoardConnection::~BoardConnection() {
  if (fd_ >= 0) close(fd_);
}

// Loops over partial sends. MSG_NOSIGNAL turns a peer that has closed into an error instead of a
// SIGPIPE that would end the test process. EINTR is retried; a zero or failed send throws.
void BoardConnection::Send(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send to the board failed");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// One deadline covers all the chunks. Each recv asks only for the bytes still missing, so the
// start of the next message stays in the socket. Timeout, peer close and errors all give nullopt.
std::optional<Bytes> BoardConnection::Receive(std::size_t n, std::chrono::milliseconds timeout) {
  Bytes bytes;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (bytes.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    std::uint8_t chunk[65536];
    ssize_t got = recv(fd_, chunk, std::min(sizeof chunk, n - bytes.size()), 0);
    if (got <= 0) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

// Keeps reading until the deadline passes or the peer closes, so it normally uses the whole
// timeout even after the data has stopped.
Bytes BoardConnection::ReceiveAvailable(std::chrono::milliseconds timeout) {
  Bytes bytes;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return bytes;
    std::uint8_t chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

// Any data that arrives meanwhile is read and discarded. An orderly close (recv returns 0) or a
// reset counts as closed; a timeout or any other error does not.
bool BoardConnection::ClosedByBoard(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    std::uint8_t chunk[4096];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got < 0) return false;
  }
}

// Bit 15 of the command marks requests that carry data. With 0x8FF2 and a 32-byte digest, size is
// 32; with 0x0FF1 and sizeAsked 32, size is also 32 and no bytes follow.
std::uint16_t BoardConnection::SendRequest(std::uint16_t command, std::uint32_t param32, std::uint16_t param16,
                                           std::span<const std::uint8_t> data, std::uint16_t sizeAsked) {
  Header h;
  h.id = NextId();
  h.command = command;
  h.size = (command & 0x8000) ? static_cast<std::uint16_t>(data.size()) : sizeAsked;
  h.param32 = param32;
  h.param16 = param16;
  Bytes packet = EncodeHeader(h);
  packet.insert(packet.end(), data.begin(), data.end());
  Send(packet);
  return h.id;
}

// Each of the two reads gets the full timeout, so one answer may take up to twice that long. A
// size of 0 skips the data read.
Answer BoardConnection::ReceiveAnswer(std::chrono::milliseconds timeout) {
  auto head = Receive(16, timeout);
  if (!head) throw std::runtime_error("no answer header from the board");
  Answer answer{DecodeHeader(*head), {}};
  if (answer.header.size != 0) {
    auto data = Receive(answer.header.size, timeout);
    if (!data) throw std::runtime_error("answer data missing");
    answer.data = std::move(*data);
  }
  return answer;
}

// The answer's error field is left for the caller to check. A late answer to an earlier request
// fails the ID check.
Answer BoardConnection::Exchange(std::uint16_t command, std::uint32_t param32, std::uint16_t param16,
                                 std::span<const std::uint8_t> data, std::uint16_t sizeAsked) {
  std::uint16_t id = SendRequest(command, param32, param16, data, sizeAsked);
  Answer answer = ReceiveAnswer();
  if (answer.header.id != id || answer.header.command != command || answer.header.version != 0x0101)
    throw std::runtime_error("answer does not match its request");
  return answer;
}

// The challenge must arrive without an error and with exactly 32 bytes. The returned header
// carries the verdict in its error field.
Header BoardConnection::Authenticate(std::span<const std::uint8_t> key) {
  Answer challenge = Exchange(0x0FF1, 0, 0, {}, 32);
  if (challenge.header.error != 0 || challenge.data.size() != 32) throw std::runtime_error("no challenge");
  Digest digest = ChallengeDigest(challenge.data, key);
  return Exchange(0x8FF2, 0, 0, digest).header;
}

}  // namespace rxsim_test
