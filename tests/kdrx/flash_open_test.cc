// Opening a board that waits in its boot firmware without an address: the
// PC answers its BOOTP request with the caller's address or one leased from
// the network's DHCP server, connects and starts programming.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "core/library.h"
#include "lan_lab.h"
#include "protocol/command_codes.h"

namespace kdrx {
namespace {

using testing::LanLab;
using Clock = std::chrono::steady_clock;

// Interface flags for every open here: the LAN interface plus user boot. KD_RX_GetInterfaceType
// must hand back exactly this combined value.
constexpr std::uint32_t kUserBootLan = KD_IF_LAN | KD_USER_BOOT;
// Board arguments for a board that starts without an address and runs its BOOTP client on eth0.
const std::vector<std::string> kBootFirmware = {"--bootp", "eth0"};

// What the board's BOOTP client reports: "state=bound address=A mask=M server=S ...".
std::string BootpState(rxsim_testing::RxsimProcess& board) { return board.ControlOk("bootp"); }

// Walks every request the board recorded and stops at the first whose command field equals the
// given code. The tests use it to show that an open went on to start flash programming.
bool ReceivedCommand(rxsim_testing::RxsimProcess& board, std::uint32_t command) {
  for (const auto& request : board.ReceivedRequests()) {
    if (request.Number("command") == command) return true;
  }
  return false;
}

// True as soon as any line the board received is of kind "connect". A board left without an
// address must show none.
bool SawConnection(rxsim_testing::RxsimProcess& board) {
  for (const auto& line : board.Received()) {
    if (line.kind == "connect") return true;
  }
  return false;
}

// Measures elapsed time on the steady clock, so a change of wall-clock time cannot shorten or
// stretch the window check. Partial milliseconds are cut off.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The library times its window on a tick of whole milliseconds, so a window
// of 3000 ticks may end up to 1 ms before 3000 real milliseconds have passed.
constexpr long long kWindowMs = 3000 - 1;

// Adds no members of its own; the lab, PC, boards and log checks all come from LanLab.
class UserBootOpen : public LanLab {};

// Each address text is either refused before any board exists, or the open must end with a board
// bound to exactly that address and mask.
TEST_F(UserBootOpen, AddressTexts) {
  const int network = lab().AddNetwork({"10.73.0.1/24"});
  EnterPc();
  struct Case {
    const char16_t* text;
    KD_STATUS status;
    const char* boardState;  // what the board took, or the log line of a refusal
  };
  const std::vector<Case> cases = {
      {u"10.73.0.50", KD_OK, "state=bound address=10.73.0.50 mask=255.255.255.0"},
      {u"10.73.0.51/24", KD_OK, "state=bound address=10.73.0.51 mask=255.255.255.0"},
      {u"10.73.0.52/16", KD_OK, "state=bound address=10.73.0.52 mask=255.255.0.0"},
      {u"10.73.0.53/255.255.255.128", KD_OK, "state=bound address=10.73.0.53 mask=255.255.255.128"},
      {u"10.73.0.54/0", KD_OK, "state=bound address=10.73.0.54 mask=255.255.255.0"},
      {u"10.73.0.55/32", KD_INVALID_ARGS, "[Error] サブネットマスクが不正です\r\n"},
      {u"10.73.0.56/255.255.255.255", KD_INVALID_ARGS, "[Error] サブネットマスクが不正です\r\n"},
      {u"10.73.0.57/255.255.255.0000", KD_INVALID_ARGS, "[Error] サブネットマスクが不正です\r\n"},
      {u"10.73.0.58.12345", KD_INVALID_ARGS, "[Error] IPアドレスが不正です\r\n"},  // 16 characters
      {u"board.local", KD_INVALID_ARGS, "[Error] IPアドレスが不正です\r\n"},
  };
  // The log is cleared and re-enabled for each case, so LogHas only sees the lines of the current
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    log::Clear();
    KD_RX_LogEnable();
    // No board is added for a refusal. The handle starts as 1, so expecting nullptr afterwards
    // shows that a failed open writes null into it.
    if (c.status != KD_OK) {
      KD_HANDLE handle = reinterpret_cast<KD_HANDLE>(1);
      EXPECT_EQ(KD_RX_OpenByAddrW(&handle, c.text, kUserBootLan), c.status);
      EXPECT_EQ(handle, nullptr);
      EXPECT_TRUE(LogHas(c.boardState)) << LogText();
      continue;
    }
    // A fresh board for each accepted case, since each text binds its own address.
    auto& board = AddBoard(network, "", kBootFirmware);
    KD_HANDLE handle = nullptr;
    ASSERT_EQ(KD_RX_OpenByAddrW(&handle, c.text, kUserBootLan), KD_OK) << LogText();
    // rfind at position 0 is a prefix check. The state must begin with the expected fields, while
    // later fields such as server may vary.
    EXPECT_EQ(BootpState(board).rfind(c.boardState, 0), 0u) << BootpState(board);
    EXPECT_EQ(KD_RX_GetInterfaceType(handle), kUserBootLan);
    EXPECT_TRUE(ReceivedCommand(board, rxwire::kFlashStart));
    EXPECT_EQ(TheLibrary().devices.Find(handle)->dhcpLease, nullptr);  // the caller's address is not leased
    EXPECT_EQ(KD_RX_Close(handle), KD_OK);
    EXPECT_TRUE(LogHas("***** デバイスのアドレス割り当てが正常に終了しました *****\r\n\r\n"));
    EXPECT_TRUE(LogHas("ユーザブートモードのLANデバイスをオープンしました\r\n"));
    EXPECT_TRUE(LogHas("デバイスを初期化しました\r\n"));
  }
}

// The board accepts only replies naming server Other_Bootp, and no DHCP server exists on this
// network. No reply is ever taken, so the window runs out.
TEST_F(UserBootOpen, AnotherServerNameIsIgnoredAndWithoutAnAddressTheWindowEndsWithNotFound) {
  const int network = lab().AddNetwork({"10.74.0.1/24"});
  auto& board = AddBoard(network, "", {"--bootp", "eth0", "--bootp-server-name", "Other_Bootp"});
  EnterPc();
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  const auto start = Clock::now();
  // A null address text means no caller address, so the library has to get one elsewhere. Here
  // nothing can succeed.
  EXPECT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, kUserBootLan), KD_DEVICE_NOT_FOUND);
  // The open may not return before its window has passed, allowing the 1 ms tick rounding.
  EXPECT_GE(MillisecondsSince(start), kWindowMs);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(LogHas("サーバ名が一致しないのでパケットを破棄します\r\n"));
  EXPECT_TRUE(LogHas("[Error] 受信待機中にタイムアウトが発生しました\r\n[Error] LANデバイスをオープンできません\r\n"));
  // The board is still waiting for an address and never saw a connection.
  EXPECT_EQ(BootpState(board).rfind("state=waiting", 0), 0u);
  EXPECT_FALSE(SawConnection(board));
}

