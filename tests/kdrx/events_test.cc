// Event monitoring, the sub channel and the application's receive thread
// against a simulated board, on the LAN and on USB: the parameter checks,
// the start, update and stop sequences on the wire, delivery to message
// queues and LabVIEW, long bursts, and ending threads while data waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lan/socket_transport.h"
#include "library_fixture.h"
#include "core/library.h"
#include "core/user_log.h"
#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/packet_header.h"
#include "rxsim_process.h"
#include "usb/kdu.h"
#include "usb_boards.h"

namespace kdrx {
namespace {

using rxsim_testing::ReceivedLine;
using Bytes = std::vector<std::uint8_t>;

// Only a bound for a failing test: a delivery that works takes microseconds.
constexpr std::uint32_t kDeliveryWaitMs = 10000;
constexpr auto kBoardLineWait = std::chrono::seconds(5);

bool LogHas(const std::u16string& text) { return log::Text().find(text) != std::u16string::npos; }

std::string Hex(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

// An event record as a board sends it, with header fields to spoil.
Bytes Record(std::uint16_t version, std::uint16_t command, std::uint16_t size, std::uint32_t message,
             std::uint32_t wParam, std::uint32_t lParam) {
  Bytes record(28);
  PacketHeader header;
  header.version = version;
  header.command = command;
  header.size = size;
  EncodeHeader(header, record.data());
  platform::StoreBe32(&record[16], message);
  platform::StoreBe32(&record[20], wParam);
  platform::StoreBe32(&record[24], lParam);
  return record;
}

KD_EVENT_PARAM Parameters(std::uint32_t message, std::uint32_t window, std::uint32_t thread,
                          std::uint32_t mask = 0x10) {
  KD_EVENT_PARAM param{};
  param.targetWindow = window;
  param.targetThread = thread;
  param.eventMessage = message;
  param.enableMask = mask;
  for (int i = 0; i < 4; ++i) {
    param.ad[i] = 1000;
    param.adCmp[i] = 100;
  }
  return param;
}

enum class Transport { kLan, kUsb };

std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kLan ? "Lan" : "Usb";
}

constexpr char kUsbSerial[] = "RXEVT001";

// A simulated board on the LAN or on USB, the library loaded for the test,
// a handle open to the board and a message queue.
class SubChannelSession : public ::testing::TestWithParam<Transport> {
 protected:
  SubChannelSession() {
    if (OnUsb()) {
      usbBoards_.emplace(std::vector<std::string>{"--usb", std::string("serial=") + kUsbSerial});
    } else {
      lanBoard_.emplace();
    }
    library_.emplace("[LAN]\nDisconnectTimeout=1000\n");
  }

  void SetUp() override {
    handle_ = OpenBoard();
    ASSERT_NE(handle_, nullptr);
    ASSERT_EQ(KD_MQ_Create(&queue_), KD_OK);
    log::Enable();
  }
  void TearDown() override {
    if (handle_) KD_RX_Close(handle_);
    KD_MQ_Destroy(queue_);
  }

  bool OnUsb() const { return GetParam() == Transport::kUsb; }
  rxsim_testing::RxsimProcess& board() { return usbBoards_ ? usbBoards_->process() : *lanBoard_; }
  DeviceEntry& entry() { return *static_cast<DeviceEntry*>(handle_); }

  // Opens the board and forgets what it has received so far.
  KD_HANDLE OpenBoard() {
    KD_HANDLE handle = nullptr;
    if (OnUsb()) {
      const std::u16string serial(kUsbSerial, kUsbSerial + sizeof kUsbSerial - 1);
      EXPECT_EQ(KD_RX_OpenByAddrW(&handle, serial.c_str(), KD_IF_USB), KD_OK);
    } else {
      const std::string address = "127.0.0.1:" + std::to_string(board().port());
      EXPECT_EQ(KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN), KD_OK);
    }
    board().Received();
    return handle;
  }

  // The sub channel as far as the board shows it: on the LAN its
  // connections, on USB the pipes of the channel the library opened.
  void ExpectSubChannelOpen(std::size_t lanConnections = 1) {
    ASSERT_NE(entry().subChannel, nullptr);
    openedSubChannel_ = entry().subChannel->NativeId();
    if (!OnUsb()) {
      EXPECT_TRUE(SawLine("sub-connect", lanConnections));
      return;
    }
    char16_t path[256];
    std::uint32_t length = 0, pipeA = 0, pipeB = 0;
    ASSERT_EQ(KDU_GetDevicePathW(openedSubChannel_, path, 256, &length, &pipeA, &pipeB, nullptr), KD_OK);
    EXPECT_EQ(pipeA, 1u);
    EXPECT_EQ(pipeB, 3u);
  }
  void ExpectSubChannelClosed(std::size_t lanCloses = 1) {
    EXPECT_EQ(entry().subChannel, nullptr);
    if (!OnUsb()) {
      EXPECT_TRUE(SawLine("sub-close", lanCloses));
      return;
    }
    char16_t path[256];
    std::uint32_t length = 0;
    ASSERT_EQ(KDU_GetDevicePathW(openedSubChannel_, path, 256, &length, nullptr, nullptr, nullptr), KD_OK);
    EXPECT_EQ(path[0], u'\0') << "the sub channel's slot is free again";
  }

