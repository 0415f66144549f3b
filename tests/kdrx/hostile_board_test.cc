// Boards that misbehave: every fault rxsim can put into an answer, against
// every family of commands, on the LAN and on USB. The documented status
// comes back within the time-out plus a margin, a fresh connection works
// afterwards, and the process holds as many descriptors and threads as
// before. Then the limits: the device table full, and too few descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "process_holdings.h"
#include "protocol/command_codes.h"
#include "rxsim_process.h"

namespace kdrx::testing {
namespace {

using namespace std::chrono_literals;

enum class Transport { kLan, kUsb };

constexpr std::uint32_t kTimeoutMs = 400;
// Time a command may take beyond its time-out: scheduling, the purge after
// a failure, and for the families of two exchanges the first one's answer.
// ThreadSanitizer slows every thread switch, and on a busy machine the USB
// test bed's threads then lag by more than the usual margin.
#if defined(__SANITIZE_THREAD__)
constexpr auto kMargin = 1500ms;
#else
constexpr auto kMargin = 700ms;
#endif
// An answer this late comes after the time-out.
constexpr std::uint32_t kDelayMs = kTimeoutMs + 600;

struct Fault {
  const char* name;
  std::string spec;  // for rxsim's "fault <command> <count> <spec>"
  KD_STATUS status;  // the status of every family that checks the answer
  unsigned count = 1;
};

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"version", "version", KD_NOT_SUPPORTED, 1},
      {"id", "id", KD_IO_ERROR, 1},
      {"command", "command", KD_IO_ERROR, 1},
      {"error", "error 0x0010", KD_INVALID_ARGS, 1},
      {"extra", "extra 8", KD_OTHER_ERROR, 1},
      {"short", "short 8", KD_TIMEOUT, 1},
      {"delay", "delay " + std::to_string(kDelayMs), KD_TIMEOUT, 1},
      {"silent", "silent", KD_TIMEOUT, 1},
      {"close", "close", KD_TIMEOUT, 1},
      // More than the flash functions' retries; the others do not look.
      {"checksum", "checksum", KD_OK, 8},
  };
  return faults;
}

struct Family {
  const char* name;
  std::uint16_t command;  // the request that gets the faulty answer
  std::function<KD_STATUS(KD_HANDLE)> prepare;  // brings the board where the command makes sense
  std::function<KD_STATUS(KD_HANDLE)> run;
  // Faults for which this family's documented status differs from the table's.
  std::vector<std::pair<std::string, KD_STATUS>> differences = {};
};

KD_STATUS Nothing(KD_HANDLE) { return KD_OK; }

// The receiving command functions take what they asked for: the rest of a
// longer answer stays on the channel (ReceiveData) or is dropped
// (SendReceiveData), as the header documents.
const std::vector<std::pair<std::string, KD_STATUS>> kLongerAnswerTaken = {{"extra", KD_OK}};

