// Event delivery over the LAN through kdrx against a simulated board:
//  - latency: from the moment the board makes an event record (it stamps
//    its CLOCK_MONOTONIC into wParam) to the moment the application has
//    taken the message from its queue, one event at a time;
//  - sustained rate: events per second while the board sends bursts of
//    100000 records back to back, every event checked for order.
//
//   kdrx_event_bench [latency samples] [burst rounds]
//   umockdev-wrapper kdrx_event_bench [samples] [rounds] usb   (the board on USB)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kdrx/kdrx.h"
#include "rxsim_process.h"

namespace {

constexpr std::uint32_t kEventMessage = 0x400;
constexpr std::uint32_t kBurst = 100000;

std::uint32_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000u);
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "event_bench: %s\n", what);
    std::exit(1);
  }
}

KD_MESSAGE Take(std::uint32_t queue) {
  KD_MESSAGE message{};
  Check(KD_MQ_Take(queue, &message, 10000) == KD_OK, "an event did not arrive");
  return message;
}

void Latency(rxsim_testing::RxsimProcess& board, std::uint32_t queue, int samples) {
  std::vector<std::uint32_t> micros;
  micros.reserve(samples);
  for (int i = 0; i < samples + 100; ++i) {
    board.ControlOk("event 0 now 0");
    const KD_MESSAGE message = Take(queue);
    const std::uint32_t latency = MonotonicMicroseconds() - message.wParam;
    if (i >= 100) micros.push_back(latency);  // the first ones warm caches and the scheduler up
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::printf("latency board -> queue (us, %d events one at a time): median %u  p90 %u  p99 %u  max %u\n", samples,
              at(0.5), at(0.9), at(0.99), micros.back());
}

// CPU time of this process (library threads and the taking thread), which
// a loaded machine disturbs less than the wall clock.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void SustainedRate(rxsim_testing::RxsimProcess& board, std::uint32_t queue, int rounds) {
  const double cpuStart = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::thread feeder([&] {
    for (int round = 0; round < rounds; ++round) {
      board.ControlOk("event 0 1 " + std::to_string(round * kBurst) + " " + std::to_string(kBurst) + " 1");
    }
  });
  const std::uint32_t total = static_cast<std::uint32_t>(rounds) * kBurst;
  for (std::uint32_t i = 0; i < total; ++i) {
    const KD_MESSAGE message = Take(queue);
    Check(message.lParam == i && message.message == kEventMessage, "an event was lost or out of order");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  feeder.join();
  std::printf("sustained: %u events in %.3f s = %.0f events/s (%.1f MB/s of records), none lost\n", total, seconds,
              total / seconds, total * 28.0 / seconds / 1e6);
  std::printf("application CPU per event (monitor thread + taking thread): %.2f us\n", cpu / total * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const bool onUsb = argc > 3 && std::string(argv[3]) == "usb";
  rxsim_testing::RxsimProcess board(onUsb ? std::vector<std::string>{"--usb", "serial=RXBENCH1"}
                                          : std::vector<std::string>{});
  KD_HANDLE handle = nullptr;
  if (onUsb) {
    // umockdev's preload library finds the board's test bed through this.
    setenv("UMOCKDEV_DIR", board.ControlOk("usb").c_str(), 1);
    Check(KD_RX_OpenByAddrA(&handle, "RXBENCH1", KD_IF_USB) == KD_OK, "cannot open the board on USB");
  } else {
    const std::string address = "127.0.0.1:" + std::to_string(board.port());
    Check(KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN) == KD_OK, "cannot open the board");
  }
  std::printf("board on %s\n", onUsb ? "USB (umockdev)" : "the LAN (loopback)");
  std::uint32_t queue = 0;
  Check(KD_MQ_Create(&queue) == KD_OK, "no queue");
  KD_EVENT_PARAM param{};
  param.targetWindow = queue;
  param.eventMessage = kEventMessage;
  param.enableMask = 0x10;
  param.ad[0] = 1000;
  param.adCmp[0] = 100;
  Check(KD_RX_EVENT_SetMonitoring(handle, &param, nullptr) == KD_OK, "monitoring does not start");

  Latency(board, queue, samples);
  SustainedRate(board, queue, rounds);

  KD_RX_Close(handle);
  KD_MQ_Destroy(queue);
  return 0;
}
