// Code-flash programming and read-back of 512 KiB through kdrx, next to a
// raw socket client that moves the same units (272-byte write requests,
// 16-byte answers; 16-byte read requests, 272-byte answers) to and from the
// same rxsim. The program pins itself to one CPU (the first it may use)
// before it starts rxsim, which inherits the affinity: on one CPU the two
// processes hand the CPU to each other at every exchange, as they would
// under taskset, and cross-CPU wake-ups do not blur the difference.
//
//   build/default/bench/kdrx/kdrx-flash-bench [rounds]
//
// Prints units per second for each client and direction (best round) and
// kdrx's ratio to the raw client: of the best rounds, and the median of the
// ratios of rounds run back to back, which a busy machine disturbs less;
// then the CPU time the client process spends per unit in each case.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_codes.h"
#include "kdrx/kdrx.h"
#include "rxsim_process.h"

namespace {

constexpr std::uint32_t kCodeFlash = 0xFFF80000;
constexpr std::uint32_t kImageSize = 512 * 1024;
constexpr std::uint32_t kUnit = 256;
constexpr std::uint32_t kUnits = kImageSize / kUnit;
constexpr std::size_t kHeader = rxwire::kHeaderSize;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time of the work; adds the CPU time this process spent on it (user
// and system, rxsim not included) to *cpuSeconds.
double Time(const std::function<void()>& work, double* cpuSeconds) {
  const double cpuStart = ProcessCpuSeconds();
  const auto start = Clock::now();
  work();
  const double wall = Seconds(Clock::now() - start);
  *cpuSeconds += ProcessCpuSeconds() - cpuStart;
  return wall;
}

void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint16_t GetBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint16_t Sum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return static_cast<std::uint16_t>(sum);
}

// The shortest client that speaks the unit commands: blocking socket, no
// retries, a unit failing any check ends the run.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "raw client: connect");
  }
  ~RawClient() {
    shutdown(fd_, SHUT_WR);
    char drain[64];
    while (recv(fd_, drain, sizeof drain, 0) > 0) {
    }
    close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Write(const std::vector<std::uint8_t>& image) {
    std::uint8_t packet[kHeader + kUnit];
    std::uint8_t answer[kHeader];
    for (std::uint32_t i = 0; i < kUnits; ++i) {
      const std::uint8_t* unit = image.data() + i * kUnit;
      Header(packet, rxwire::kFlashWriteData, kCodeFlash + i * kUnit, Sum(unit, kUnit));
      std::memcpy(packet + kHeader, unit, kUnit);
      SendAll(packet, sizeof packet);
      ReceiveAll(answer, sizeof answer);
      Require(GetBe16(answer + 2) == id_ && GetBe16(answer + 14) == 0 && GetBe16(answer + 6) == 0,
              "raw client: write answer");
    }
  }

  void Read(std::vector<std::uint8_t>& image) {
    std::uint8_t request[kHeader];
    std::uint8_t answer[kHeader + kUnit];
    for (std::uint32_t i = 0; i < kUnits; ++i) {
      Header(request, rxwire::kFlashReadData, kCodeFlash + i * kUnit, 0);
      SendAll(request, sizeof request);
      ReceiveAll(answer, sizeof answer);
      Require(GetBe16(answer + 2) == id_ && GetBe16(answer + 14) == 0 && GetBe16(answer + 6) == kUnit &&
                  GetBe16(answer + 12) == Sum(answer + kHeader, kUnit),
              "raw client: read answer");
      std::memcpy(image.data() + i * kUnit, answer + kHeader, kUnit);
    }
  }

 private:
  void Header(std::uint8_t* out, std::uint16_t command, std::uint32_t address, std::uint16_t checksum) {
    PutBe16(out, rxwire::kProtocolVersion);
    PutBe16(out + 2, ++id_);
    PutBe16(out + 4, command);
    PutBe16(out + 6, kUnit);
    PutBe32(out + 8, address);
    PutBe16(out + 12, checksum);
    PutBe16(out + 14, 0);
  }
  void SendAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      Require(n > 0, "raw client: send");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  void ReceiveAll(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = recv(fd_, data, size, 0);
      Require(n > 0, "raw client: receive");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  std::uint16_t id_ = 0;
};

// Units per second of one round of each client, kept in pairs: a pair ran
// back to back, so its ratio is measured under the same load.
struct Round {
  double kdrxWrite, kdrxRead, rawWrite, rawRead;
};

double Best(const std::vector<Round>& rounds, double Round::*field) {
  double best = 0;
  for (const Round& round : rounds) best = std::max(best, round.*field);
  return best;
}

double MedianRatio(const std::vector<Round>& rounds, double Round::*numerator, double Round::*denominator) {
  std::vector<double> ratios;
  for (const Round& round : rounds) ratios.push_back(round.*numerator / round.*denominator);
  std::sort(ratios.begin(), ratios.end());
  const std::size_t middle = ratios.size() / 2;
  return ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
}

// Keeps this process (and the children it starts) on the first CPU it is
// allowed; returns that CPU, or -1.
int PinToOneCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int roundCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int cpu = PinToOneCpu();
  if (cpu < 0) {
    std::fprintf(stderr, "kdrx-flash-bench: cannot pin to one CPU\n");
    return EXIT_FAILURE;
  }
  std::printf("kdrx flash transfer benchmark: %u KiB of code flash in %u units of %u bytes, %d rounds, on CPU %d\n",
              kImageSize / 1024, kUnits, kUnit, roundCount, cpu);

  std::vector<std::uint8_t> image(kImageSize);
  std::mt19937 random(2024);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(random());

  try {
    rxsim_testing::RxsimProcess board({"--allow-unauthenticated"});
    const std::string address = "127.0.0.1:" + std::to_string(board.port());
    std::vector<Round> rounds;
    double kdrxCpu[2] = {}, rawCpu[2] = {};  // write, read
    std::vector<std::uint8_t> readBack(kImageSize);
    for (int n = 0; n < roundCount; ++n) {
      Round round{};
      {
        KD_HANDLE handle = nullptr;
        Require(KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN) == KD_OK, "kdrx: open");
        KD_STATUS written = KD_OK, read = KD_OK;
        const double writeSeconds =
            Time([&] { written = KD_RX_FLASH_WriteData(handle, kCodeFlash, image.data(), kImageSize); }, &kdrxCpu[0]);
        std::fill(readBack.begin(), readBack.end(), 0);
        const double readSeconds =
            Time([&] { read = KD_RX_FLASH_ReadData(handle, kCodeFlash, readBack.data(), kImageSize); }, &kdrxCpu[1]);
        KD_RX_Close(handle);
        Require(written == KD_OK && read == KD_OK && readBack == image, "kdrx: transfer");
        round.kdrxWrite = kUnits / writeSeconds;
        round.kdrxRead = kUnits / readSeconds;
      }
      board.Received();  // keeps rxsim's record of requests from growing
      {
        RawClient raw(board.port());
        const double writeSeconds = Time([&] { raw.Write(image); }, &rawCpu[0]);
        std::fill(readBack.begin(), readBack.end(), 0);
        const double readSeconds = Time([&] { raw.Read(readBack); }, &rawCpu[1]);
        Require(readBack == image, "raw client: read back");
        round.rawWrite = kUnits / writeSeconds;
        round.rawRead = kUnits / readSeconds;
      }
      board.Received();
      rounds.push_back(round);
    }
    std::printf("%-26s %14s %14s\n", "units per second (best)", "write", "read");
    std::printf("%-26s %14.0f %14.0f\n", "kdrx", Best(rounds, &Round::kdrxWrite), Best(rounds, &Round::kdrxRead));
    std::printf("%-26s %14.0f %14.0f\n", "raw client", Best(rounds, &Round::rawWrite), Best(rounds, &Round::rawRead));
    std::printf("%-26s %14.3f %14.3f\n", "kdrx / raw, best rounds",
                Best(rounds, &Round::kdrxWrite) / Best(rounds, &Round::rawWrite),
                Best(rounds, &Round::kdrxRead) / Best(rounds, &Round::rawRead));
    std::printf("%-26s %14.3f %14.3f   (target >= 0.85)\n", "kdrx / raw, median pair",
                MedianRatio(rounds, &Round::kdrxWrite, &Round::rawWrite),
                MedianRatio(rounds, &Round::kdrxRead, &Round::rawRead));
    const double millionUnits = static_cast<double>(kUnits) * roundCount / 1e6;
    std::printf("%-26s %14.2f %14.2f\n", "client CPU us/unit, kdrx", kdrxCpu[0] / millionUnits,
                kdrxCpu[1] / millionUnits);
    std::printf("%-26s %14.2f %14.2f\n", "client CPU us/unit, raw", rawCpu[0] / millionUnits, rawCpu[1] / millionUnits);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kdrx-flash-bench: %s\n", error.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
