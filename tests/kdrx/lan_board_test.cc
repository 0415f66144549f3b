// Commands, open, close and authentication against a simulated board.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <thread>

#include "board_session.h"
#include "core/library.h"
#include "core/user_log.h"
#include "loopback_peer.h"
#include "platform/text.h"
#include "protocol/command_codes.h"
#include "send_recorder.h"

namespace kdrx {
namespace {

using testing::BoardSession;

// The whole user log as UTF-16 text, so tests can compare it exactly or search it.
std::u16string Log() { return log::Text(); }
bool LogHas(const std::u16string& text) { return Log().find(text) != std::u16string::npos; }

class Commands : public BoardSession {
 protected:
  // Every Commands test starts with an open board, and TearDown closes that handle even when an
  // assertion ended the test early.
  void SetUp() override { handle_ = OpenBoard(); }
  void TearDown() override { KD_RX_Close(handle_); }

  // A query that must work after a failure: the channel was left clean.
  void ExpectChannelClean() {
    // The simulated board answers the version query with 0x00010000. A differing value or status
    // here means bytes from the earlier failure were still waiting on the channel.
    std::uint32_t version = 0;
    EXPECT_EQ(KD_RX_GetFirmwareVersion(handle_, &version), KD_OK);
    EXPECT_EQ(version, 0x00010000u);
  }
  KD_HANDLE handle_ = nullptr;
};

TEST_F(Commands, BasicQueries) {
  std::uint32_t version = 0, status = 1;
  std::uint16_t mode = 0;
  EXPECT_EQ(KD_RX_GetFirmwareVersion(handle_, &version), KD_OK);
  EXPECT_EQ(version, 0x00010000u);
  EXPECT_EQ(KD_RX_GetOperationMode(handle_, &mode), KD_OK);
  EXPECT_EQ(mode, KD_MODE_NORMAL);
  EXPECT_EQ(KD_RX_GetHardwareStatus(handle_, &status), KD_OK);
  EXPECT_EQ(status, 0u);
  // A null output pointer is refused before anything is sent, so this call adds no request. That
  // leaves five requests for the six calls in this test.
  EXPECT_EQ(KD_RX_GetFirmwareVersion(handle_, nullptr), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_Initialize(handle_, 0x12345678), KD_OK);
  EXPECT_EQ(KD_RX_Abort(handle_), KD_OK);

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  // Index 3 is Initialize: the three queries come first, and the refused call in between sent
  // nothing.
  EXPECT_EQ(requests[3].Number("command"), rxwire::kInitialize);
  // The 32-bit argument goes out most significant byte first.
  EXPECT_EQ(requests[3].Data(), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
  // Each request takes the next packet ID.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // The mask makes the check hold across a wrap, where 0xFFFF is followed by 0.
    EXPECT_EQ(requests[i].Number("id"), (requests[i - 1].Number("id") + 1) & 0xFFFF);
  }
}

TEST_F(Commands, MemoryWriteAndReadBack) {
  std::vector<std::uint8_t> data(3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // Access size 1 travels in param16, checked below. On LAN the bytes go out in the given order,
  // so the read-back must match byte for byte.
  EXPECT_EQ(KD_RX_WriteData(handle_, 0x1000, data.data(), 3000, 1), KD_OK);  // word access: LAN sends as is
  std::vector<std::uint8_t> back(3000);
  EXPECT_EQ(KD_RX_ReadData(handle_, 0x1000, back.data(), 3000, 1), KD_OK);
  EXPECT_EQ(back, data);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Number("param32"), 0x1000u);
  EXPECT_EQ(requests[0].Number("param16"), 1u);
  // The earlier Requests() call already took the write and the read, so an empty list here means
  // this size-0 write sent no request.
  EXPECT_EQ(KD_RX_WriteData(handle_, 0x1000, data.data(), 0, 0), KD_OK);  // size 0: nothing sent
  EXPECT_TRUE(Requests().empty());
}

// With socket blocks larger than a command, each piece of the command is
// one send: the header with the first 1444 data bytes, then the rest.
class LargeSocketBlocks : public BoardSession {
 protected:
  // Lifting MaxDataSize to 65536 means the socket layer no longer cuts blocks at 1460 bytes. Only
  // the command's own split into pieces remains.
  LargeSocketBlocks() : BoardSession({}, "[LAN]\nMaxDataSize=65536\n") {}
};

TEST_F(LargeSocketBlocks, DataCommandGoesOutInTwoPieces) {
  KD_HANDLE handle = OpenBoard();
  // Send recording works on the raw descriptor of the handle's main channel, which is reached
  // through the DeviceEntry behind the handle.
  testing::StartRecordingSends(static_cast<int>(static_cast<DeviceEntry*>(handle)->mainChannel->NativeId()));
  std::vector<std::uint8_t> data(3000, 0x42);
  std::uint32_t sent = 0;
  EXPECT_EQ(KD_RX_SendDataCommand(handle, rxwire::kWriteData, 0x2000, data.data(), 3000, &sent, 0), KD_OK);
  EXPECT_EQ(sent, 3000u);
  // 1460 is a 16-byte header plus 1444 data bytes, and 1556 is the other 3000 − 1444 bytes.
  // Together they make 3016, the header plus all the data.
  EXPECT_EQ(testing::RecordedSends(), (std::vector<std::size_t>{1460, 1556}));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Data(), data);
  KD_RX_Close(handle);
}

TEST_F(Commands, RefusalsSendNothing) {
  std::uint8_t buffer[8] = {};
  // These command codes draw KD_INVALID_PARAMETER from their calls. Later lines use codes the same
  // calls take and fail on size or buffer with KD_INVALID_ARGS instead.
  EXPECT_EQ(KD_RX_NoDataCommand(handle_, 0x8011, 0), KD_INVALID_PARAMETER);
  EXPECT_EQ(KD_RX_SendDataCommand(handle_, 0x0011, 0, buffer, 4, nullptr, 0), KD_INVALID_PARAMETER);
  EXPECT_EQ(KD_RX_ReceiveDataCommand(handle_, 0x8013, 0, buffer, 4, nullptr, 0), KD_INVALID_PARAMETER);
  EXPECT_EQ(KD_RX_SendReceiveDataCommand(handle_, 0x0041, 0, buffer, 4, nullptr, nullptr, 0), KD_INVALID_PARAMETER);
  std::vector<std::uint8_t> big(65537);
  // 65536 cannot be written in the 16-bit Size field: refused like larger sizes.
  EXPECT_EQ(KD_RX_SendDataCommand(handle_, 0x8012, 0, big.data(), 65536, nullptr, 0), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_ReceiveDataCommand(handle_, 0x0013, 0, big.data(), 65536, nullptr, 0), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_SendReceiveDataCommand(handle_, 0x8041, 0, big.data(), 65537, nullptr, nullptr, 0),
            KD_INVALID_ARGS);
  // A null buffer with a nonzero size is refused on calls that receive data.
  EXPECT_EQ(KD_RX_ReceiveDataCommand(handle_, 0x0013, 0, nullptr, 4, nullptr, 0), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_SendReceiveDataCommand(handle_, 0x8041, 0, nullptr, 4, nullptr, nullptr, 0), KD_INVALID_ARGS);
  EXPECT_TRUE(Requests().empty());
  // An address that no open ever returned is refused as a handle, without any request reaching the
  // board.
  EXPECT_EQ(KD_RX_NoDataCommand(reinterpret_cast<KD_HANDLE>(buffer), 0x001F, 0), KD_INVALID_HANDLE);
}

TEST_F(Commands, ResponseChecksInOrderThenACleanChannel) {
  struct Case {
    const char* fault;
    KD_STATUS status;
  } cases[] = {
      {"version", KD_NOT_SUPPORTED},
      {"id", KD_IO_ERROR},
      {"command", KD_IO_ERROR},
      {"error 0x0206", KD_CHECKSUM_ERROR},
      {"error 0xFF04", KD_BLANK},
      {"error 0x0105", KD_DEVICE_ERROR_UNKNOWN},
      {"error 0x0012", KD_OTHER_ERROR},
  };
  for (const Case& c : cases) {
    // The answer carries data too, which the purge must take away.
    board_.ControlOk(std::string("fault 0x0001 1 ") + c.fault);
    std::uint32_t version = 0;
    EXPECT_EQ(KD_RX_GetFirmwareVersion(handle_, &version), c.status) << c.fault;
    ExpectChannelClean();
  }
  // Version is checked before the ID.
  board_.ControlOk("fault 0x001F 1 version");
  // Two faults are queued on the Abort command (0x001F). The two results below show which check
  // the library applies first.
  board_.ControlOk("fault 0x001F 1 id");
  EXPECT_EQ(KD_RX_Abort(handle_), KD_NOT_SUPPORTED);
  EXPECT_EQ(KD_RX_Abort(handle_), KD_IO_ERROR);
}

TEST_F(Commands, UnexpectedDataGivesOtherErrorAndIsDropped) {
  // An answer to a no-data command that carries 8 bytes is refused with KD_OTHER_ERROR. The 8
  // bytes are read off the socket, so the next query sees a clean channel.
  board_.ControlOk("fault 0x001F 1 extra 8");  // no-data command: read and dropped
  EXPECT_EQ(KD_RX_Abort(handle_), KD_OTHER_ERROR);
  ExpectChannelClean();
  board_.ControlOk("fault 0x8011 1 extra 8");  // data command: purged
  EXPECT_EQ(KD_RX_Initialize(handle_, 1), KD_OTHER_ERROR);
  // This gives any part of the extra bytes still in transit time to arrive. The query that follows
  // then proves the purge left nothing behind.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ExpectChannelClean();
}

TEST_F(Commands, ReceivingLessOrMoreThanAsked) {
  std::uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  std::uint32_t received = 99;
  // The mode answer has 2 bytes: asking for 4 stores 2.
  EXPECT_EQ(KD_RX_ReceiveDataCommand(handle_, rxwire::kGetOperationMode, 0, buffer, 4, &received, 0), KD_OK);
  EXPECT_EQ(received, 2u);
  // The two mode bytes are stored in the order they arrived, and buffer[2] keeps its 0xAA. Nothing
  // is written past the bytes actually received.
  EXPECT_EQ(buffer[0], 0x10);
  EXPECT_EQ(buffer[1], 0x01);
  EXPECT_EQ(buffer[2], 0xAA);
  // The version answer has 4: asking for 2 leaves 2 on the channel.
  EXPECT_EQ(KD_RX_ReceiveDataCommand(handle_, rxwire::kGetFirmwareVersion, 0, buffer, 2, &received, 0), KD_OK);
  EXPECT_EQ(received, 2u);
  std::uint32_t waiting = 0;
  // Polls for up to about 100 ms (50 rounds of 2 ms) until the two unread version bytes show in
  // the receive queue.
  for (int i = 0; i < 50 && waiting < 2; ++i) {
    KD_RX_GetQueueStatus(handle_, &waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(waiting, 2u);
  // The leftover bytes are cleared here, so the next command starts on an empty channel.
  EXPECT_EQ(KD_RX_Purge(handle_, KD_PURGE_RX), KD_OK);
  // A reply longer than the buffer is stored up to its size; the rest is
  // read and dropped, not written past the buffer.
  board_.ControlOk("fault 0x8041 1 extra 100");
  // Byte 20 is a guard just past the 20 bytes handed to the call. It must still read 0x77 after a
  // 100-byte surplus answer.
  std::uint8_t block[20 + 8] = {};
  block[20] = 0x77;
  std::uint32_t sent = 0;
  EXPECT_EQ(KD_RX_SendReceiveDataCommand(handle_, rxwire::kDacSetMode, 0, block, 20, &sent, &received, 1), KD_OK);
  EXPECT_EQ(sent, 20u);
  EXPECT_EQ(received, 20u);
  EXPECT_EQ(block[20], 0x77);
  ExpectChannelClean();
}

TEST_F(Commands, ShortHeaderAndSilenceTimeOut) {
  // Short time-outs keep the two faults below from stalling the test.
  ASSERT_EQ(KD_RX_SetTimeouts(handle_, 300, 300), KD_OK);
  // The board sends only part of the header and then stops. The partial header ends in KD_TIMEOUT,
  // just as a missing answer does.
  board_.ControlOk("fault 0x0001 1 short 8");
  std::uint32_t version = 0;
  EXPECT_EQ(KD_RX_GetFirmwareVersion(handle_, &version), KD_TIMEOUT);
  board_.ControlOk("fault 0x0001 1 silent");
  EXPECT_EQ(KD_RX_GetFirmwareVersion(handle_, &version), KD_TIMEOUT);
  ExpectChannelClean();
}

// Zero is kept as given. Both larger values are capped at 0xF0000000, and the same cap applies to
// the read and the write time-outs.
TEST_F(Commands, LanTimeoutsAreLimitedAndShared) {
  auto* entry = static_cast<DeviceEntry*>(handle_);
  EXPECT_EQ(KD_RX_SetTimeouts(handle_, 0, 100), KD_OK);
  EXPECT_EQ(entry->mainChannel->ReadTimeout(), 0u);
  EXPECT_EQ(entry->mainChannel->WriteTimeout(), 100u);
  EXPECT_EQ(KD_RX_SetTimeouts(handle_, 0xFFFFFFFF, 0xF0000001), KD_OK);
  EXPECT_EQ(entry->mainChannel->ReadTimeout(), 0xF0000000u);
  EXPECT_EQ(entry->mainChannel->WriteTimeout(), 0xF0000000u);
}

TEST_F(Commands, BoardClosingTheConnection) {
  // When the board drops the connection during a query, the library reports KD_TIMEOUT, not a
  // separate socket status.
  ASSERT_EQ(KD_RX_SetTimeouts(handle_, 2000, 2000), KD_OK);
  board_.ControlOk("fault 0x0001 1 close");
  std::uint32_t version = 0;
  EXPECT_EQ(KD_RX_GetFirmwareVersion(handle_, &version), KD_TIMEOUT);
}

// ---- open and close ------------------------------------------------------

using Opening = BoardSession;

TEST_F(Opening, ByAddressLogsEachStep) {
  KD_RX_LogEnable();
  KD_HANDLE handle = OpenBoard();
  ASSERT_TRUE(KD_RX_CheckHandle(handle));
  EXPECT_EQ(KD_RX_GetInterfaceType(handle), KD_IF_LAN);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
  // A closed handle is no longer recognised, so a second close is refused instead of acting twice.
  EXPECT_EQ(KD_RX_Close(handle), KD_INVALID_HANDLE);
  const std::string port = std::to_string(board_.port());
  // The log must match exactly, from the open through the close: every step once, in this order,
  // with the port taken from the running board.
  const std::u16string expected = platform::Utf8ToUtf16(
      "\r\nデバイスをオープンします\r\nオープン対象デバイスID：127.0.0.1:" + port +
      "\r\nLANデバイスをオープンします\r\n接続先：127.0.0.1:" + port +
      "\r\n***** LANデバイスとの接続を開始します *****\r\nIPアドレス 127.0.0.1，ポート番号 " + port +
      " に接続します\r\n***** デバイスに接続しました *****\r\n認証されました\r\nLANデバイスをオープンしました\r\n"
      "LANデバイスをクローズします\r\nデバイスから切断しました\r\n");
  EXPECT_EQ(Log(), expected);
}

TEST_F(Opening, NoInterfaceFlagFindsNothing) {
  KD_RX_LogEnable();
  // The handle starts out non-null to prove that a failed open resets it to nullptr.
  KD_HANDLE handle = reinterpret_cast<KD_HANDLE>(1);
  // With no interface flag set, no interface is tried. The log stops right after the line naming
  // the device ID.
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, address16().c_str(), 0), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(Log(), platform::Utf8ToUtf16("\r\nデバイスをオープンします\r\nオープン対象デバイスID：" + address() + "\r\n"));
  EXPECT_EQ(KD_RX_OpenByAddrW(nullptr, address16().c_str(), KD_IF_LAN), KD_INVALID_ARGS);
}

TEST_F(Opening, UsbFirstThenLan) {
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  EXPECT_EQ(KD_RX_OpenByAddrA(&handle, address().c_str(), KD_IF_USB | KD_IF_LAN), KD_OK);
  // With both flags set, USB is tried first. Its failure is logged with its error code, and the
  // open then goes on over LAN.
  EXPECT_TRUE(LogHas(u"USBデバイスをオープンします\r\n[Error] USBデバイスをオープンできません (Error Code = 0x00000002)\r\n"
                     u"\r\nLANデバイスをオープンします\r\n"));
  KD_RX_Close(handle);
}

TEST_F(Opening, ByProductInfoRefusals) {
  KD_HANDLE handle = nullptr;
  EXPECT_EQ(KD_RX_OpenByPIW(&handle, u"not-a-uuid", 0, KD_IF_LAN), KD_INVALID_ARGS);
  // The user-boot flag is refused over LAN with KD_NOT_SUPPORTED.
  EXPECT_EQ(KD_RX_OpenByPIW(&handle, nullptr, 0, KD_IF_LAN | KD_USER_BOOT), KD_NOT_SUPPORTED);
  EXPECT_EQ(KD_RX_OpenByPIW(nullptr, nullptr, 0, KD_IF_LAN), KD_INVALID_ARGS);
  // The device list is empty until a search fills it. (A search broadcasts
  // on the host's networks: the tests search only inside namespaces.)
  EXPECT_EQ(KD_RX_OpenByPIW(&handle, nullptr, 0, KD_IF_LAN), KD_DEVICE_NOT_FOUND);
  // The running board saw no traffic at all, because the list held no device to try.
  EXPECT_TRUE(board_.Received().empty());
}

TEST_F(Opening, ListWalkUsesAShortConnectTimeoutAndRestoresIt) {
  Library& lib = TheLibrary();
  // Saved here so the test can check that the walk restores it on success and on failure alike.
  const std::uint32_t configured = lib.connectTimeout;
  std::uint16_t closedPort;
  {
    testing::LoopbackPeer gone;
    closedPort = gone.port();
  }
  // The walk connects to the list's addresses at the current port.
  KD_RX_SetPortNumber(board_.port());
  // Entry 0 points at an address nobody listens on, so the walk must move past it to entry 1. The
  // log numbers the entries from 1.
  std::snprintf(lib.lanDevices[0].address, sizeof lib.lanDevices[0].address, "127.0.0.2");  // nobody there
  lib.lanDevices[0].valid = true;
  std::snprintf(lib.lanDevices[1].address, sizeof lib.lanDevices[1].address, "127.0.0.1");
  lib.lanDevices[1].valid = true;
  (void)closedPort;
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  // An empty address makes the open walk the LAN device list, as the logged search line shows.
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, u"", KD_IF_LAN), KD_OK);
  // The short connect time-out used during the walk is gone once the open returns.
  EXPECT_EQ(lib.connectTimeout, configured);
  EXPECT_TRUE(LogHas(u"LANデバイスアクセスリストから接続先を検索します\r\n*** LANデバイス[1] ***\r\n  接続先：127.0.0.2\r\n"));
  EXPECT_TRUE(LogHas(u"*** LANデバイス[2] ***\r\n  接続先：127.0.0.1\r\n"));
  KD_RX_Close(handle);

