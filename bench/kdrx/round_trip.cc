// Round trips per second through kdrx against a simulated board, next to a
// plain socket client sending the same bytes to the same board, measured in
// one run with both processes on one CPU: kdrx's own cost per exchange is
// the difference (cross-CPU wake-ups would drown it).
//
//   kdrx_round_trip [iterations per round] [rounds]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "kdrx/kdrx.h"
#include "rxsim_process.h"
#include "wire_client.h"

namespace {

using Clock = std::chrono::steady_clock;

void PinToCpu0(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  // Every thread of the process, not only its first.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') sched_setaffinity(std::atoi(entry->d_name), sizeof set, &set);
    }
    closedir(dir);
  }
}

void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ReceiveAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

struct Variant {
  std::function<void()> setup, body, teardown;
  std::vector<double> perRound;  // ns per call
};

// Runs the variants round after round, interleaved, so a change in the
// machine's load falls on all of them alike.
void Measure(int iterations, int rounds, std::vector<Variant*> variants) {
  for (int r = 0; r < rounds; ++r) {
    for (Variant* v : variants) {
      v->setup();
      for (int i = 0; i < iterations / 10; ++i) v->body();  // warm up
      const auto start = Clock::now();
      for (int i = 0; i < iterations; ++i) v->body();
      const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      v->teardown();
      v->perRound.push_back(elapsed / iterations);
    }
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median of the per-round ratios: each ratio compares runs made moments apart.
double MedianRatio(const Variant& a, const Variant& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.perRound.size(); ++i) ratios.push_back(a.perRound[i] / b.perRound[i]);
  return Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  rxsim_testing::RxsimProcess board({"--allow-unauthenticated"});
  PinToCpu0(board.pid());
  PinToCpu0(getpid());
  const std::string address = "127.0.0.1:" + std::to_string(board.port());

  KD_HANDLE handle = nullptr;
  auto openKdrx = [&] {
    if (KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN) != KD_OK) std::abort();
  };
  auto closeKdrx = [&] { KD_RX_Close(handle); };

  int raw = -1;
  auto openRaw = [&] {
    raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(board.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(raw, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
  };
  auto closeRaw = [&] { close(raw); };
  std::uint16_t rawId = 0;

  // 1. The firmware version query: a 16-byte request, a 20-byte answer.
  auto kdrxQuery = [&] {
    std::uint32_t version;
    if (KD_RX_GetFirmwareVersion(handle, &version) != KD_OK) std::abort();
  };
  auto rawQuery = [&] {
    rxsim_test::Header h;
    h.id = ++rawId;
    h.command = 0x0001;
    h.size = 4;
    const rxsim_test::Bytes request = rxsim_test::EncodeHeader(h);
    std::uint8_t answer[20];
    SendAll(raw, request.data(), request.size());
    ReceiveAll(raw, answer, sizeof answer);
  };
  // 2. The same bytes through the raw transfer calls.
  auto kdrxTransfer = [&] {
    rxsim_test::Header h;
    h.id = ++rawId;
    h.command = 0x0001;
    h.size = 4;
    const rxsim_test::Bytes request = rxsim_test::EncodeHeader(h);
    std::uint8_t answer[20];
    std::uint32_t count = 0;
    if (KD_RX_Send(handle, request.data(), 16, &count) != KD_OK) std::abort();
    if (KD_RX_Receive(handle, answer, 20, &count) != KD_OK) std::abort();
  };

  Variant query{openKdrx, kdrxQuery, closeKdrx, {}};
  Variant plain{openRaw, rawQuery, closeRaw, {}};
  Variant transfer{openKdrx, kdrxTransfer, closeKdrx, {}};
  Measure(iterations, rounds, {&plain, &query, &transfer});
  const double rawNs = Median(plain.perRound);
  const double kdrxQueryNs = Median(query.perRound);
  const double kdrxTransferNs = Median(transfer.perRound);

  std::printf("Round trips against rxsim on loopback, one CPU, %d rounds x %d, medians:\n", rounds, iterations);
  std::printf("  raw socket client (16 B out, 20 B back)    %8.2f us  %9.0f /s\n", rawNs / 1000, 1e9 / rawNs);
  std::printf("  KD_RX_GetFirmwareVersion                   %8.2f us  %9.0f /s  ratio %.3f\n", kdrxQueryNs / 1000,
              1e9 / kdrxQueryNs, MedianRatio(query, plain));
  std::printf("  KD_RX_Send + KD_RX_Receive (same bytes)    %8.2f us  %9.0f /s  ratio %.3f\n",
              kdrxTransferNs / 1000, 1e9 / kdrxTransferNs, MedianRatio(transfer, plain));
  board.Stop();
  return EXIT_SUCCESS;
}