const std::vector<Family>& Families() {
  static const std::vector<std::uint8_t> data(64, 0x5A);
  static const std::vector<Family> families = {
      {"raw_transfer", rxwire::kGetFirmwareVersion, Nothing,
       [](KD_HANDLE h) {
         // A request written and an answer read by hand: the library checks
         // the transport only, so every fault inside the answer passes.
         const std::uint8_t request[16] = {0x01, 0x01, 0x00, 0x07, 0x00, 0x01, 0x00, 0x04};
         std::uint32_t done = 0;
         if (KD_STATUS s = KD_RX_Send(h, request, sizeof request, &done); s != KD_OK) return s;
         std::uint8_t answer[20];
         return KD_RX_Receive(h, answer, sizeof answer, &done);
       },
       {{"version", KD_OK}, {"id", KD_OK}, {"command", KD_OK}, {"error", KD_TIMEOUT}, {"extra", KD_OK}}},
      {"no_data_command", rxwire::kAbort, Nothing,
       [](KD_HANDLE h) { return KD_RX_NoDataCommand(h, rxwire::kAbort, 0); }},
      {"send_data_command", rxwire::kWriteData, Nothing,
       [](KD_HANDLE h) {
         return KD_RX_SendDataCommand(h, rxwire::kWriteData, 0x1000, data.data(), 16, nullptr, 0);
       }},
      {"receive_data_command", rxwire::kReadData, Nothing,
       [](KD_HANDLE h) {
         std::uint8_t buffer[16];
         return KD_RX_ReceiveDataCommand(h, rxwire::kReadData, 0x1000, buffer, sizeof buffer, nullptr, 0);
       },
       kLongerAnswerTaken},
      {"send_receive_data_command", rxwire::kDacSetMode, Nothing,
       [](KD_HANDLE h) {
         double frequency = 1000.0;
         return KD_RX_DAC_SetMode(h, 1, &frequency, 0, 1, 0);
       },
       kLongerAnswerTaken},
      {"flash_unit_write", rxwire::kFlashWriteData, KD_RX_FLASH_Start,
       [](KD_HANDLE h) {
         std::vector<std::uint8_t> unit(256, 0x12);
         return KD_RX_FLASH_WriteData(h, 0xFFF80000, unit.data(), 256);
       },
       {{"checksum", KD_CHECKSUM_ERROR}}},
      {"flash_unit_read", rxwire::kFlashReadData, KD_RX_FLASH_Start,
       [](KD_HANDLE h) {
         std::vector<std::uint8_t> unit(256);
         return KD_RX_FLASH_ReadData(h, 0xFFF80000, unit.data(), 256);
       },
       {{"checksum", KD_CHECKSUM_ERROR}}},
      {"data_flash", rxwire::kReadDataFlash, Nothing,
       [](KD_HANDLE h) {
         std::vector<std::uint8_t> unit(128);
         return KD_RX_ReadDataFromDataFlash(h, 0x00100000, unit.data(), 128);
       },
       kLongerAnswerTaken},
      {"timer", rxwire::kPtcGetCount, Nothing,
       [](KD_HANDLE h) {
         std::uint16_t counts[16] = {};
         return KD_RX_PTC_GetCount(h, 1, counts);
       },
       kLongerAnswerTaken},
      {"dac", rxwire::kDacWriteData, Nothing,
       [](KD_HANDLE h) {
         const std::uint16_t values[4] = {100, 200, 300, 400};
         return KD_RX_DAC_WriteData(h, 1, values);
       }},
      {"counters", rxwire::kSwcGetCount, Nothing,
       [](KD_HANDLE h) {
         std::uint32_t counts[16] = {};
         return KD_RX_SWC_GetCount(h, 1, counts);
       },
       kLongerAnswerTaken},
      {"serial", rxwire::kSciSendData, Nothing,
       [](KD_HANDLE h) {
         std::uint32_t sent = 0;
         return KD_RX_SCI_SendData(h, 0, "hello", 5, &sent);
       }},
      {"port", rxwire::kPortRead8Bit, Nothing,
       [](KD_HANDLE h) {
         std::uint8_t value = 0;
         return KD_RX_PORT_Read8Bit(h, 1, &value);
       },
       kLongerAnswerTaken},
      {"events_start", rxwire::kEventMonitorStart, Nothing,
       [](KD_HANDLE h) {
         std::uint32_t queue = 0;
         if (KD_MQ_Create(&queue) != KD_OK) return KD_OTHER_ERROR;
         KD_EVENT_PARAM param{};
         param.targetWindow = queue;
         param.eventMessage = 0x8001;
         param.enableMask = 0x10;  // A/D compare event 0
         param.ad[0] = 2048;
         param.adCmp[0] = 100;
         const KD_STATUS status = KD_RX_EVENT_SetMonitoring(h, &param, nullptr);
         KD_RX_EVENT_SetMonitoring(h, nullptr, nullptr);
         KD_MQ_Destroy(queue);
         return status;
       }},
  };
  return families;
}