  // Waits until the sub channel holds at least `bytes` received bytes.
  bool WaitForWaitingBytes(std::uint32_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::uint32_t count = 0;
      entry().subChannel->QueueStatus(&count);
      if (count >= bytes) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits until the sub channel's reader has taken what it can: every byte
  // on the LAN; on USB, where a read takes an exact count, all but the start
  // of a record whose rest has not come.
  bool WaitUntilChannelTaken() {
    const std::uint32_t mayStay = OnUsb() ? 27 : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::uint32_t count = 0;
      entry().subChannel->QueueStatus(&count);
      if (count <= mayStay) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Everything the board reported since the last call, kept for SawLine.
  std::vector<ReceivedLine> BoardLines() {
    std::vector<ReceivedLine> lines = board().Received();
    seen_.insert(seen_.end(), lines.begin(), lines.end());
    return lines;
  }
  std::vector<ReceivedLine> BoardRequests() {
    std::vector<ReceivedLine> requests;
    for (ReceivedLine& line : BoardLines())
      if (line.kind == "request") requests.push_back(std::move(line));
    return requests;
  }
  // Whether the board has reported `count` lines of a kind, waiting a
  // little: the board logs a closed connection after it has closed it.
  bool SawLine(const std::string& kind, std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + kBoardLineWait;
    for (;;) {
      BoardLines();
      const auto n = std::count_if(seen_.begin(), seen_.end(), [&](const ReceivedLine& l) { return l.kind == kind; });
      if (static_cast<std::size_t>(n) >= count || std::chrono::steady_clock::now() > deadline) {
        return static_cast<std::size_t>(n) == count;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  KD_MESSAGE Next(std::uint32_t queue) {
    KD_MESSAGE message{};
    EXPECT_EQ(KD_MQ_Take(queue, &message, kDeliveryWaitMs), KD_OK);
    return message;
  }

  KD_STATUS Monitor(const KD_EVENT_PARAM& param, std::uint32_t* labviewEventRef = nullptr) {
    return KD_RX_EVENT_SetMonitoring(handle_, &param, labviewEventRef);
  }

  // Waits until a stop (on another thread) has set the exit event of the
  // device's receive thread.
  bool WaitUntilThreadAskedToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(entry().exitEvent && entry().exitEvent->HasBeenSet())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Destroyed in reverse order: the library before the boards.
  std::optional<testing::UsbBoards> usbBoards_;
  std::optional<rxsim_testing::RxsimProcess> lanBoard_;
  std::optional<testing::LoadedLibrary> library_;
  KD_HANDLE handle_ = nullptr;
  std::uint32_t queue_ = 0;
  std::uint32_t openedSubChannel_ = 0;
  std::vector<ReceivedLine> seen_;
};

void ExpectMessage(const KD_MESSAGE& m, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  EXPECT_EQ(m.message, message);
  EXPECT_EQ(m.wParam, wParam);
  EXPECT_EQ(m.lParam, lParam);
}

// ---- Event monitoring ------------------------------------------------------

class EventMonitoring : public SubChannelSession {};
INSTANTIATE_TEST_SUITE_P(Transports, EventMonitoring, ::testing::Values(Transport::kLan, Transport::kUsb),
                         TransportName);

TEST_P(EventMonitoring, StartSwitchesNotificationOnThenSendsTheParameterPayload) {
  KD_EVENT_PARAM param = Parameters(0x400, queue_, 0, 0x000000F1);
  param.reserved = 0xDEADBEEF;  // not read
  for (std::uint32_t i = 0; i < 8; ++i) {
    param.table1[i] = 0x01020300 + i;
    param.table2[i] = 0xA0B0C000 + i;
  }
  const std::int32_t ad[4] = {1000, -2000, 32767, -32768};
  const std::int32_t adCmp[4] = {100, -100, 1, -1};
  std::copy(ad, ad + 4, param.ad);
  std::copy(adCmp, adCmp + 4, param.adCmp);
  ASSERT_EQ(Monitor(param), KD_OK);

  Bytes expected;
  auto word = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  word(0x000000F1);
  word(0);
  for (std::uint32_t i = 0; i < 8; ++i) word(0x01020300 + i);
  for (std::uint32_t i = 0; i < 8; ++i) word(0xA0B0C000 + i);
  for (std::uint32_t v : {0x000003E8u, 0xFFFFF830u, 0x00007FFFu, 0xFFFF8000u}) word(v);
  for (std::uint32_t v : {0x00000064u, 0xFFFFFF9Cu, 0x00000001u, 0xFFFFFFFFu}) word(v);
  ASSERT_EQ(expected.size(), 104u);

  const auto requests = BoardRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Number("command"), rxwire::kEventMonitorStart);
  EXPECT_EQ(requests[0].Number("size"), 0u);
  EXPECT_EQ(requests[0].Number("param16"), 0u);
  EXPECT_EQ(requests[1].Number("command"), rxwire::kEventSetting);
  EXPECT_EQ(requests[1].Number("param32"), 0u);
  EXPECT_EQ(requests[1].Number("param16"), 0u);
  EXPECT_EQ(requests[1].Data(), expected);
  ExpectSubChannelOpen();
  EXPECT_EQ(KD_RX_CheckSubThread(handle_), 1);
  EXPECT_TRUE(LogHas(u"データ転送用サブチャンネルをオープンしました\r\n"));
  EXPECT_TRUE(LogHas(u"イベント監視を開始しました\r\n"));
}

TEST_P(EventMonitoring, ParameterChecks) {
  struct Case {
    const char* name;
    std::function<void(KD_EVENT_PARAM&)> change;
    KD_STATUS expected;
  };
  const Case cases[] = {
      {"compare width 0", [](KD_EVENT_PARAM& p) { p.enableMask = 0x10; p.ad[0] = 1000; p.adCmp[0] = 0; },
       KD_INVALID_ARGS},
      {"difference 35000", [](KD_EVENT_PARAM& p) { p.enableMask = 0x20; p.ad[1] = 30000; p.adCmp[1] = -5000; },
       KD_INVALID_ARGS},
      {"difference -32769", [](KD_EVENT_PARAM& p) { p.enableMask = 0x80; p.ad[3] = -32768; p.adCmp[3] = 1; },
       KD_INVALID_ARGS},
      {"reference 32768", [](KD_EVENT_PARAM& p) { p.enableMask = 0x40; p.ad[2] = 32768; p.adCmp[2] = 1; },
       KD_INVALID_ARGS},
      {"message 0", [](KD_EVENT_PARAM& p) { p.eventMessage = 0; }, KD_INVALID_ARGS},
      {"no target", [](KD_EVENT_PARAM& p) { p.targetWindow = 0; p.targetThread = 0; }, KD_INVALID_ARGS},
      {"limits",
       [](KD_EVENT_PARAM& p) {
         p.enableMask = 0xF0;
         p.ad[0] = -32768;
         p.adCmp[0] = -1;  // difference -32767
         p.ad[1] = 32767;
         p.adCmp[1] = 65535;  // difference -32768
       },
       KD_OK},
      {"disabled events unchecked", [](KD_EVENT_PARAM& p) { p.enableMask = 0x0F; p.adCmp[0] = 0; p.ad[1] = 99999; },
       KD_OK},
      {"window -1, thread 0",
       [](KD_EVENT_PARAM& p) {
         p.eventMessage = 5;
         p.targetWindow = 0xFFFFFFFF;
         p.targetThread = 0;
       },
       KD_OK},
      {"thread only", [this](KD_EVENT_PARAM& p) { p.targetWindow = 0; p.targetThread = queue_; }, KD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KD_EVENT_PARAM param = Parameters(0x400, queue_, 0, 0x10);
    c.change(param);
    EXPECT_EQ(Monitor(param), c.expected);
    const auto requests = BoardRequests();
    if (c.expected != KD_OK) {
      EXPECT_TRUE(requests.empty()) << "a refused block sends nothing";
      EXPECT_EQ(KD_RX_CheckSubThread(handle_), 0);
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Number("command"), rxwire::kEventSetting);
    EXPECT_EQ(KD_RX_EVENT_SetMonitoring(handle_, nullptr, nullptr), KD_OK);
    BoardLines();
  }
}

TEST_P(EventMonitoring, UpdateSendsOnlyTheParametersAndKeepsTheFirstTargets) {
  ASSERT_EQ(Monitor(Parameters(0x400, queue_, 0)), KD_OK);
  BoardLines();
  std::uint32_t laterQueue = 0;
  ASSERT_EQ(KD_MQ_Create(&laterQueue), KD_OK);

  ASSERT_EQ(Monitor(Parameters(0x500, laterQueue, laterQueue, 0x20)), KD_OK);
  const auto requests = BoardRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Number("command"), rxwire::kEventSetting);
  EXPECT_EQ(requests[0].Data()[3], 0x20);

  board().ControlOk("event 0 1 2");
  board().ControlOk("event 0 3 4");
  ExpectMessage(Next(queue_), 0x400, 1, 2);
  ExpectMessage(Next(queue_), 0x400, 3, 4);
  KD_MESSAGE unexpected{};
  EXPECT_EQ(KD_MQ_Take(laterQueue, &unexpected, 0), KD_TIMEOUT);
  KD_MQ_Destroy(laterQueue);
}

TEST_P(EventMonitoring, RecordsBecomeMessagesForEachTargetAndBadRecordsAreSkipped) {
  std::uint32_t threadQueue = 0;
  ASSERT_EQ(KD_MQ_Create(&threadQueue), KD_OK);
  ASSERT_EQ(Monitor(Parameters(0x400, queue_, threadQueue)), KD_OK);

  board().ControlOk("event 0 1 2");           // no number of its own: the registered one
  board().ControlOk("event 9 3 0xFFFFFFFF");  // its own number
  Bytes spoiled = Record(0x0102, 0x0084, 12, 7, 7, 7);
  for (const Bytes& bad : {Record(0x0101, 0x0085, 12, 7, 7, 7), Record(0x0101, 0x0084, 13, 7, 7, 7)})
    spoiled.insert(spoiled.end(), bad.begin(), bad.end());
  board().ControlOk("sub-send " + Hex(spoiled));
  board().ControlOk("event 0 5 6");

  for (std::uint32_t queue : {queue_, threadQueue}) {
    SCOPED_TRACE(queue == queue_ ? "window" : "thread");
    ExpectMessage(Next(queue), 0x400, 1, 2);
    ExpectMessage(Next(queue), 9, 3, 0xFFFFFFFF);
    ExpectMessage(Next(queue), 0x400, 5, 6);
  }
  KD_MQ_Destroy(threadQueue);
}

TEST_P(EventMonitoring, StopSendsZeroParametersEndsTheThreadAndSwitchesNotificationOff) {
  ASSERT_EQ(Monitor(Parameters(0x400, queue_, 0)), KD_OK);
  ExpectSubChannelOpen();
  BoardLines();
  ASSERT_EQ(KD_RX_EVENT_SetMonitoring(handle_, nullptr, nullptr), KD_OK);
  auto requests = BoardRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Number("command"), rxwire::kEventSetting);
  EXPECT_EQ(requests[0].Data(), Bytes(104, 0));
  EXPECT_EQ(requests[1].Number("command"), rxwire::kEventMonitorEnd);
  EXPECT_EQ(KD_RX_CheckSubThread(handle_), 0);
  ExpectSubChannelClosed();
  EXPECT_TRUE(LogHas(u"イベント監視を終了しました\r\n"));
  EXPECT_NE(board().ControlOk("state").find("notify=off"), std::string::npos);

  // A block with mask 0 stops as well; a stop without monitoring still
  // tells the board.
  ASSERT_EQ(Monitor(Parameters(0x400, queue_, 0, 0)), KD_OK);
  requests = BoardRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Number("command"), rxwire::kEventMonitorEnd);

  // And monitoring starts again on a new sub channel.
  ASSERT_EQ(Monitor(Parameters(0x401, queue_, 0)), KD_OK);
  ExpectSubChannelOpen(2);
  board().ControlOk("event 0 1 2");
  ExpectMessage(Next(queue_), 0x401, 1, 2);
}

TEST_P(EventMonitoring, TenThousandEventsOfOneBurstArriveInOrder) {
  ASSERT_EQ(Monitor(Parameters(0x400, queue_, 0)), KD_OK);
  constexpr std::uint32_t kCount = 10000;
  board().ControlOk("event 0 7 1 " + std::to_string(kCount) + " 1");
  for (std::uint32_t i = 1; i <= kCount; ++i) {
    KD_MESSAGE m{};
    ASSERT_EQ(KD_MQ_Take(queue_, &m, kDeliveryWaitMs), KD_OK) << "event " << i;
    ASSERT_EQ(m.lParam, i);
    ASSERT_EQ(m.message, 0x400u);
    ASSERT_EQ(m.wParam, 7u);
  }
  KD_MESSAGE extra{};
  EXPECT_EQ(KD_MQ_Take(queue_, &extra, 0), KD_TIMEOUT);
}

// The monitor reads whatever has come, which may end inside a record: the
// record is completed by the next read and delivered whole, and a spoiled
// record among good ones is skipped without losing the framing of the rest.
TEST_P(EventMonitoring, RecordsCutAcrossReadsArriveWholeAndInOrder) {
  ASSERT_EQ(Monitor(Parameters(0x400, queue_, 0)), KD_OK);
  auto good = [](std::uint32_t n) { return Record(rxwire::kProtocolVersion, rxwire::kEventReport, 12, 0, n, ~n); };
  Bytes stream;
  for (const Bytes& record : {good(1), good(2), good(3), Record(0x0101, 0x0085, 12, 7, 7, 7), good(4), good(5)})
    stream.insert(stream.end(), record.begin(), record.end());
  // Cuts inside the third record, inside the spoiled one and in the last;
  // each piece is read before the next is sent.
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 66}, {66, 100}, {100, 160}, {160, stream.size()}}) {
    board().ControlOk("sub-send " + Hex(Bytes(stream.begin() + from, stream.begin() + to)));
    ASSERT_TRUE(WaitUntilChannelTaken());
  }
  for (std::uint32_t n = 1; n <= 5; ++n) ExpectMessage(Next(queue_), 0x400, n, ~n);
  KD_MESSAGE extra{};
  EXPECT_EQ(KD_MQ_Take(queue_, &extra, 0), KD_TIMEOUT);
}