// The reply's source must be the PC's address on the board's network, shown by the server field of
// the board's BOOTP state.
TEST_F(UserBootOpen, TheReplyLeavesFromTheAddressOnTheBoardsNetwork) {
  // The interface's first address is on a network the target excludes; the
  // board also sends an empty datagram before each request.
  const int network = lab().AddNetwork({"10.73.0.1/24", "10.80.0.1/24"});
  // The empty datagram sent before every request must not stop the open from going through.
  auto& board = AddBoard(network, "", {"--bootp", "eth0", "--empty-datagram-first"});
  EnterPc();
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, u"10.80.0.50", kUserBootLan), KD_OK) << LogText();
  EXPECT_EQ(BootpState(board).rfind("state=bound address=10.80.0.50 mask=255.255.255.0 server=10.80.0.1 ", 0), 0u)
      << BootpState(board);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
}

TEST_F(UserBootOpen, WithDhcpTheReplyLeavesFromTheAddressOnTheLeasesNetwork) {
  // The request is taken for the interface's first address; the DHCP server
  // leases from the second network.
  const int network = lab().AddNetwork({"10.81.0.1/24", "10.82.0.1/24"});
  netlab::DhcpServer dhcp(lab().AddHost(network, "10.82.0.2/24"), "10.82.0.100", "10.82.0.150", "255.255.255.0");
  auto& board = AddBoard(network, "", kBootFirmware);
  EnterPc();
  KD_RX_LogEnable();
  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, kUserBootLan), KD_OK) << LogText();
  EXPECT_TRUE(LogHas("IPアドレス : 10.81.0.1、ポート番号 : 68 をバインドしました\r\n"));
  const std::string state = BootpState(board);
  EXPECT_TRUE(std::regex_search(state, std::regex("address=10\\.82\\.0\\.1[0-5][0-9] mask=255\\.255\\.255\\.0 "
                                                  "server=10\\.82\\.0\\.1 ")))
      << state;
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
}