  lib.lanDevices[1].valid = false;
  // A null address walks the list too. With only the unanswered entry left valid, the result is
  // KD_DEVICE_NOT_FOUND, and the configured time-out is restored again.
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, KD_IF_LAN), KD_DEVICE_NOT_FOUND);
  EXPECT_EQ(lib.connectTimeout, configured);
}

class UserBootBoard : public BoardSession {
 protected:
  UserBootBoard() : BoardSession({"--mode", "user-boot"}) {}
};

TEST_F(UserBootBoard, ByAddressIsRefusedAfterAuthentication) {
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  // Authentication succeeds. The open then finds the board in user-boot mode, refuses with
  // KD_OTHER_ERROR, and closes the connection, as the log shows.
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, address16().c_str(), KD_IF_LAN), KD_OTHER_ERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(LogHas(u"認証されました\r\nデバイスはユーザブートモードです\r\nLANデバイスをクローズします\r\n"));
}

class PasswordBoard : public BoardSession {
 protected:
  PasswordBoard() : BoardSession({"--password", "0123456789abcdef0123456789ABCDEF"}) {}
};

TEST_F(PasswordBoard, OnlyTheRightKeyOpens) {
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  // The library's current key does not match the board's password, so the board rejects the
  // authentication.
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, address16().c_str(), KD_IF_LAN), KD_AUTH_REJECTED);
  EXPECT_TRUE(LogHas(u"[Error] 認証が拒否されました\r\n"));
  EXPECT_FALSE(LogHas(u"0123456789abcdef"));  // never a password in the log

  EXPECT_EQ(KD_RX_SetPasswordA("0123456789abcdef0123456789ABCDEF"), KD_OK);  // 32 bytes
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, address16().c_str(), KD_IF_LAN), KD_OK);
  KD_RX_Close(handle);

  // 33 bytes are refused and the key stays.
  EXPECT_EQ(KD_RX_SetPasswordW(u"0123456789abcdef0123456789ABCDEFX"), KD_INVALID_ARGS);
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, address16().c_str(), KD_IF_LAN), KD_OK);
  KD_RX_Close(handle);

  // The empty password brings the default key back.
  EXPECT_EQ(KD_RX_SetPasswordW(u""), KD_OK);
  // Back on the default key, this board rejects the authentication again.
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, address16().c_str(), KD_IF_LAN), KD_AUTH_REJECTED);
}