TEST_P(EventMonitoring, CloseWhileTheBoardKeepsSendingReturns) {
  ASSERT_EQ(Monitor(Parameters(0x400, queue_, 0)), KD_OK);
  BoardLines();
  // Bursts back to back until the board refuses (notification off, the sub
  // channel gone) or three have gone out; a USB board queues them all at
  // once, so they are still streaming at the close.
  std::thread feeder([this] {
    for (std::uint32_t first = 0; first < 300000; first += 100000) {
      if (board().Control("event 0 0 " + std::to_string(first) + " 100000 1").front() != "ok") return;
    }
  });
  KD_MESSAGE m{};
  ASSERT_EQ(KD_MQ_Take(queue_, &m, kDeliveryWaitMs), KD_OK);
  EXPECT_EQ(KD_RX_Close(handle_), KD_OK);
  handle_ = nullptr;
  feeder.join();

  // Nothing lost before the close: the events taken count up without a gap.
  for (std::uint32_t expected = m.lParam + 1; KD_MQ_Take(queue_, &m, 0) == KD_OK; ++expected) {
    ASSERT_EQ(m.lParam, expected);
  }
  const auto requests = BoardRequests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].Number("command"), rxwire::kEventSetting);
  EXPECT_EQ(requests[requests.size() - 2].Data(), Bytes(104, 0));
  EXPECT_EQ(requests.back().Number("command"), rxwire::kEventMonitorEnd);
}

