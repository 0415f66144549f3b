// A PC's typical session with a board, and the authentication that guards it.
#include <cstdio>

#include "board_fixture.h"

namespace rxsim_test {
namespace {

// Walks a PC's session from authentication through queries, flash programming and PWM, and pins
// down the challenge-response rules that guard it. The PC asks 0x0FF1 for a 32-byte challenge and
// returns its digest under the key with 0x8FF2. Until that succeeds every command fails with
// 0xFF06, and a wrong digest uses up its challenge. The key comes from the board's options: the
// built-in default, a password, an explicit hex key, or a password mixed with configured texts,
// each tried on its own board process. One test starts a board that serves without authentication.
TEST_F(BoardTest, ScriptedSessionAuthenticatesQueriesProgramsAndDrivesPwm) {
  BoardConnection pc(board_.port());
  Header verdict = pc.Authenticate(DefaultKey());
  EXPECT_EQ(verdict.command, 0x8FF2);
  EXPECT_EQ(verdict.error, 0);
  EXPECT_EQ(verdict.size, 0);

  Answer mode = pc.Exchange(0x0002, 0, 0, {}, 2);
  ASSERT_EQ(mode.data.size(), 2u);
  EXPECT_EQ(ReadBigEndian16(mode.data), 0x1001);
  Answer version = pc.Exchange(0x0001, 0, 0, {}, 4);
  ASSERT_EQ(version.data.size(), 4u);
  EXPECT_EQ(ReadBigEndian32(version.data), 0x00010000u);

  // One code-flash unit at the very top of the address space.
  Bytes code = Pattern(256, 3);
  // 0xFFFFFF00 is the last 256-byte unit below 4 GiB.
  EXPECT_EQ(pc.Exchange(0x8103, 0xFFFFFF00, Sum16(code), code).header.error, 0);
  Answer codeBack = pc.Exchange(0x0104, 0xFFFFFF00, 0, {}, 256);
  EXPECT_EQ(codeBack.header.error, 0);
  EXPECT_EQ(codeBack.data, code);
  EXPECT_EQ(codeBack.header.param16, Sum16(code));

  // One data-flash unit through the data-flash commands.
  Bytes record = Pattern(128, 41);
  EXPECT_EQ(pc.Exchange(0x8014, 0x00100080, 0, record).header.error, 0);
  Answer recordBack = pc.Exchange(0x0015, 0x00100080, 0, {}, 128);
  EXPECT_EQ(recordBack.header.error, 0);
  EXPECT_EQ(recordBack.data, record);

  // A 1 kHz PWM at duty 0.25 on timer channel 0, counting at 48 MHz.
  EXPECT_EQ(pc.Exchange(0x8051, 0, 0x0001, BigEndian16(0x4011)).header.error, 0);
  Bytes pwm(64, 0);
  PutBigEndianDouble(pwm, 0, 48e6);
  PutBigEndianDouble(pwm, 8, 1000);
  PutBigEndianDouble(pwm, 16, 0.25);
  PutBigEndianDouble(pwm, 48, 0.0);
  // 48e6 / 1000 is exactly 48000 counts, and 0.25 of them is 12000, so frequency and duty come
  // back unchanged and are compared exactly.
  Answer applied = pc.Exchange(0x8052, 0, 0x0001, pwm);
  ASSERT_EQ(applied.header.error, 0);
  ASSERT_EQ(applied.data.size(), 64u);
  EXPECT_EQ(ReadBigEndianDouble(applied.data, 8), 1000.0);
  EXPECT_EQ(ReadBigEndianDouble(applied.data, 16), 0.25);
  EXPECT_EQ(ReadBigEndianDouble(applied.data, 48), 0.0);
  EXPECT_EQ(pc.Exchange(0x0053, 0, 0x0001).header.error, 0);
  Answer status = pc.Exchange(0x0055, 0, 0, {}, 4);
  // Bit 0 of the running word shows channel 0, started by 0x0053.
  EXPECT_EQ(ReadBigEndian32(status.data) & 0x0001, 1u);
}

TEST_F(BoardTest, BoardServesNothingBeforeThePcProvesTheKey) {
  BoardConnection pc(board_.port());
  Answer early = pc.Exchange(0x0002, 0, 0, {}, 2);
  EXPECT_EQ(early.header.error, 0xFF06);
  EXPECT_EQ(early.header.size, 0);

  // A digest without a challenge, and a wrong digest, are refused...
  Digest anything{};
  // With no challenge issued on this connection, any digest is refused.
  EXPECT_EQ(pc.Exchange(0x8FF2, 0, 0, anything).header.error, 0xFF06);
  Answer challenge = pc.Exchange(0x0FF1, 0, 0, {}, 32);
  ASSERT_EQ(challenge.data.size(), 32u);
  // The challenge answer carries 0 in param32.
  EXPECT_EQ(challenge.header.param32, 0u);
  Digest wrongKey = KeyFromPassword("not the key");
  EXPECT_EQ(pc.Exchange(0x8FF2, 0, 0, ChallengeDigest(challenge.data, wrongKey)).header.error, 0xFF06);
  // ...and used up the challenge: the right digest for it comes too late.
  EXPECT_EQ(pc.Exchange(0x8FF2, 0, 0, ChallengeDigest(challenge.data, DefaultKey())).header.error, 0xFF06);
  EXPECT_EQ(pc.Exchange(0x0002, 0, 0, {}, 2).header.error, 0xFF06);

  // A board the PC connected to answers no challenge of the PC: the answer
  // would be the very digest that 0x8FF2 asks for.
  Answer second = pc.Exchange(0x0FF1, 0, 0, {}, 32);
  // Any nonzero error passes here.
  EXPECT_NE(pc.Exchange(0x8FF3, 0, 0, second.data).header.error, 0);

  EXPECT_EQ(pc.Exchange(0x8FF2, 0, 0, ChallengeDigest(second.data, DefaultKey())).header.error, 0)
      << "a fresh challenge answered with the right key must pass";
  EXPECT_EQ(pc.Exchange(0x0002, 0, 0, {}, 2).header.error, 0);
}

TEST_F(BoardTest, EveryConnectionAuthenticatesAnew) {
  { BoardConnection first = Authenticated(); }
  BoardConnection second(board_.port());
  EXPECT_EQ(second.Exchange(0x0001, 0, 0, {}, 4).header.error, 0xFF06);
}

struct KeyCase {
  const char* name;
  std::vector<std::string> options;
  Digest acceptedKey;
  friend void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }
};

class BoardKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(BoardKeyTest, AcceptsOnlyTheConfiguredKey) {
  const KeyCase& key = GetParam();
  rxsim_testing::RxsimProcess board(key.options);
  BoardConnection pc(board.port());
  Digest other = KeyFromPassword("someone else");
  // For a board with a non-default key, the default is the wrong key tried, which shows the
  // default no longer works.
  if (key.acceptedKey != DefaultKey()) other = DefaultKey();
  // A failed attempt leaves the same connection free to try again.
  EXPECT_EQ(pc.Authenticate(other).error, 0xFF06);
  EXPECT_EQ(pc.Authenticate(key.acceptedKey).error, 0);
}

Digest KeyOfBytes(std::uint8_t first) {
  Digest key;
  // Key bytes count up from first, for example 0xA0, 0xA1, 0xA2 and so on.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// Lowercase hex of the key, two characters per byte, in the form --auth-key takes.
std::string Hex(const Digest& key) {
  std::string text;
  char pair[3];
  for (std::uint8_t byte : key) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BoardKeyTest,
    ::testing::Values(KeyCase{"BuiltInDefault", {}, DefaultKey()},
                      KeyCase{"Password", {"--password", "s3cret pass"}, KeyFromPassword("s3cret pass")},
                      KeyCase{"EmptyPasswordMeansDefault", {"--password", ""}, DefaultKey()},
                      KeyCase{"ReplacedDefault", {"--auth-key", Hex(KeyOfBytes(0xA0))}, KeyOfBytes(0xA0)}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(BoardAuthTextsTest, PasswordKeyFollowsTheConfiguredTexts) {
  rxsim_testing::RxsimProcess board({"--password", "pw", "--auth-text1", "first-text", "--auth-text2", "second"});
  // Password and texts alternate as pw, text1, pw, text2, pw, text1, pw, and the key is the
  // SHA-256 of that string.
  std::string text = "pwfirst-textpwsecondpwfirst-textpw";
  Digest key = Sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  BoardConnection pc(board.port());
  // Once these texts are configured, the plain password key no longer matches.
  EXPECT_EQ(pc.Authenticate(KeyFromPassword("pw")).error, 0xFF06);
  EXPECT_EQ(pc.Authenticate(key).error, 0);
}

TEST(BoardWithoutAuthenticationTest, ServesCommandsAtOnceWhenAllowed) {
  // --mode flash makes the mode query answer 0x1002 instead of the 0x1001 seen in the other tests.
  rxsim_testing::RxsimProcess board({"--allow-unauthenticated", "--mode", "flash"});
  BoardConnection pc(board.port());
  Answer mode = pc.Exchange(0x0002, 0, 0, {}, 2);
  EXPECT_EQ(mode.header.error, 0);
  EXPECT_EQ(ReadBigEndian16(mode.data), 0x1002);
}

}  // namespace
}  // namespace rxsim_test
