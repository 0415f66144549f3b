// Finding boards on virtual networks: the discovery broadcast, the replies
// that fill the LAN device access list, the listing text and the LAN opens
// that walk the list.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/library.h"
#include "lan_lab.h"
#include "netsvc/discovery.h"

namespace kdrx {
namespace {

using testing::LanLab;

// The LAN interface bit plus KD_UPDATE_LIST, so each call searches the networks again before
// answering; the Listing cases pass KD_IF_LAN alone and still expect the two boards found by
// SetUp.
constexpr std::uint32_t kSearchLan = KD_IF_LAN | KD_UPDATE_LIST;
// Common board arguments: answer on every local address and take discovery requests on port 49152.
const std::vector<std::string> kAnswering = {"--address", "0.0.0.0", "--discovery-port", "49152"};

// Appends a board's own flags after the common ones; Answering({"--discovery-reply", "short"})
// yields the four common arguments followed by those two.
std::vector<std::string> Answering(std::vector<std::string> more) {
  std::vector<std::string> arguments = kAnswering;
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Reads N from the control reply "requests=N" by parsing what follows the first '='; "requests=3"
// gives 3. Without a '=' the whole reply is parsed, and std::stoul throws on text that does not
// start with a number.
unsigned DiscoveryRequests(rxsim_testing::RxsimProcess& board) {
  const std::string reply = board.ControlOk("discovery");  // "requests=N"
  return static_cast<unsigned>(std::stoul(reply.substr(reply.find('=') + 1)));
}

// Keeps only entries marked valid; the set drops order and duplicates, so tests compare which
// addresses were listed, not in what order.
std::set<std::string> ListedAddresses() {
  std::set<std::string> addresses;
  for (const LanDeviceListEntry& entry : TheLibrary().lanDevices) {
    if (entry.valid) addresses.insert(entry.address);
  }
  return addresses;
}

class Discovery : public LanLab {};

TEST_F(Discovery, OneRequestPerNetworkAndOnlyWellFormedRepliesListed) {
  // Two PC addresses on one network: one request goes out.
  const int network = lab().AddNetwork({"10.71.0.1/24", "10.71.0.2/24"});
  auto& full = AddBoard(network, "10.71.0.10/24",
                        Answering({"--device-number", "7", "--product-type", "11223344-5566-7788-99aa-bbccddeeff00"}));
  auto& brief = AddBoard(network, "10.71.0.11/24", Answering({"--discovery-reply", "short"}));
  auto& wrongLength = AddBoard(network, "10.71.0.12/24", Answering({"--discovery-reply", "bad-length"}));
  auto& wrongKind = AddBoard(network, "10.71.0.13/24", Answering({"--discovery-reply", "bad-kind"}));
  EnterPc();
  KD_RX_LogEnable();

  std::uint32_t count = 0;
  // Null buffer and null length: only the count is asked for.
  ASSERT_EQ(KD_RX_ListDevicesW(&count, nullptr, nullptr, kSearchLan), KD_OK);
  EXPECT_EQ(count, 2u);
  // Only the full and the short replies are listed; the bad-length and bad-kind boards are
  // dropped, each logging one discard line below.
  EXPECT_EQ(ListedAddresses(), (std::set<std::string>{"10.71.0.10", "10.71.0.11"}));
  // Each board saw exactly one request although the PC has two addresses on the network.
  for (auto* board : {&full, &brief, &wrongLength, &wrongKind}) EXPECT_EQ(DiscoveryRequests(*board), 1u);
  EXPECT_EQ(LogCount("ネットワーク : 10.71.0.0\r\n"), 1u);
  EXPECT_TRUE(LogHas("ネットワークアドレス 10.71.0.255 でブロードキャストを送信しました\r\n"));
  EXPECT_EQ(LogCount("データサイズが不適切なためパケットを破棄します\r\n"), 1u);
  EXPECT_EQ(LogCount("IDが一致しないためパケットを破棄します\r\n"), 1u);
  EXPECT_EQ(LogCount("製品情報を記録しました\r\n"), 1u);
  EXPECT_TRUE(LogHas("2 台のLANデバイスが見つかりました\r\n探索を終了します\r\n\r\n"));

  for (const LanDeviceListEntry& entry : TheLibrary().lanDevices) {
    if (std::string(entry.address) == "10.71.0.10") {
      EXPECT_EQ(entry.deviceNumber, 7u);
      EXPECT_EQ(entry.productType[0], 0x44);  // the first group least-significant byte first
      EXPECT_EQ(entry.productType[15], 0x00);
    } else if (std::string(entry.address) == "10.71.0.11") {
      EXPECT_EQ(entry.deviceNumber, 0u);  // an 8-byte reply carries no product information
    }
  }

  // The opens walk the refreshed list: by product information the board
  // with the number, by address the first board that authenticates.
  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByPIW(&handle, u"11223344-5566-7788-99aa-bbccddeeff00", 7, kSearchLan), KD_OK);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, nullptr, kSearchLan), KD_OK);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
  // Three requests reached this board: the listing, then one search by each open, since both pass
  // KD_UPDATE_LIST.
  EXPECT_EQ(DiscoveryRequests(full), 3u);
}