// ---- LabVIEW delivery ------------------------------------------------------

struct RecordedLabviewEvent {
  std::uint32_t eventRef, message, wParam, lParam;
};

class LabviewDelivery : public SubChannelSession {
 protected:
  void TearDown() override {
    if (holdPosts_) holdPosts_(0);
    SubChannelSession::TearDown();
    SetLVRTModule(nullptr);
    if (module_) dlclose(module_);
  }

  // Loads the stand-in run time and names it to the library.
  void LoadRunTime() {
    module_ = dlopen(LABVIEW_RECORDER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    takeRecorded_ = reinterpret_cast<TakeRecordedFunction>(dlsym(module_, "TakeRecordedLabviewEvents"));
    holdPosts_ = reinterpret_cast<HoldPostsFunction>(dlsym(module_, "HoldLabviewPosts"));
    ASSERT_TRUE(takeRecorded_ && holdPosts_);
    EXPECT_EQ(SetLVRTModule(module_), module_);
  }

  // The posts so far, waiting until there are at least `count`.
  const std::vector<RecordedLabviewEvent>& Posted(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      RecordedLabviewEvent batch[64];
      const std::uint32_t n = takeRecorded_(batch, 64);
      posted_.insert(posted_.end(), batch, batch + std::min<std::uint32_t>(n, 64));
      if (posted_.size() >= count || std::chrono::steady_clock::now() > deadline) return posted_;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  using TakeRecordedFunction = std::uint32_t (*)(RecordedLabviewEvent*, std::uint32_t);
  using HoldPostsFunction = void (*)(int);
  void* module_ = nullptr;
  TakeRecordedFunction takeRecorded_ = nullptr;
  HoldPostsFunction holdPosts_ = nullptr;
  std::vector<RecordedLabviewEvent> posted_;
};

INSTANTIATE_TEST_SUITE_P(Transports, LabviewDelivery, ::testing::Values(Transport::kLan, Transport::kUsb),
                         TransportName);

TEST_P(LabviewDelivery, EventsGoToTheRunTimesPostLVUserEvent) {
  LoadRunTime();
  std::uint32_t userEvent = 0xCAFE0001;
  ASSERT_EQ(Monitor(Parameters(5, 0xFFFFFFFF, 0), &userEvent), KD_OK);  // LabVIEW alone
  board().ControlOk("event 0 1 2");
  board().ControlOk("event 6 3 4");

  const auto& posted = Posted(2);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].eventRef, 0xCAFE0001u);
  EXPECT_EQ(posted[0].message, 5u);
  EXPECT_EQ(posted[0].wParam, 1u);
  EXPECT_EQ(posted[0].lParam, 2u);
  EXPECT_EQ(posted[1].eventRef, 0xCAFE0001u);
  EXPECT_EQ(posted[1].message, 6u);
  EXPECT_EQ(posted[1].lParam, 4u);
  KD_MESSAGE none{};
  EXPECT_EQ(KD_MQ_Take(queue_, &none, 0), KD_TIMEOUT);
}

