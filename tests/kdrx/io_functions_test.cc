// The board's I/O functions against rxsim: 16-bit timer and PWM, D/A
// converter, software counters, serial channels and ports.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "platform/byte_order.h"
#include "simulated_board.h"

namespace kdrx {
namespace {

using testing::BoardMode;
using testing::LoadedLibrary;
using testing::SimulatedBoard;
using Bytes = std::vector<std::uint8_t>;

// Fixture for the I/O function tests: each test gets its own loaded library and simulated board,
// and handle() is the board's open handle.
class IoFunctionsTest : public ::testing::Test {
 protected:
  // Declared before board_, so the library is loaded before the board opens its handle and is
  // unloaded after the board is gone.
  LoadedLibrary library_{"[LAN]\nConnectTimeout=2000\n"};
  SimulatedBoard board_{BoardMode::kNormal};
  KD_HANDLE handle() const { return board_.handle(); }

  // The one request a call sent.
  rxsim_testing::ReceivedLine OnlyRequest() {
    // These tests use Requests() as taking what the board received since the last call, so one
    // entry means the call sent exactly one request.
    auto requests = board_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    // An empty ReceivedLine when nothing came, so the field checks fail instead of indexing an
    // empty vector.
    return requests.empty() ? rxsim_testing::ReceivedLine{} : requests[0];
  }
};

// Each call must be refused, or finish, in the library before anything reaches the board; the
// final Requests check covers every case, including the two that return KD_OK.
TEST_F(IoFunctionsTest, RefusalsSendNothing) {
  double frequency = 1000, duty = 0.5, phase = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::uint16_t values16[8] = {};
  // values32 also receives the count from the serial send and receive calls, which the loop
  // checks.
  std::uint32_t values32[8] = {};
  std::uint8_t byte = 0;
  Bytes data(600, 0x11);
  struct Case {
    const char* what;
    std::function<KD_STATUS(KD_HANDLE)> call;
    // Most cases expect a refusal; the two KD_OK cases override this.
    KD_STATUS expected = KD_INVALID_ARGS;
  };
  const Case cases[] = {
      {"timer mode: no timer channel in 0x0038", [&](KD_HANDLE h) { return KD_RX_PTC_SetMode(h, 0x0038, 0x4011); }},
      {"timer start: mask 0x10000 (beyond 16 bits)", [&](KD_HANDLE h) { return KD_RX_PTC_Start(h, 0x10000); }},
      {"timer stop: no channel", [&](KD_HANDLE h) { return KD_RX_PTC_Stop(h, 0x3838); }},
      {"PWM: no frequency", [&](KD_HANDLE h) { return KD_RX_PTC_SetPWM(h, 1, 48e6, nullptr, &duty, &phase); }},
      {"PWM: no channel", [&](KD_HANDLE h) { return KD_RX_PTC_SetPWM(h, 0x38, 48e6, &frequency, nullptr, nullptr); }},
      {"PWM: 3000000.5 Hz",
       [&](KD_HANDLE h) {
         // Just above 3000000 Hz, which PwmParameterBlockAndAppliedValues shows is accepted.
         double f = 3000000.5;
         return KD_RX_PTC_SetPWM(h, 1, 48e6, &f, nullptr, nullptr);
       }},
      {"PWM: 0 Hz",
       [&](KD_HANDLE h) {
         double f = 0;
         return KD_RX_PTC_SetPWM(h, 1, 48e6, &f, nullptr, nullptr);
       }},
      {"PWM: negative",
       [&](KD_HANDLE h) {
         double f = -1000;
         return KD_RX_PTC_SetPWM(h, 1, 48e6, &f, nullptr, nullptr);
       }},
      {"PWM: NaN frequency",
       [&](KD_HANDLE h) {
         double f = nan;
         return KD_RX_PTC_SetPWM(h, 1, 48e6, &f, nullptr, nullptr);
       }},
      {"PWM: duty above 1",
       [&](KD_HANDLE h) {
         // 1.0 is accepted in PwmParameterBlockAndAppliedValues, so this is just past the limit.
         double d = 1.0001;
         return KD_RX_PTC_SetPWM(h, 1, 48e6, &frequency, &d, nullptr);
       }},
      {"PWM: NaN duty",
       [&](KD_HANDLE h) {
         double d = nan;
         return KD_RX_PTC_SetPWM(h, 1, 48e6, &frequency, &d, nullptr);
       }},
      {"PWM: phase below -1",
       [&](KD_HANDLE h) {
         // -1.0 is accepted there, so -1.5 is outside the range.
         double p = -1.5;
         return KD_RX_PTC_SetPWM(h, 1, 48e6, &frequency, nullptr, &p);
       }},
      {"timer status: no output", [&](KD_HANDLE h) { return KD_RX_PTC_ReadStatus(h, nullptr); }},
      {"timer count: no values", [&](KD_HANDLE h) { return KD_RX_PTC_SetCount(h, 1, nullptr); }},
      {"timer count: no channel", [&](KD_HANDLE h) { return KD_RX_PTC_GetCount(h, 0, values16); }},
      {"pulses: zero", [&](KD_HANDLE h) { return KD_RX_PTC_SetNumberOfPulse(h, 1, 0); }},
      {"pulses: no output", [&](KD_HANDLE h) { return KD_RX_PTC_GetNumberOfPulse(h, 1, nullptr); }},
      {"D/A mode: 100000.5 Hz",
       [&](KD_HANDLE h) {
         // 100000 Hz is accepted in DacModeBlockAndAppliedFrequency.
         double f = 100000.5;
         return KD_RX_DAC_SetMode(h, 1, &f, 0, 1, 0);
       }},
      {"D/A mode: 1000 Hz without conversions",
       [&](KD_HANDLE h) {
         // A conversion count of 0 is refused for 1000 Hz, although frequency 0 with 0 conversions
         // is accepted in DacModeBlockAndAppliedFrequency.
         double f = 1000;
         return KD_RX_DAC_SetMode(h, 1, &f, 0, 0, 0);
       }},
      {"D/A mode: negative",
       [&](KD_HANDLE h) {
         double f = -1;
         return KD_RX_DAC_SetMode(h, 1, &f, 0, 1, 0);
       }},
      {"D/A mode: NaN",
       [&](KD_HANDLE h) {
         double f = nan;
         return KD_RX_DAC_SetMode(h, 1, &f, 0, 1, 0);
       }},
      {"D/A mode: mask 4", [&](KD_HANDLE h) { return KD_RX_DAC_SetMode(h, 4, nullptr, 0, 0, 0); }},
      {"D/A write: mask 4", [&](KD_HANDLE h) { return KD_RX_DAC_WriteData(h, 4, values16); }},
      {"D/A read: no buffer", [&](KD_HANDLE h) { return KD_RX_DAC_ReadData(h, 3, nullptr); }},
      {"D/A start: mask 0", [&](KD_HANDLE h) { return KD_RX_DAC_Start(h, 0); }},
      {"D/A count: no output", [&](KD_HANDLE h) { return KD_RX_DAC_GetCount(h, 1, nullptr); }},
      {"counter mode: mask 0x100", [&](KD_HANDLE h) { return KD_RX_SWC_SetMode(h, 0x100, 1); }},
      {"counter count: mask 0x100", [&](KD_HANDLE h) { return KD_RX_SWC_SetCount(h, 0x100, values32); }},
      {"counter count: no output", [&](KD_HANDLE h) { return KD_RX_SWC_GetCount(h, 0xFF, nullptr); }},
      {"serial mode: channel 4", [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 4, 9600, 0, "a", 1); }},
      {"serial mode: channel 7", [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 7, 9600, 0, "a", 1); }},
      {"serial mode: 3 characters", [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 1, 9600, 0, "abc", 3); }},
      {"serial mode: count -2", [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 1, 9600, 0, "ab", -2); }},
      {"serial mode: characters missing", [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 1, 9600, 0, nullptr, 1); }},
      {"serial status: channel 7", [&](KD_HANDLE h) { return KD_RX_SCI_ReadStatus(h, 7, &byte, values32); }},
      {"serial send: 512 bytes", [&](KD_HANDLE h) { return KD_RX_SCI_SendData(h, 1, data.data(), 512, values32); }},
      {"serial send: no data", [&](KD_HANDLE h) { return KD_RX_SCI_SendData(h, 1, nullptr, 10, values32); }},
      {"serial receive: 512 bytes",
       [&](KD_HANDLE h) { return KD_RX_SCI_ReceiveData(h, 1, data.data(), 512, values32); }},
      {"serial receive: channel 7", [&](KD_HANDLE h) { return KD_RX_SCI_ReceiveData(h, 7, data.data(), 5, values32); }},
      {"serial send: size 0 is done at once",
       [&](KD_HANDLE h) { return KD_RX_SCI_SendData(h, 1, data.data(), 0, values32); }, KD_OK},
      {"port read: no output", [&](KD_HANDLE h) { return KD_RX_PORT_Read8Bit(h, 1, nullptr); }},
      {"port write: mask 0 changes nothing", [&](KD_HANDLE h) { return KD_RX_PORT_Write8Bit(h, 1, 0xFF, 0); }, KD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set to 77 before every call, so the check below proves each serial send and receive writes 0
    // to the count, including the size-0 send that returns KD_OK.
    values32[0] = 77;
    EXPECT_EQ(c.call(handle()), c.expected);
    if (std::string(c.what).starts_with("serial send") || std::string(c.what).starts_with("serial receive")) {
      EXPECT_EQ(values32[0], 0u) << "the count output is 0 after a refusal";
    }
  }
  int notAHandle = 0;
  // The address of a local int is not a handle the library gave out.
  EXPECT_EQ(KD_RX_PTC_Start(&notAHandle, 1), KD_INVALID_HANDLE);
  EXPECT_EQ(KD_RX_PORT_Write8Bit(&notAHandle, 1, 1, 1), KD_INVALID_HANDLE);
  // No refusal wrote back into the caller's frequency.
  EXPECT_EQ(frequency, 1000);
  // Nothing at all was sent, not even by the cases that returned KD_OK.
  EXPECT_TRUE(board_.Requests().empty());
}

