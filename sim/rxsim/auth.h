// The board's half of the LAN authentication: the shared 32-byte key, the
// digest that proves knowledge of it, and the per-connection state of the
// challenge the board has handed out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rxsim {

using Digest = std::array<std::uint8_t, 32>;
using AuthKey = Digest;

Digest Sha256(std::span<const std::uint8_t> bytes);

// The key a password stands for: SHA-256(P ‖ S1 ‖ P ‖ S2 ‖ P ‖ S1 ‖ P).
AuthKey DeriveKey(std::string_view password, std::string_view text1, std::string_view text2);

// What either side sends back for a challenge: SHA-256(challenge ‖ key).
Digest ResponseDigest(std::span<const std::uint8_t> challenge, const AuthKey& key);

struct AuthSettings {
  AuthKey key{};
  // Commands other than the authentication exchange are served before the
  // PC has proven the key (for raw protocol experiments).
  bool allowUnauthenticated = false;
  // In "connect to the PC" mode: answer the PC's challenge with a digest of
  // a wrong key, so the PC's refusal path can be tested.
  bool answerWithWrongKey = false;
};

// Where challenges come from; tests of the board can make it predictable.
using ChallengeSource = std::function<Digest()>;
ChallengeSource RandomChallenges();

// One connection's view of the exchange: each challenge is good for one
// answer, and a wrong answer leaves the connection unauthenticated.
class AuthSession {
 public:
  AuthSession(const AuthSettings& settings, ChallengeSource challenges)
      : settings_(settings), challenges_(std::move(challenges)) {}

  Digest IssueChallenge();
  // True when the digest answers the challenge handed out last.
  bool JudgeResponse(std::span<const std::uint8_t> digest);
  Digest AnswerPcChallenge(std::span<const std::uint8_t> challenge) const;
  void Accept() { authenticated_ = true; }

  bool authenticated() const { return authenticated_; }
  bool MayServeCommands() const { return authenticated_ || settings_.allowUnauthenticated; }

 private:
  const AuthSettings& settings_;
  ChallengeSource challenges_;
  std::optional<Digest> outstanding_;
  bool authenticated_ = false;
};

}  // namespace rxsim