// The monitor is held inside a post while records pile up on the sub
// channel; once the close has asked it to end, it must not deliver one
// more of them.
TEST_P(LabviewDelivery, CloseEndsTheMonitorAtOnceThoughRecordsWait) {
  LoadRunTime();
  holdPosts_(1);
  std::uint32_t userEvent = 7;
  ASSERT_EQ(Monitor(Parameters(5, 0xFFFFFFFF, 0), &userEvent), KD_OK);
  board().ControlOk("event 0 0 1 1000 1");
  ASSERT_EQ(Posted(1).size(), 1u);
  ASSERT_TRUE(WaitForWaitingBytes(28));

  auto closing = std::async(std::launch::async, [this] { return KD_RX_Close(handle_); });
  ASSERT_TRUE(WaitUntilThreadAskedToEnd());
  holdPosts_(0);
  EXPECT_EQ(closing.get(), KD_OK);
  handle_ = nullptr;
  EXPECT_EQ(Posted(0).size(), 1u) << "records delivered after the close asked the monitor to end";
}

TEST_P(LabviewDelivery, WithoutTheRunTimeEventsStillReachTheQueues) {
  // No module at all, then a module without PostLVUserEvent (the program).
  module_ = dlopen(nullptr, RTLD_NOW);
  for (void* module : {static_cast<void*>(nullptr), module_}) {
    SCOPED_TRACE(module ? "module without the function" : "no module");
    SetLVRTModule(module);
    std::uint32_t userEvent = 1;
    ASSERT_EQ(Monitor(Parameters(5, queue_, 0), &userEvent), KD_OK);
    board().ControlOk("event 0 1 2");
    ExpectMessage(Next(queue_), 5, 1, 2);
    ASSERT_EQ(KD_RX_EVENT_SetMonitoring(handle_, nullptr, nullptr), KD_OK);
  }
}