// The board is already addressed in user-boot mode and sends no BOOTP request. The open still
// waits out the whole window before connecting.
TEST_F(UserBootOpen, WithAnAddressTheBoardIsConnectedAfterTheWindow) {
  const int network = lab().AddNetwork({"10.75.0.1/24"});
  // A board that already has the address and asks for nothing.
  auto& board = AddBoard(network, "10.75.0.9/24",
                         {"--address", "0.0.0.0", "--mode", "user-boot", "--allow-unauthenticated"});
  EnterPc();
  KD_HANDLE handle = nullptr;
  const auto start = Clock::now();
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, u"10.75.0.9", kUserBootLan), KD_OK);
  EXPECT_GE(MillisecondsSince(start), kWindowMs);
  EXPECT_TRUE(ReceivedCommand(board, rxwire::kFlashStart));
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
}

// A board reporting normal mode, flash mode or an unknown mode value makes the user-boot open fail
// with KD_OTHER_ERROR. The library must also close the connection it made.
TEST_F(UserBootOpen, BoardsInAnotherModeAreClosedAgain) {
  const int network = lab().AddNetwork({"10.76.0.1/24"});
  EnterPc();
  struct Case {
    const char* mode;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {"normal", "デバイスはノーマルモードです\r\n"},
      {"flash", "デバイスはフラッシュモードです\r\n"},
      {"0x1234", "デバイスの動作モードが不明です\r\n"},
  };
  int next = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto& board = AddBoard(network, "", {"--bootp", "eth0", "--mode", c.mode});
    log::Clear();
    KD_RX_LogEnable();
    KD_HANDLE handle = nullptr;
    const std::string address = "10.76.0." + std::to_string(next++);
    EXPECT_EQ(KD_RX_OpenByAddrA(&handle, address.c_str(), kUserBootLan), KD_OTHER_ERROR);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(LogHas(c.logLine));
    bool closed = false;
    // Set once any received line is a close and kept true afterwards.
    for (const auto& line : board.Received()) closed = closed || line.kind == "close";
    EXPECT_TRUE(closed);
  }
}

TEST_F(UserBootOpen, DhcpLeaseOnTheSecondInterfaceGivenBackAtClose) {
  // The first network only supplies the interface's first address; the board and DHCP server live
  // on the second.
  lab().AddNetwork({"10.77.1.1/24"});
  const int second = lab().AddNetwork({"10.77.2.1/24"});
  netlab::DhcpServer dhcp(lab().AddHost(second, "10.77.2.2/24"), "10.77.2.100", "10.77.2.150", "255.255.255.0");
  // A fixed MAC, so the logged MAC line is known in advance, written with dashes as
  // 02-00-00-77-02-01.
  auto& board = AddBoard(second, "", {"--bootp", "eth0", "--mac", "02:00:00:77:02:01"});
  EnterPc();
  KD_RX_LogEnable();

  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, kUserBootLan), KD_OK) << LogText();
  // The request came in on the second network: the DHCP client worked there.
  EXPECT_TRUE(LogHas("IPアドレス : 10.77.2.1、ポート番号 : 68 をバインドしました\r\n"));
  EXPECT_TRUE(LogHas(" > MACアドレス        : 02-00-00-77-02-01\r\n"));
  EXPECT_TRUE(LogHas(" > サーバIP           : 10.77.2.2\r\n"));
  std::smatch bound;
  const std::string state = BootpState(board);
  // Group 1 captures the leased address. It is then matched against the library log, the server's
  // DHCPACK, its lease list and the later DHCPRELEASE.
  ASSERT_TRUE(std::regex_search(state, bound, std::regex("address=(10\\.77\\.2\\.1[0-5][0-9]) mask=255\\.255\\.255\\.0")))
      << state;
  const std::string address = bound[1];
  EXPECT_TRUE(LogHas(" > 取得したIPアドレス : " + address + "\r\n"));
  EXPECT_EQ(KD_RX_GetInterfaceType(handle), kUserBootLan);
  EXPECT_TRUE(ReceivedCommand(board, rxwire::kFlashStart));
  EXPECT_TRUE(dhcp.WaitForLog("DHCPACK(eth0) " + address));
  // The lease is still held by the server while the handle is open.
  EXPECT_NE(dhcp.Leases().find(address), std::string::npos);

  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
  // Closing the handle gives back the same lease the server acknowledged at open.
  EXPECT_TRUE(dhcp.WaitForLog("DHCPRELEASE(eth0) " + address)) << dhcp.Log();
  EXPECT_TRUE(LogHas("***** DHCPとの通信は正常に終了しました *****\r\n"));
}

}  // namespace
}  // namespace kdrx