TEST_F(Discovery, AnEmptyDatagramIsDroppedAndTheReplyBehindItRead) {
  // Behind the empty datagram the socket reports no waiting bytes although
  // a reply is queued.
  const int network = lab().AddNetwork({"10.70.0.1/24"});
  AddBoard(network, "10.70.0.10/24", Answering({"--empty-datagram-first"}));
  EnterPc();
  KD_RX_LogEnable();
  std::uint32_t count = 0;
  ASSERT_EQ(KD_RX_ListDevicesW(&count, nullptr, nullptr, kSearchLan), KD_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ListedAddresses(), (std::set<std::string>{"10.70.0.10"}));
  EXPECT_EQ(LogCount("データサイズが不適切なためパケットを破棄します\r\n"), 1u) << LogText();
  EXPECT_TRUE(LogHas("アドレス 10.70.0.10 から応答を受信しました\r\n製品情報を記録しました\r\n"));
}

class DiscoveryLimitedToAnotherNetwork : public LanLab {
 protected:
  DiscoveryLimitedToAnotherNetwork() : LanLab("[LAN]\nLocalNet=10.99.0.0\n") {}
};

TEST_F(DiscoveryLimitedToAnotherNetwork, SendsNothing) {
  const int network = lab().AddNetwork({"10.72.0.1/24"});
  auto& board = AddBoard(network, "10.72.0.10/24", kAnswering);
  EnterPc();
  KD_RX_LogEnable();
  // Starts at 99 so the check below proves the call writes 0 rather than leaving the value.
  std::uint32_t count = 99;
  EXPECT_EQ(KD_RX_ListDevicesW(&count, nullptr, nullptr, kSearchLan), KD_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DiscoveryRequests(board), 0u);
  EXPECT_TRUE(LogHas("ネットワーク : 10.72.0.0\r\nネットワーク 10.72.0.0 は指定外のネットワークです\r\n"));
  EXPECT_TRUE(LogHas("LANデバイスは見つかりませんでした\r\n"));
}

class Listing : public LanLab {
 protected:
  void SetUp() override {
    LanLab::SetUp();
    if (IsSkipped()) return;
    const int network = lab().AddNetwork({"192.168.0.1/24"});
    AddBoard(network, "192.168.0.10/24", kAnswering);
    AddBoard(network, "192.168.0.11/24", kAnswering);
    EnterPc();
    std::uint32_t count = 0;
    ASSERT_EQ(KD_RX_ListDevicesW(&count, nullptr, nullptr, kSearchLan), KD_OK);
    ASSERT_EQ(count, 2u);
    const LanDeviceList& list = TheLibrary().lanDevices;
    // Two 12-character addresses and a space make 25 characters, 26 with the terminating NUL,
    // which the exact-fit case below relies on.
    full_ = std::string(list[0].address) + " " + list[1].address;  // in the order the replies came
  }
  std::string full_;
};

TEST_F(Listing, BufferAndLengthRules) {
  struct Case {
    const char* name;
    std::uint32_t capacity;
    std::string text;  // what the buffer holds up to its NUL
    std::uint32_t length;
  };
  // Capacity 20 keeps 19 characters plus the NUL; capacity 25 is one short of 26 and keeps 24.
  // Whenever the text is cut, the length reported is 32; when it fits, it is 26.
  const std::vector<Case> cases = {
      {"cut at 20 characters", 20, full_.substr(0, 19), 32},
      {"an exact fit", 26, full_, 26},
      {"room to spare", 100, full_, 26},
      {"one character short", 25, full_.substr(0, 24), 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with '#' so the check after the call shows the NUL sits right after the copied text.
    std::u16string wide(c.capacity, u'#');
    std::uint32_t length = c.capacity, count = 0;
    ASSERT_EQ(KD_RX_ListDevicesW(&count, wide.data(), &length, KD_IF_LAN), KD_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(platform::Utf16ToUtf8(wide.c_str()), c.text);
    EXPECT_EQ(wide[c.text.size()], u'\0');

    std::string narrow(c.capacity, '#');
    length = c.capacity;
    // Same cases through the narrow variant, which also accepts a null count pointer.
    ASSERT_EQ(KD_RX_ListDevicesA(nullptr, narrow.data(), &length, KD_IF_LAN), KD_OK);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(std::string(narrow.c_str()), c.text);
  }
  // Asking for the size: no buffer, or a capacity of 0.
  std::uint32_t length = 0, count = 0;
  // A capacity of 0 with a real buffer only reports the size; the '#' shows nothing was written.
  char16_t untouched = u'#';
  EXPECT_EQ(KD_RX_ListDevicesW(&count, &untouched, &length, KD_IF_LAN), KD_OK);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(untouched, u'#');
  length = 7;
  // With no count and no buffer, the length is still reported as 32.
  EXPECT_EQ(KD_RX_ListDevicesW(nullptr, nullptr, &length, KD_IF_LAN), KD_OK);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(KD_RX_ListDevicesW(&count, &untouched, nullptr, KD_IF_LAN), KD_OK);
  EXPECT_EQ(count, 2u);
  // No interface bit; USB has no boards until its backend lists them.
  EXPECT_EQ(KD_RX_ListDevicesW(&count, nullptr, &length, KD_UPDATE_LIST), KD_INVALID_ARGS);
  // Adding USB to LAN yields no boards and an empty listing here.
  EXPECT_EQ(KD_RX_ListDevicesW(&count, nullptr, &length, KD_IF_USB | KD_IF_LAN), KD_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace kdrx