// ---- The application's receive thread ----------------------------------------

// What the application's receive procedure saw; the procedure gets only
// the handle, so the test hands it this through a global.
struct SubThreadRecord {
  std::mutex mutex;
  std::condition_variable changed;
  Bytes bytes;  // every byte read
  KD_STATUS lastStatus = KD_OK;
  bool ended = false;
  bool letGo = false;
  int otherProcedureRuns = 0;
};
SubThreadRecord* subThreadRecord = nullptr;

// Reads chunks of kChunk bytes until a read fails.
template <std::size_t kChunk>
std::uint32_t ReadChunksUntilToldToEnd(KD_HANDLE handle) {
  for (;;) {
    std::uint8_t chunk[kChunk];
    std::uint32_t received = 0;
    const KD_STATUS status = KD_RX_ReadSubData(handle, chunk, sizeof chunk, &received, KD_INFINITE);
    std::lock_guard lock(subThreadRecord->mutex);
    subThreadRecord->bytes.insert(subThreadRecord->bytes.end(), chunk, chunk + received);
    if (status != KD_OK) {
      subThreadRecord->lastStatus = status;
      subThreadRecord->ended = true;
    }
    subThreadRecord->changed.notify_all();
    if (status != KD_OK) return 0;
  }
}

std::uint32_t ReadUntilToldToEnd(KD_HANDLE handle) { return ReadChunksUntilToldToEnd<250>(handle); }

// Waits until the test lets it go, then reads once.
std::uint32_t ReadOnceWhenLetGo(KD_HANDLE handle) {
  {
    std::unique_lock lock(subThreadRecord->mutex);
    subThreadRecord->changed.wait(lock, [] { return subThreadRecord->letGo; });
  }
  std::uint8_t chunk[250];
  std::uint32_t received = 0;
  const KD_STATUS status = KD_RX_ReadSubData(handle, chunk, sizeof chunk, &received, KD_INFINITE);
  std::lock_guard lock(subThreadRecord->mutex);
  subThreadRecord->lastStatus = status;
  subThreadRecord->bytes.assign(chunk, chunk + received);
  subThreadRecord->ended = true;
  return 0;
}

std::uint32_t CountRun(KD_HANDLE) {
  std::lock_guard lock(subThreadRecord->mutex);
  ++subThreadRecord->otherProcedureRuns;
  return 0;
}

std::uint32_t ReturnAtOnce(KD_HANDLE) { return 0; }

class SubThread : public SubChannelSession {
 protected:
  void SetUp() override {
    subThreadRecord = &record_;
    SubChannelSession::SetUp();
  }
  void TearDown() override {
    SubChannelSession::TearDown();
    subThreadRecord = nullptr;
  }
  // Waits until the procedure has read at least `bytes`.
  bool WaitForBytes(std::size_t bytes) {
    std::unique_lock lock(record_.mutex);
    return record_.changed.wait_for(lock, std::chrono::seconds(10), [&] { return record_.bytes.size() >= bytes; });
  }
  SubThreadRecord record_;
};

INSTANTIATE_TEST_SUITE_P(Transports, SubThread, ::testing::Values(Transport::kLan, Transport::kUsb), TransportName);