// What each call puts on the wire: command, Param32, Param16, and the data
// (big-endian values in the caller's order) or the size asked for.
TEST_F(IoFunctionsTest, RequestsOnTheWire) {
  // Every byte is distinct, so a byte swap or a reordering shows up in the data comparison.
  const std::uint16_t timerCounts[8] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10};
  // The last value puts its high bit first on the wire, as 0x80 0 0 0.
  const std::uint32_t counterCounts[8] = {1, 2, 3, 4, 5, 6, 7, 0x80000000};
  const std::uint16_t dacValues[2] = {0x1234, 0xABCD};
  std::uint16_t values16[8];
  std::uint32_t values32[8];
  std::uint8_t byte;
  // 511 bytes is the largest serial send; 512 is refused in RefusalsSendNothing.
  Bytes buffer(511, 0x42);
  Bytes timerCountBytes, counterCountBytes;
  // The expected data is big-endian in the caller's order: 0x0102 becomes 01 02.
  for (std::uint16_t v : timerCounts) {
    timerCountBytes.insert(timerCountBytes.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  for (std::uint32_t v : counterCounts) {
    counterCountBytes.insert(counterCountBytes.end(),
                             {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  struct Case {
    const char* what;
    std::function<KD_STATUS(KD_HANDLE)> call;
    std::uint16_t command;
    std::uint32_t param32, param16;
    Bytes data;          // data sent
    std::uint32_t size;  // Size field: data sent or bytes asked for
  };
  // Values are taken from the start of the caller's array whatever the mask: timer mask 0x0001
  // sends timerCounts[0] as 01 02, counter mask 0x80 sends counterCounts[0] as 0 0 0 1, and D/A
  // mask 2 sends 0x1234. Reads send no data and put the byte count they ask for in size: 2 per
  // timer count or D/A value, and 4 per counter.
  const Case cases[] = {
      {"timer mode sent as given", [&](KD_HANDLE h) { return KD_RX_PTC_SetMode(h, 0x0001, 0x5A53); }, 0x8051, 0, 1,
       {0x5A, 0x53}, 2},
      {"eight timer counts", [&](KD_HANDLE h) { return KD_RX_PTC_SetCount(h, 0xC7C7, timerCounts); }, 0x8056, 0,
       0xC7C7, timerCountBytes, 16},
      {"one timer count", [&](KD_HANDLE h) { return KD_RX_PTC_SetCount(h, 0x0001, timerCounts); }, 0x8056, 0, 1,
       {0x01, 0x02}, 2},
      {"read eight timer counts", [&](KD_HANDLE h) { return KD_RX_PTC_GetCount(h, 0xC7C7, values16); }, 0x0057, 0,
       0xC7C7, {}, 16},
      {"read one timer count", [&](KD_HANDLE h) { return KD_RX_PTC_GetCount(h, 0x4000, values16); }, 0x0057, 0,
       0x4000, {}, 2},
      {"timer start", [&](KD_HANDLE h) { return KD_RX_PTC_Start(h, 0x0107); }, 0x0053, 0, 0x0107, {}, 0},
      {"timer status", [&](KD_HANDLE h) { return KD_RX_PTC_ReadStatus(h, values32); }, 0x0055, 0, 0, {}, 4},
      {"pulses", [&](KD_HANDLE h) { return KD_RX_PTC_SetNumberOfPulse(h, 2, 0x01020304); }, 0x8058, 0, 2,
       {1, 2, 3, 4}, 4},
      {"pulses left", [&](KD_HANDLE h) { return KD_RX_PTC_GetNumberOfPulse(h, 2, values32); }, 0x0059, 0, 2, {}, 4},
      {"two D/A values", [&](KD_HANDLE h) { return KD_RX_DAC_WriteData(h, 3, dacValues); }, 0x8042, 0, 3,
       {0x12, 0x34, 0xAB, 0xCD}, 4},
      {"one D/A value", [&](KD_HANDLE h) { return KD_RX_DAC_WriteData(h, 2, dacValues); }, 0x8042, 0, 2,
       {0x12, 0x34}, 2},
      {"read two D/A values", [&](KD_HANDLE h) { return KD_RX_DAC_ReadData(h, 3, values16); }, 0x0043, 0, 3, {}, 4},
      {"read one D/A value", [&](KD_HANDLE h) { return KD_RX_DAC_ReadData(h, 1, values16); }, 0x0043, 0, 1, {}, 2},
      {"D/A conversions left", [&](KD_HANDLE h) { return KD_RX_DAC_GetCount(h, 2, values32); }, 0x0046, 0, 2, {}, 4},
      {"D/A stop", [&](KD_HANDLE h) { return KD_RX_DAC_Stop(h, 3); }, 0x0045, 0, 3, {}, 0},
      {"counter mode", [&](KD_HANDLE h) { return KD_RX_SWC_SetMode(h, 0x81, 0x1234); }, 0x8061, 0, 0x81,
       {0x12, 0x34}, 2},
      {"eight counter counts", [&](KD_HANDLE h) { return KD_RX_SWC_SetCount(h, 0xFF, counterCounts); }, 0x8064, 0,
       0xFF, counterCountBytes, 32},
      {"one counter count", [&](KD_HANDLE h) { return KD_RX_SWC_SetCount(h, 0x80, counterCounts); }, 0x8064, 0, 0x80,
       {0, 0, 0, 1}, 4},
      {"read eight counter counts", [&](KD_HANDLE h) { return KD_RX_SWC_GetCount(h, 0xFF, values32); }, 0x0065, 0,
       0xFF, {}, 32},
      {"counter start", [&](KD_HANDLE h) { return KD_RX_SWC_Start(h, 0x0F); }, 0x0062, 0, 0x0F, {}, 0},
      {"serial mode, two characters",
       [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 2, 0x11223344, 0x55667788, "ab", 2); }, 0x8071, 0, 2,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 'a', 'b', 0x00, 0x02}, 12},
      {"serial mode, one character", [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 6, 1, 2, "ab", 1); }, 0x8071, 0,
       6, {0, 0, 0, 1, 0, 0, 0, 2, 'a', 0, 0x00, 0x01}, 12},
      {"serial mode, characters unused", [&](KD_HANDLE h) { return KD_RX_SCI_SetMode(h, 0, 1, 2, nullptr, -1); },
       0x8071, 0, 0, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF}, 12},
      {"511 bytes through channel 4",
       [&](KD_HANDLE h) { return KD_RX_SCI_SendData(h, 4, buffer.data(), 511, nullptr); }, 0x8073, 0, 4, buffer, 511},
      {"serial receive", [&](KD_HANDLE h) { return KD_RX_SCI_ReceiveData(h, 3, buffer.data(), 100, nullptr); },
       0x0074, 0, 3, {}, 100},
      {"serial status", [&](KD_HANDLE h) { return KD_RX_SCI_ReadStatus(h, 5, &byte, nullptr); }, 0x0072, 0, 5, {}, 3},
      {"port write", [&](KD_HANDLE h) { return KD_RX_PORT_Write8Bit(h, 5, 0xA5, 0x0F); }, 0x8021, 5, 0,
       {0xA5, 0x0F}, 2},
      {"port read", [&](KD_HANDLE h) { return KD_RX_PORT_Read8Bit(h, 7, &byte); }, 0x0022, 7, 0, {}, 1},
  };
  // The serial mode block is 12 bytes: both 32-bit values, two character bytes (0 for an unused
  // one), then the count as 16 bits, with -1 as FF FF. The port calls put the port number in
  // param32.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(handle()), KD_OK);
    const auto request = OnlyRequest();
    EXPECT_EQ(request.Number("command"), c.command);
    EXPECT_EQ(request.Number("param32"), c.param32);
    EXPECT_EQ(request.Number("param16"), c.param16);
    EXPECT_EQ(request.Number("size"), c.size);
    EXPECT_EQ(request.Data(), c.data);
  }
}

