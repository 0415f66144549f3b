/*
 * The board's side of LAN authentication, with SHA-256 done through nettle. A key is the hash of
 * the password interleaved with two texts, and an answer to a challenge is the hash of the
 * challenge followed by the key. AuthSession draws challenges from its source and keeps the last
 * one until it has been judged once.
 */
#include "auth.h"

#include <nettle/sha2.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace rxsim {

Digest Sha256(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  Digest digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

AuthKey DeriveKey(std::string_view password, std::string_view text1, std::string_view text2) {
  std::vector<std::uint8_t> material;
  // The order is P, S1, P, S2, P, S1, P: a password "p" with texts "a" and "b" gives the bytes
  // "papbpap".
  for (std::string_view part : {password, text1, password, text2, password, text1, password})
    material.insert(material.end(), part.begin(), part.end());
  return Sha256(material);
}

Digest ResponseDigest(std::span<const std::uint8_t> challenge, const AuthKey& key) {
  std::vector<std::uint8_t> material(challenge.begin(), challenge.end());
  material.insert(material.end(), key.begin(), key.end());
  return Sha256(material);
}

ChallengeSource RandomChallenges() {
  return [] {
    Digest challenge{};
    std::size_t filled = 0;
    // getrandom may fill less than asked, so the loop continues from `filled`; an interrupted call
    // is retried and any other error throws.
    while (filled < challenge.size()) {
      ssize_t n = getrandom(challenge.data() + filled, challenge.size() - filled, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
      filled += static_cast<std::size_t>(n);
    }
    return challenge;
  };
}

Digest AuthSession::IssueChallenge() {
  outstanding_ = challenges_();
  return *outstanding_;
}

bool AuthSession::JudgeResponse(std::span<const std::uint8_t> digest) {
  // An answer with no challenge outstanding fails and leaves authenticated_ as it was.
  if (!outstanding_) return false;
  Digest expected = ResponseDigest(*outstanding_, settings_.key);
  // Cleared before the comparison, so even a wrong answer uses up the challenge.
  outstanding_.reset();
  // The size check comes first, so a short digest is never read past its end.
  bool equal = digest.size() == expected.size() && std::equal(expected.begin(), expected.end(), digest.begin());
  if (equal) authenticated_ = true;
  return equal;
}

Digest AuthSession::AnswerPcChallenge(std::span<const std::uint8_t> challenge) const {
  AuthKey key = settings_.key;
  // Changes only a copy, so the stored key stays correct for JudgeResponse.
  if (settings_.answerWithWrongKey) key[0] ^= 0xFF;
  return ResponseDigest(challenge, key);
}

}  // namespace rxsim