TEST_P(SubThread, ApplicationThreadReadsUntilExitSubThread) {
  ASSERT_EQ(KD_RX_StartSubThread(handle_, ReadUntilToldToEnd), KD_OK);
  EXPECT_EQ(KD_RX_CheckSubThread(handle_), 1);
  EXPECT_EQ(KD_RX_StartSubThread(handle_, CountRun), KD_OK) << "a second start starts nothing";
  ExpectSubChannelOpen();  // one channel only

  board().ControlOk("sub-burst 1000");
  ASSERT_TRUE(WaitForBytes(1000));
  EXPECT_EQ(KD_RX_ExitSubThread(handle_), KD_OK);
  {
    std::lock_guard lock(record_.mutex);
    EXPECT_TRUE(record_.ended);
    EXPECT_EQ(record_.lastStatus, KD_TIMEOUT);
    ASSERT_EQ(record_.bytes.size(), 1000u);
    for (std::size_t i = 0; i < record_.bytes.size(); ++i) ASSERT_EQ(record_.bytes[i], static_cast<std::uint8_t>(i)) << i;
    EXPECT_EQ(record_.otherProcedureRuns, 0);
  }
  EXPECT_EQ(KD_RX_CheckSubThread(handle_), 0);
  ExpectSubChannelClosed();
  EXPECT_TRUE(LogHas(u"データ転送用サブチャンネルをクローズしました\r\n"));
  EXPECT_EQ(KD_RX_ExitSubThread(handle_), KD_OK) << "nothing left to end";
}

// Data waiting on the channel keeps it readable; a thread asked to end
// must still see that at its next read, on exit and on close alike.
TEST_P(SubThread, ReadsEndOnceTheThreadIsAskedToEndThoughDataWaits) {
  for (const std::string way : {"exit", "close"}) {
    SCOPED_TRACE(way);
    {
      std::lock_guard lock(record_.mutex);
      record_.letGo = false;
      record_.ended = false;
    }
    ASSERT_EQ(KD_RX_StartSubThread(handle_, ReadOnceWhenLetGo), KD_OK);
    board().ControlOk("sub-burst 1000");
    ASSERT_TRUE(WaitForWaitingBytes(250));
    auto ending = std::async(std::launch::async, [this, way] {
      return way == "exit" ? KD_RX_ExitSubThread(handle_) : KD_RX_Close(handle_);
    });
    ASSERT_TRUE(WaitUntilThreadAskedToEnd());
    {
      std::lock_guard lock(record_.mutex);
      record_.letGo = true;
    }
    record_.changed.notify_all();
    EXPECT_EQ(ending.get(), KD_OK);
    std::lock_guard lock(record_.mutex);
    EXPECT_TRUE(record_.ended);
    EXPECT_EQ(record_.lastStatus, KD_TIMEOUT);
    EXPECT_TRUE(record_.bytes.empty());
  }
  handle_ = nullptr;
}

TEST_P(SubThread, ReadAndPurgeNeedAnOpenSubChannel) {
  KD_HANDLE notAHandle = reinterpret_cast<KD_HANDLE>(std::uintptr_t{0x10});
  std::uint8_t byte = 0;
  std::uint32_t received = 99;
  EXPECT_EQ(KD_RX_ReadSubData(notAHandle, &byte, 1, &received, 0), KD_INVALID_HANDLE);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(KD_RX_PurgeSub(notAHandle, KD_PURGE_RX), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_RX_ReadSubData(handle_, &byte, 1, &received, 0), KD_DEVICE_NOT_OPENED);
  EXPECT_EQ(KD_RX_PurgeSub(handle_, KD_PURGE_RX), KD_DEVICE_NOT_OPENED);
  EXPECT_EQ(KD_RX_StartSubThread(handle_, nullptr), KD_INVALID_ARGS);
  EXPECT_EQ(KD_RX_CheckSubThread(notAHandle), 0);
  EXPECT_EQ(KD_RX_ExitSubThread(notAHandle), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_RX_StartSubThread(notAHandle, ReturnAtOnce), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_RX_EVENT_SetMonitoring(notAHandle, nullptr, nullptr), KD_INVALID_HANDLE);

  EXPECT_EQ(KD_RX_Close(handle_), KD_OK);
  EXPECT_EQ(KD_RX_ReadSubData(handle_, &byte, 1, &received, 0), KD_INVALID_HANDLE) << "closed handle";
  EXPECT_EQ(KD_RX_PurgeSub(handle_, KD_PURGE_RX), KD_INVALID_HANDLE);
  handle_ = nullptr;
}