// ---- a board that connects to the PC -------------------------------------

class BoardConnectsToPc : public ::testing::Test {
 protected:
  // Starts a board that connects to our listener and takes its hello.
  std::unique_ptr<rxsim_testing::RxsimProcess> StartBoard(std::vector<std::string> extra) {
    // The board connects to the test's listener once instead of listening itself.
    std::vector<std::string> arguments = {"--connect", pc_.address(), "--connect-once"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto board = std::make_unique<rxsim_testing::RxsimProcess>(arguments);
    EXPECT_TRUE(pc_.Accept(5000));
    // The first 8 bytes the board sends are taken here, so the library starts on the data that
    // follows them.
    EXPECT_EQ(pc_.Receive(8).size(), 8u);  // the hello
    return board;
  }
  testing::LoadedLibrary library_{"[LAN]\nDisconnectTimeout=1000\n"};
  testing::LoopbackPeer pc_;
};

TEST_F(BoardConnectsToPc, RightKeyRegistersTheBoard) {
  auto board = StartBoard({});
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  // The library is given a duplicate descriptor, so its own copy can be closed without touching
  // the one pc_ holds.
  const int socket = dup(pc_.connection());
  ASSERT_EQ(KD_RX_AuthClient(&handle, socket), KD_OK);
  EXPECT_TRUE(LogHas(u"認証されました\r\n"));
  std::uint16_t mode = 0;
  // Once authenticated, the client-side handle takes ordinary commands like a handle opened by
  // address.
  EXPECT_EQ(KD_RX_GetOperationMode(handle, &mode), KD_OK);
  EXPECT_EQ(mode, KD_MODE_NORMAL);
  pc_.CloseConnection();
  KD_RX_Close(handle);
}

TEST_F(BoardConnectsToPc, WrongKeyIsRefusedAndClosed) {
  auto board = StartBoard({"--bad-digest"});
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  const int socket = dup(pc_.connection());
  EXPECT_EQ(KD_RX_AuthClient(&handle, socket), KD_AUTH_REJECTED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(LogHas(u"[Error] 認証が拒否されました\r\n"));
  // F_GETFD failing shows that the library closed the descriptor it was given when the key was
  // rejected.
  EXPECT_EQ(fcntl(socket, F_GETFD), -1);
  // A null handle pointer draws KD_INVALID_HANDLE here, where the open calls answer
  // KD_INVALID_ARGS.
  EXPECT_EQ(KD_RX_AuthClient(nullptr, pc_.connection()), KD_INVALID_HANDLE);
}

}  // namespace
}  // namespace kdrx
