// Many threads at once, meant to run under ThreadSanitizer as well: eight
// threads opening, using and closing boards (256 handles in all) while
// another reads and clears the user log, and KD_RX_CloseAll racing an
// application's sub thread that reads a busy sub channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "process_holdings.h"
#include "rxsim_process.h"

namespace kdrx::testing {
namespace {

using namespace std::chrono_literals;

std::string AddressOf(const rxsim_testing::RxsimProcess& board) {
  return "127.0.0.1:" + std::to_string(board.port());
}

TEST(Concurrency, EightThreadsOpenUseAndCloseBoardsWhileTheLogIsRead) {
  constexpr int kThreads = 8;
  constexpr int kOpensEach = 32;  // 256 handles in all
  // rxsim serves one connection at a time: a board for each thread.
  std::vector<std::unique_ptr<rxsim_testing::RxsimProcess>> boards;
  for (int i = 0; i < kThreads; ++i) boards.push_back(std::make_unique<rxsim_testing::RxsimProcess>());
  LoadedLibrary library("[LAN]\nDisconnectTimeout=1000\n");
  KD_RX_LogEnable();
  const Holdings before = Holdings::Now();

  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::thread logReader([&] {
    std::vector<char> text;
    while (!done) {
      std::uint32_t size = 0;
      KD_RX_GetLogA(nullptr, &size);
      text.resize(size + 1);
      KD_RX_GetLogA(text.data(), &size);
      KD_RX_ClearLog();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      const std::string address = AddressOf(*boards[t]);
      std::uint8_t data[16];
      for (int i = 0; i < kOpensEach; ++i) {
        KD_HANDLE handle = nullptr;
        if (KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN) != KD_OK) {
          ++failures;
          continue;
        }
        std::uint32_t version = 0;
        for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(t * 31 + i);
        std::uint8_t back[16] = {};
        if (KD_RX_GetFirmwareVersion(handle, &version) != KD_OK ||
            KD_RX_WriteData(handle, 0x1000, data, sizeof data, 0) != KD_OK ||
            KD_RX_ReadData(handle, 0x1000, back, sizeof back, 0) != KD_OK ||
            std::memcmp(data, back, sizeof data) != 0) {
          ++failures;
        }
        if (KD_RX_Close(handle) != KD_OK) ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  done = true;
  logReader.join();
  KD_RX_LogDisable();

  EXPECT_EQ(failures.load(), 0);
  const Holdings after = Holdings::Settled(before);
  EXPECT_LE(after.descriptors, before.descriptors) << "descriptors leaked";
  EXPECT_LE(after.threads, before.threads) << "threads left running";
}

// Reads the sub channel until a read fails, as an application's thread does.
std::atomic<int> subThreadsRunning{0};
std::uint32_t ReadUntilFailure(KD_HANDLE handle) {
  ++subThreadsRunning;
  std::uint8_t buffer[64];
  std::uint32_t got = 0;
  while (KD_RX_ReadSubData(handle, buffer, sizeof buffer, &got, KD_INFINITE) == KD_OK) {
  }
  --subThreadsRunning;
  return 0;
}

TEST(Concurrency, CloseAllRacesASubThreadReadingABusySubChannel) {
  rxsim_testing::RxsimProcess board;
  LoadedLibrary library("[LAN]\nDisconnectTimeout=1000\n");
  const std::string address = AddressOf(board);
  std::mt19937 random(22);
  const Holdings before = Holdings::Now();
  for (int round = 0; round < 10; ++round) {
    KD_HANDLE handle = nullptr;
    ASSERT_EQ(KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN), KD_OK);
    ASSERT_EQ(KD_RX_StartSubThread(handle, ReadUntilFailure), KD_OK);
    // The board keeps the sub channel busy while the close comes; its
    // burst ends with an error once the PC has gone.
    std::thread burst([&] { board.Control("sub-burst 2000000"); });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    EXPECT_EQ(KD_RX_CloseAll(), KD_OK);
    EXPECT_EQ(subThreadsRunning.load(), 0) << "round " << round << ": the sub thread outlived CloseAll";
    EXPECT_EQ(KD_RX_CheckSubThread(handle), 0);
    std::uint32_t version = 0;
    EXPECT_EQ(KD_RX_GetFirmwareVersion(handle, &version), KD_INVALID_HANDLE);
    burst.join();
  }
  const Holdings after = Holdings::Settled(before);
  EXPECT_LE(after.descriptors, before.descriptors) << "descriptors leaked";
  EXPECT_LE(after.threads, before.threads) << "threads left running";
}

}  // namespace
}  // namespace kdrx::testing