TEST_P(SubThread, PurgeDropsWhatHasArrived) {
  // The procedure ends at once; the channel stays open until the exit.
  ASSERT_EQ(KD_RX_StartSubThread(handle_, ReturnAtOnce), KD_OK);
  std::uint8_t byte = 0;
  std::uint32_t received = 0;
  board().ControlOk("sub-send aabbcc");
  ASSERT_EQ(KD_RX_ReadSubData(handle_, &byte, 1, &received, kDeliveryWaitMs), KD_OK);
  EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(KD_RX_PurgeSub(handle_, KD_PURGE_TX), KD_OK) << "nothing waits to be sent";
  EXPECT_EQ(KD_RX_PurgeSub(handle_, KD_PURGE_RX), KD_OK);
  EXPECT_EQ(KD_RX_ReadSubData(handle_, &byte, 1, &received, 0), KD_TIMEOUT);
  EXPECT_EQ(received, 0u);
  board().ControlOk("sub-send dd");
  ASSERT_EQ(KD_RX_ReadSubData(handle_, &byte, 1, &received, kDeliveryWaitMs), KD_OK);
  EXPECT_EQ(byte, 0xDD);
  EXPECT_EQ(KD_RX_ExitSubThread(handle_), KD_OK);
}

// An application may set the board's event parameters and read the records
// on its own thread: monitoring then neither switches notification on (the
// application does, with the command) nor starts a monitor, and its stop
// ends the application's thread.
TEST_P(SubThread, MonitoringWhileTheApplicationReadsLeavesTheRecordsToItsThread) {
  ASSERT_EQ(KD_RX_StartSubThread(handle_, ReadChunksUntilToldToEnd<28>), KD_OK);
  ExpectSubChannelOpen();
  ASSERT_EQ(KD_RX_NoDataCommand(handle_, rxwire::kEventMonitorStart, 0), KD_OK);
  BoardLines();

  const KD_EVENT_PARAM param = Parameters(0x400, queue_, 0);
  ASSERT_EQ(KD_RX_EVENT_SetMonitoring(handle_, &param, nullptr), KD_OK);
  auto requests = BoardRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Number("command"), rxwire::kEventSetting);
  EXPECT_EQ(KD_RX_StartSubThread(handle_, CountRun), KD_OK) << "the application's thread stays the one";

  board().ControlOk("event 9 1 2");
  ASSERT_TRUE(WaitForBytes(28));
  {
    std::lock_guard lock(record_.mutex);
    const Bytes tail(record_.bytes.begin() + 16, record_.bytes.begin() + 28);
    EXPECT_EQ(tail, (Bytes{0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(record_.otherProcedureRuns, 0);
  }
  KD_MESSAGE message{};
  EXPECT_EQ(KD_MQ_Take(queue_, &message, 0), KD_TIMEOUT) << "no monitor posts the record";

  ASSERT_EQ(KD_RX_EVENT_SetMonitoring(handle_, nullptr, nullptr), KD_OK);
  requests = BoardRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Number("command"), rxwire::kEventSetting);
  EXPECT_EQ(requests[0].Data(), Bytes(104, 0));
  EXPECT_EQ(requests[1].Number("command"), rxwire::kEventMonitorEnd);
  {
    std::lock_guard lock(record_.mutex);
    EXPECT_TRUE(record_.ended);
    EXPECT_EQ(record_.lastStatus, KD_TIMEOUT);
  }
  EXPECT_EQ(KD_RX_CheckSubThread(handle_), 0);
  ExpectSubChannelClosed();
  EXPECT_NE(board().ControlOk("state").find("notify=off"), std::string::npos);
}

// ---- The sub port ------------------------------------------------------------

struct SubPortCase {
  std::uint16_t commandPort;
  std::uint16_t subPort;
};

class SubPort : public ::testing::TestWithParam<SubPortCase> {};

TEST_P(SubPort, IsTheCommandPortPlusOneWithTheTopBitsSet) {
  const SubPortCase c = GetParam();
  // An address of its own, so a board elsewhere on the default port does
  // not stand in the way.
  const std::string host = "127.0.0.93";
  std::unique_ptr<rxsim_testing::RxsimProcess> board;
  try {
    board = std::make_unique<rxsim_testing::RxsimProcess>(
        std::vector<std::string>{"--address", host, "--port", std::to_string(c.commandPort)});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no board on " << host << ":" << c.commandPort << ": " << e.what();
  }
  testing::LoadedLibrary library("[LAN]\nDisconnectTimeout=1000\n");
  const std::string address = host + ":" + std::to_string(c.commandPort);
  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN), KD_OK);
  ASSERT_EQ(KD_RX_StartSubThread(handle, ReturnAtOnce), KD_OK);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  ASSERT_EQ(getpeername(static_cast<int>(static_cast<DeviceEntry*>(handle)->subChannel->NativeId()),
                        reinterpret_cast<sockaddr*>(&peer), &length),
            0);
  EXPECT_EQ(ntohs(peer.sin_port), c.subPort);
  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
}

INSTANTIATE_TEST_SUITE_P(Ports, SubPort,
                         ::testing::Values(SubPortCase{0xC000, 0xC001}, SubPortCase{0x1234, 0xD235}),
                         [](const auto& info) { return "port" + std::to_string(info.param.commandPort); });

}  // namespace
}  // namespace kdrx