// Each value that is set is read back from rxsim's state in the same order it was given.
TEST_F(IoFunctionsTest, ValuesComeBackInTheCallersOrder) {
  // 0xFFFF checks that all 16 bits of the last entry come back.
  const std::uint16_t timerCounts[8] = {1, 2, 3, 4, 5, 6, 7, 0xFFFF};
  ASSERT_EQ(KD_RX_PTC_SetCount(handle(), 0xC7C7, timerCounts), KD_OK);
  std::uint16_t timerBack[8] = {};
  ASSERT_EQ(KD_RX_PTC_GetCount(handle(), 0xC7C7, timerBack), KD_OK);
  EXPECT_TRUE(std::equal(std::begin(timerCounts), std::end(timerCounts), timerBack));

  const std::uint32_t counts[8] = {10, 20, 30, 40, 50, 60, 70, 0xDEADBEEF};
  ASSERT_EQ(KD_RX_SWC_SetCount(handle(), 0xFF, counts), KD_OK);
  std::uint32_t countsBack[8] = {};
  ASSERT_EQ(KD_RX_SWC_GetCount(handle(), 0xFF, countsBack), KD_OK);
  EXPECT_TRUE(std::equal(std::begin(counts), std::end(counts), countsBack));

  const std::uint16_t dac[2] = {0x0123, 0x0FED};
  ASSERT_EQ(KD_RX_DAC_WriteData(handle(), 3, dac), KD_OK);
  std::uint16_t dacBack[2] = {};
  ASSERT_EQ(KD_RX_DAC_ReadData(handle(), 3, dacBack), KD_OK);
  EXPECT_EQ(dacBack[0], 0x0123);
  EXPECT_EQ(dacBack[1], 0x0FED);

  // Only bits in the mask are written: 0xA5 & 0xF0 = 0xA0, and the other bits read back as 0 here.
  ASSERT_EQ(KD_RX_PORT_Write8Bit(handle(), 9, 0xA5, 0xF0), KD_OK);
  std::uint8_t port = 0;
  ASSERT_EQ(KD_RX_PORT_Read8Bit(handle(), 9, &port), KD_OK);
  EXPECT_EQ(port, 0xA0);

  // rxsim loops a channel's output back to its input.
  const char text[] = "hello";
  std::uint32_t sent = 0, received = 0, waiting = 0;
  // Preset to 0xEE, so reading 0 proves the status was written.
  std::uint8_t status = 0xEE;
  ASSERT_EQ(KD_RX_SCI_SendData(handle(), 1, text, 5, &sent), KD_OK);
  EXPECT_EQ(sent, 5u);
  ASSERT_EQ(KD_RX_SCI_ReadStatus(handle(), 1, &status, &waiting), KD_OK);
  EXPECT_EQ(waiting, 5u);
  EXPECT_EQ(status, 0u);
  // The buffer is larger than 5, so received shows how many looped-back bytes there were, not the
  // buffer size.
  char in[16] = {};
  ASSERT_EQ(KD_RX_SCI_ReceiveData(handle(), 1, in, sizeof in, &received), KD_OK);
  EXPECT_EQ(received, 5u);
  EXPECT_STREQ(in, "hello");

  // A failed read stores nothing.
  board_.Fault(0x0065, 1, "error 0xFF01");
  // The fault on 0x0065, the counter read seen in RequestsOnTheWire, makes this call fail with
  // KD_TIMEOUT; the preset 5s show that neither end of the array was written.
  std::uint32_t untouched[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(KD_RX_SWC_GetCount(handle(), 0xFF, untouched), KD_TIMEOUT);
  EXPECT_EQ(untouched[0], 5u);
  EXPECT_EQ(untouched[7], 5u);
}

// Reads the big-endian double stored at offset in a parameter block.
double DoubleAt(const Bytes& block, std::size_t offset) { return platform::LoadBeDouble(block.data() + offset); }

TEST_F(IoFunctionsTest, PwmParameterBlockAndAppliedValues) {
  // Defaults for duty and phase; only the frequency comes back.
  double frequency = 300000;
  // 1 MHz clock on the channel in mask 0x0001; null duty and phase use the defaults checked below.
  ASSERT_EQ(KD_RX_PTC_SetPWM(handle(), 0x0001, 1e6, &frequency, nullptr, nullptr), KD_OK);
  auto request = OnlyRequest();
  EXPECT_EQ(request.Number("command"), 0x8052u);
  EXPECT_EQ(request.Number("param16"), 1u);
  const Bytes block = request.Data();
  // Layout of the 64-byte block: clock at 0, frequency at 8, duty at 16 (default 0.5), phase at 48
  // (default 0); other offsets are not checked.
  ASSERT_EQ(block.size(), 64u);
  EXPECT_EQ(DoubleAt(block, 0), 1e6);
  EXPECT_EQ(DoubleAt(block, 8), 300000.0);
  EXPECT_EQ(DoubleAt(block, 16), 0.5);
  EXPECT_EQ(DoubleAt(block, 48), 0.0);
  // The timer divides 1 MHz by a whole number of counts: 3.
  EXPECT_DOUBLE_EQ(frequency, 1e6 / 3);

  // Duty and phase given: the applied ones are written back.
  frequency = 300000;
  // With 3 counts per period, the board applies 2 of the 3 counts for both duty and phase, so each
  // is written back as 2/3.
  double duty = 0.5, phase = 0.5;
  ASSERT_EQ(KD_RX_PTC_SetPWM(handle(), 0x0001, 1e6, &frequency, &duty, &phase), KD_OK);
  EXPECT_DOUBLE_EQ(duty, 2.0 / 3);
  EXPECT_DOUBLE_EQ(phase, 2.0 / 3);
  // Drops this call's request so the log holds only what later calls send.
  board_.Requests();

  // The limits themselves are accepted.
  frequency = 3000000;
  duty = 1.0;
  phase = -1.0;
  // 48e6 / 3e6 is exactly 16 counts, so frequency, duty 1 and phase -1 all come back unchanged.
  EXPECT_EQ(KD_RX_PTC_SetPWM(handle(), 0x8000, 48e6, &frequency, &duty, &phase), KD_OK);
  EXPECT_EQ(frequency, 3000000);
  EXPECT_EQ(duty, 1.0);
  EXPECT_EQ(phase, -1.0);
  board_.Requests();

  // A refused setting leaves the caller's values.
  board_.Fault(0x8052, 1, "error 0x0010");
  // Values that differ from the last call show the failed call, reported as KD_INVALID_ARGS, wrote
  // nothing back.
  frequency = 1000;
  duty = 0.25;
  EXPECT_EQ(KD_RX_PTC_SetPWM(handle(), 0x0001, 1e6, &frequency, &duty, nullptr), KD_INVALID_ARGS);
  EXPECT_EQ(frequency, 1000);
  EXPECT_EQ(duty, 0.25);
}

TEST_F(IoFunctionsTest, DacModeBlockAndAppliedFrequency) {
  double frequency = 100000;
  // The 20-byte block is the frequency as a double, then the last three arguments in reverse
  // order: the sixth at 8, the fifth at 12, the fourth at 16.
  ASSERT_EQ(KD_RX_DAC_SetMode(handle(), 3, &frequency, 0x44444444, 0x55555555, 0x66666666), KD_OK);
  auto request = OnlyRequest();
  EXPECT_EQ(request.Number("command"), 0x8041u);
  EXPECT_EQ(request.Number("param16"), 3u);
  const Bytes block = request.Data();
  ASSERT_EQ(block.size(), 20u);
  EXPECT_EQ(DoubleAt(block, 0), 100000.0);
  EXPECT_EQ(platform::LoadBe32(block.data() + 8), 0x66666666u);
  EXPECT_EQ(platform::LoadBe32(block.data() + 12), 0x55555555u);
  EXPECT_EQ(platform::LoadBe32(block.data() + 16), 0x44444444u);
  // 100000 Hz is taken exactly, so nothing changes.
  EXPECT_EQ(frequency, 100000);

  // 7 Hz is not a frequency the conversion timer has: the board says which it took.
  frequency = 7;
  // 10 conversions, since a nonzero frequency needs a nonzero conversion count.
  ASSERT_EQ(KD_RX_DAC_SetMode(handle(), 1, &frequency, 0, 10, 0), KD_OK);
  EXPECT_NE(frequency, 7);
  EXPECT_NEAR(frequency, 7, 0.01);
  board_.Requests();

  // Frequency 0 needs no conversion count; no frequency at all sends 0.
  frequency = 0;
  // Frequency 0 is accepted with 0 conversions, unlike 1000 Hz in RefusalsSendNothing.
  EXPECT_EQ(KD_RX_DAC_SetMode(handle(), 1, &frequency, 0, 0, 0), KD_OK);
  EXPECT_EQ(KD_RX_DAC_SetMode(handle(), 2, nullptr, 0, 0, 0), KD_OK);
  auto requests = board_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The call with no frequency sent 0.0 in the frequency slot.
  EXPECT_EQ(DoubleAt(requests[1].Data(), 0), 0.0);

  std::uint32_t conversions = 0;
  // The fifth argument is the count that GetCount reports afterwards, 1234 here.
  ASSERT_EQ(KD_RX_DAC_SetMode(handle(), 2, nullptr, 0, 1234, 0), KD_OK);
  ASSERT_EQ(KD_RX_DAC_GetCount(handle(), 2, &conversions), KD_OK);
  EXPECT_EQ(conversions, 1234u);
}

}  // namespace
}  // namespace kdrx
