// A plain PC-side client of the board's wire format, written from the
// protocol tables alone (16-byte big-endian header, data checksum,
// SHA-256 challenge digest), so the board is checked against the written
// format rather than against its own encoder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rxsim_test {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

struct Header {
  std::uint16_t version = 0x0101;
  std::uint16_t id = 0;
  std::uint16_t command = 0;
  std::uint16_t size = 0;
  std::uint32_t param32 = 0;
  std::uint16_t param16 = 0;
  std::uint16_t error = 0;
};

Bytes EncodeHeader(const Header& header);
Header DecodeHeader(std::span<const std::uint8_t> bytes);
std::uint16_t Sum16(std::span<const std::uint8_t> data);
Bytes BigEndian32(std::uint32_t value);
Bytes BigEndian16(std::uint16_t value);
std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset = 0);
std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset = 0);
void PutBigEndianDouble(Bytes& bytes, std::size_t offset, double value);
double ReadBigEndianDouble(std::span<const std::uint8_t> bytes, std::size_t offset);

Digest Sha256(std::span<const std::uint8_t> bytes);
Digest ChallengeDigest(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> key);
Digest KeyFromPassword(const std::string& password);
Digest DefaultKey();

struct Answer {
  Header header;
  Bytes data;
};

// One TCP connection to the board on 127.0.0.1. Waits are bounded; a
// missing answer fails the calling test instead of hanging it.
class BoardConnection {
 public:
  static constexpr std::chrono::milliseconds kAnswerTimeout{5000};

  explicit BoardConnection(std::uint16_t port);
  // Takes over a connection accepted elsewhere (the board connected to us).
  static BoardConnection Adopt(int fd);
  BoardConnection(BoardConnection&& other) noexcept;
  BoardConnection& operator=(BoardConnection&&) = delete;
  ~BoardConnection();

  int fd() const { return fd_; }
  void Send(std::span<const std::uint8_t> bytes);
  // Exactly n bytes, or nullopt when they do not all come within the time-out
  // (what did come is lost).
  std::optional<Bytes> Receive(std::size_t n, std::chrono::milliseconds timeout = kAnswerTimeout);
  // Whatever arrives within the time.
  Bytes ReceiveAvailable(std::chrono::milliseconds timeout);
  // True when the board closes the connection within the time.
  bool ClosedByBoard(std::chrono::milliseconds timeout = kAnswerTimeout);

  std::uint16_t NextId() { return ++lastId_; }
  // Sends a request with a fresh ID: for codes with bit 15 the data follows
  // the header and Size is its length; otherwise Size is `sizeAsked`.
  std::uint16_t SendRequest(std::uint16_t command, std::uint32_t param32 = 0, std::uint16_t param16 = 0,
                            std::span<const std::uint8_t> data = {}, std::uint16_t sizeAsked = 0);
  // Header, then as many data bytes as the answer's Size announces.
  Answer ReceiveAnswer(std::chrono::milliseconds timeout = kAnswerTimeout);
  Answer Exchange(std::uint16_t command, std::uint32_t param32 = 0, std::uint16_t param16 = 0,
                  std::span<const std::uint8_t> data = {}, std::uint16_t sizeAsked = 0);

  // The PC's side of 0x0FF1 / 0x8FF2; returns the verdict header.
  Header Authenticate(std::span<const std::uint8_t> key);

 private:
  BoardConnection() = default;
  int fd_ = -1;
  std::uint16_t lastId_ = 0x7FF0;  // near a wrap-around on purpose
};

}  // namespace rxsim_test