KD_STATUS Expected(const Family& family, const Fault& fault) {
  for (const auto& [name, status] : family.differences) {
    if (name == fault.name) return status;
  }
  return fault.status;
}

class HostileBoard : public ::testing::TestWithParam<std::tuple<Transport, std::size_t>> {
 protected:
  HostileBoard()
      : board_({"--usb", "on"}), usbFolder_(board_.ControlOk("usb")), library_("[LAN]\nDisconnectTimeout=1000\n") {
    setenv("UMOCKDEV_DIR", usbFolder_.c_str(), 1);
  }
  ~HostileBoard() override { unsetenv("UMOCKDEV_DIR"); }

  KD_HANDLE Open() {
    KD_HANDLE handle = nullptr;
    const KD_STATUS status =
        transport() == Transport::kLan
            ? KD_RX_OpenByAddrA(&handle, ("127.0.0.1:" + std::to_string(board_.port())).c_str(), KD_IF_LAN)
            : KD_RX_OpenByAddrW(&handle, u"", KD_IF_USB);
    EXPECT_EQ(status, KD_OK);
    return status == KD_OK ? handle : nullptr;
  }
  Transport transport() const { return std::get<0>(GetParam()); }

  rxsim_testing::RxsimProcess board_;
  std::string usbFolder_;
  LoadedLibrary library_;
};

TEST_P(HostileBoard, EveryFaultGivesItsStatusInTimeAndLeavesNothingBehind) {
  const Family& family = Families()[std::get<1>(GetParam())];
  // The first open makes what lives as long as the library (the USB
  // context and its event thread); the count starts after it.
  if (KD_HANDLE warm = Open()) KD_RX_Close(warm);
  const Holdings before = Holdings::Now();

  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(std::string(family.name) + " / " + fault.name);
    KD_HANDLE handle = Open();
    ASSERT_TRUE(handle);
    ASSERT_EQ(KD_RX_SetTimeouts(handle, kTimeoutMs, kTimeoutMs), KD_OK);
    ASSERT_EQ(family.prepare(handle), KD_OK);
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", family.command);
    board_.ControlOk(std::string("fault ") + code + " " + std::to_string(fault.count) + " " + fault.spec);

    const auto start = std::chrono::steady_clock::now();
    const KD_STATUS status = family.run(handle);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, Expected(family, fault)) << std::hex << "status 0x" << status;
    EXPECT_LE(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
    board_.ControlOk("fault clear");
    // The late answer arrives while the handle is still open, so that the
    // fresh connection shows whether what a board sent too late is gone.
    if (std::string_view(fault.name) == "delay") {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(kDelayMs + 200));
    }
    KD_RX_Close(handle);

    KD_HANDLE fresh = Open();
    ASSERT_TRUE(fresh);
    std::uint32_t version = 0;
    EXPECT_EQ(KD_RX_GetFirmwareVersion(fresh, &version), KD_OK) << "a fresh connection after the fault";
    KD_RX_Close(fresh);

    const Holdings after = Holdings::Settled(before);
    EXPECT_LE(after.descriptors, before.descriptors) << "descriptors leaked";
    EXPECT_LE(after.threads, before.threads) << "threads left running";
  }
}

std::string CaseName(const ::testing::TestParamInfo<HostileBoard::ParamType>& info) {
  return std::string(std::get<0>(info.param) == Transport::kLan ? "Lan_" : "Usb_") +
         Families()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Matrix, HostileBoard,
                         ::testing::Combine(::testing::Values(Transport::kLan, Transport::kUsb),
                                            ::testing::Range<std::size_t>(0, Families().size())),
                         CaseName);

// ---- Limits ---------------------------------------------------------------

class Limits : public ::testing::Test {
 protected:
  Limits() : library_("[LAN]\nDisconnectTimeout=1000\n") {}
  std::string address() const { return "127.0.0.1:" + std::to_string(board_.port()); }

  rxsim_testing::RxsimProcess board_;
  LoadedLibrary library_;
};

TEST_F(Limits, AFullDeviceTableRefusesTheNextOpenAndFreesEverything) {
  // rxsim serves one connection at a time, so all but the last entry hold
  // stand-in LAN channels (socket pairs whose peer is gone); the last is a
  // real open, and the refused one goes to a second board.
  rxsim_testing::RxsimProcess second;
  const std::string secondAddress = "127.0.0.1:" + std::to_string(second.port());
  if (KD_HANDLE warm = nullptr; KD_RX_OpenByAddrA(&warm, secondAddress.c_str(), KD_IF_LAN) == KD_OK) {
    KD_RX_Close(warm);
  }
  const Holdings before = Holdings::Now();
  std::vector<KD_HANDLE> handles;
  for (std::size_t i = 0; i + 1 < 256; ++i) {
    DeviceEntry* entry = RegisterLanEntry();
    ASSERT_TRUE(entry) << "entry " << i;
    handles.push_back(entry);
  }
  KD_HANDLE last = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrA(&last, address().c_str(), KD_IF_LAN), KD_OK);
  handles.push_back(last);

  KD_HANDLE extra = nullptr;
  EXPECT_EQ(KD_RX_OpenByAddrA(&extra, secondAddress.c_str(), KD_IF_LAN), KD_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(OpenDescriptors(), before.descriptors + 256) << "the refused open kept its socket";
  for (KD_HANDLE handle : handles) KD_RX_Close(handle);
  const Holdings after = Holdings::Settled(before);
  EXPECT_LE(after.descriptors, before.descriptors);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_EQ(KD_RX_OpenByAddrA(&extra, secondAddress.c_str(), KD_IF_LAN), KD_OK) << "once entries are free";
  KD_RX_Close(extra);
}

// Opens with the descriptor limit just above what the process holds: with
// none to spare an open must fail, and each open either works or fails with
// a clear status, giving back whatever it took.
void OpenWithFewDescriptors(const std::function<KD_STATUS(KD_HANDLE*)>& open) {
  if (KD_HANDLE warm = nullptr; open(&warm) == KD_OK) KD_RX_Close(warm);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  const Holdings before = Holdings::Now();
  // The lowest free descriptor number: below a limit there, the process
  // can open nothing at all.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  for (rlim_t spare = 0; spare < 4; ++spare) {
    rlimit low = original;
    low.rlim_cur = static_cast<rlim_t>(probe) + spare;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    KD_HANDLE handle = nullptr;
    const KD_STATUS status = open(&handle);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    std::printf("%u descriptors to spare: status 0x%08X\n", static_cast<unsigned>(spare), status);
    if (spare == 0) {
      EXPECT_NE(status, KD_OK);
    }
    if (status == KD_OK) {
      EXPECT_EQ(KD_RX_Close(handle), KD_OK);
    } else {
      EXPECT_TRUE(status == KD_SOCKET_ERROR || status == KD_DEVICE_NOT_OPENED || status == KD_INSUFFICIENT_RESOURCES)
          << std::hex << "spare " << spare << ": status 0x" << status;
      EXPECT_EQ(handle, nullptr);
    }
    const Holdings after = Holdings::Settled(before);
    EXPECT_LE(after.descriptors, before.descriptors) << "spare " << spare;
    EXPECT_LE(after.threads, before.threads) << "spare " << spare;
  }
  KD_HANDLE handle = nullptr;
  EXPECT_EQ(open(&handle), KD_OK) << "once descriptors are back";
  KD_RX_Close(handle);
}

// On the LAN only: umockdev's preload library, which serves the USB boards,
// stops the process when it cannot open a descriptor of its own.
TEST_F(Limits, TooFewDescriptorsFailLanOpensClearlyAndLeakNothing) {
  OpenWithFewDescriptors([&](KD_HANDLE* handle) { return KD_RX_OpenByAddrA(handle, address().c_str(), KD_IF_LAN); });
}

}  // namespace
}  // namespace kdrx::testing
