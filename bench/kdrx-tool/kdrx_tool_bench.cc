// The kdrx tool and the Python package against the library itself, in one
// run and on one rxsim, everything pinned to one CPU (as kdrx-flash-bench
// does, so that both sides of each exchange share it the same way):
//
// - `kdrx flash write` of a 512 KiB S-format image (erase and verify left
//   out: the library's side does neither), timed as the whole process
//   (start, loading the file, open and authentication included), against
//   KD_RX_FLASH_WriteData of the same 512 KiB on an open handle;
// - a firmware-version call from Python (kdrx.Board.firmware_version)
//   against KD_RX_GetFirmwareVersion from C, as mean round trips.
//
//   build/default/bench/kdrx-tool/kdrx-tool-bench [rounds]
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kdrx/kdrx.h"
#include "rxsim_process.h"

// Measures the kdrx command-line tool and the Python package against direct library calls on one
// rxsim board, with the process pinned to one CPU before anything is spawned so every child shares
// it. Each round opens a handle and times a 512 KiB flash write and a loop of firmware-version
// calls. It then runs the tool twice, once timed as a whole process and once to read its own JSON
// write rate, and finally runs a Python script that times the same call. board.Received() is
// called after each client. Medians of the per-round values and ratios are printed, and the
// temporary folder holding the image and script is removed on success and on failure.
extern char** environ;

namespace {

constexpr std::uint32_t kCodeFlash = 0xFFF80000;
constexpr std::uint32_t kImageSize = 512 * 1024;
// 512 KiB / 256 = 2048 units, so every rate below is in 256-byte units per second and all of them
// compare directly.
constexpr std::uint32_t kUnits = kImageSize / 256;
// The Python script gets the same count, so both timed loops are the same length.
constexpr int kCalls = 5000;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// S3 records of 32 data bytes, as a linker would write them.
void WriteSRecordFile(const std::string& path, const std::vector<std::uint8_t>& image, std::uint32_t address) {
  std::ofstream out(path);
  char line[128];
  // Each record takes 32 bytes, so the image size must be a multiple of 32; 512 KiB is.
  for (std::size_t at = 0; at < image.size(); at += 32) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(at);
    unsigned sum = 37 + (a >> 24) + (a >> 16 & 0xFF) + (a >> 8 & 0xFF) + (a & 0xFF);
    int n = std::snprintf(line, sizeof line, "S325%08X", a);
    for (std::size_t i = 0; i < 32; ++i) {
      n += std::snprintf(line + n, sizeof line - n, "%02X", image[at + i]);
      sum += image[at + i];
    }
    std::snprintf(line + n, sizeof line - n, "%02X\n", ~sum & 0xFF);
    out << line;
  }
  // S7 end record with start address 0.
  out << "S70500000000FA\n";
  Require(out.good(), "cannot write " + path);
}

// Runs a program to its end; returns its wall time. Standard output is
// captured into *output when given.
double Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
           std::string* output = nullptr) {
  std::vector<char*> argv;
  // These pointers stay valid only while arguments lives, which covers the whole call.
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child gets this process's environment with the extra entries appended after it.
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipeFds[2];
  Require(pipe(pipeFds) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // The clock starts before posix_spawn, so process start-up is part of the measured time.
  const auto start = Clock::now();
  pid_t pid = 0;
  // argv[0] is used as a path; posix_spawn does not search PATH.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read() see end-of-file once the child exits; otherwise the
  // loop would block forever.
  close(pipeFds[1]);
  Require(spawned == 0, "cannot start " + arguments[0]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid so a child with a lot of output cannot stall on a full
  // pipe.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(Clock::now() - start);
  // The captured output goes into the error, so a failing tool shows what it printed.
  Require(WIFEXITED(status) && WEXITSTATUS(status) == 0, arguments[0] + " failed: " + text);
  if (output) *output = text;
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size() / 2;
  // With an even count the two middle values are averaged, e.g. {1,2,3,4} gives 2.5. The input is
  // never empty because rounds is at least 1.
  return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// Picks the lowest CPU this process may use and restricts the process to it; spawned children
// inherit the mask. Returns -1 if no CPU can be set.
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

// Warms up with 200 untimed calls, then prints the mean microseconds per call. argv[1] is the
// address and argv[2] is the call count.
const char* kPythonCalls = R"(
import sys, time, kdrx
with kdrx.open(sys.argv[1]) as board:
    for _ in range(200): board.firmware_version()
    calls = int(sys.argv[2]); start = time.perf_counter()
    for _ in range(calls): board.firmware_version()
    print((time.perf_counter() - start) / calls * 1e6)
)";

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which is clamped to 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int cpu = PinToOneCpu();
  if (cpu < 0) {
    std::fprintf(stderr, "kdrx-tool-bench: cannot pin to one CPU\n");
    return EXIT_FAILURE;
  }
  std::printf("kdrx tool and Python package benchmark: %d rounds on CPU %d\n", rounds, cpu);
  std::vector<std::uint8_t> image(kImageSize);
  // The fixed seed makes the image identical in every run.
  std::mt19937 random(17);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
  // mkdtemp overwrites the XXXXXX in this array, so folder then names the real directory.
  char folder[] = "/tmp/kdrx-tool-bench-XXXXXX";
  Require(mkdtemp(folder) != nullptr, "mkdtemp");
  const std::string program = std::string(folder) + "/image.mot";
  const std::string script = std::string(folder) + "/calls.py";
  try {
    WriteSRecordFile(program, image, kCodeFlash);
    std::ofstream(script) << kPythonCalls;
    rxsim_testing::RxsimProcess board;
    const std::string address = "127.0.0.1:" + std::to_string(board.port());
    const std::vector<std::string> python = {"KDRX_LIBRARY=" KDRX_LIBRARY_FILE, "PYTHONPATH=" KDRX_PYTHON_SOURCE};

    std::vector<double> library, tool, toolPhase, ratios, cCall, pyCall;
    for (int n = 0; n < rounds; ++n) {
      KD_HANDLE handle = nullptr;
      Require(KD_RX_OpenByAddrA(&handle, address.c_str(), KD_IF_LAN) == KD_OK, "kdrx: open");
      auto start = Clock::now();
      // The status is checked only after KD_RX_Close, so a failed write still closes the handle
      // before throwing.
      const KD_STATUS written = KD_RX_FLASH_WriteData(handle, kCodeFlash, image.data(), kImageSize);
      // For example, 2048 units in 0.5 s gives 4096 units/s.
      const double libraryUnits = kUnits / Seconds(Clock::now() - start);
      std::uint32_t version = 0;
      // Warm-up calls; their results are neither timed nor checked.
      for (int i = 0; i < 200; ++i) KD_RX_GetFirmwareVersion(handle, &version);
      start = Clock::now();
      for (int i = 0; i < kCalls; ++i) Require(KD_RX_GetFirmwareVersion(handle, &version) == KD_OK, "C call");
      cCall.push_back(Seconds(Clock::now() - start) / kCalls * 1e6);
      KD_RX_Close(handle);
      Require(written == KD_OK, "kdrx: write");
      board.Received();

      // Rate over the whole process, from spawn to exit.
      const double toolUnits = kUnits / Run({KDRX_TOOL_FILE, "flash", "write", "lan:" + address, program, "--erase",
                                             "none", "--no-verify", "--progress", "none"},
                                            {});
      board.Received();
      // The tool's own account of its write phase, without start and open.
      std::string lines;
      Run({KDRX_TOOL_FILE, "flash", "write", "lan:" + address, program, "--erase", "none", "--no-verify", "--progress",
           "json"},
          {}, &lines);
      // The last write-phase record is used. The search at 186 runs backward from it, so the rate
      // comes from that record or an earlier one.
      const auto last = lines.rfind("\"phase\":\"write\"");
      Require(last != std::string::npos, "no write phase in the tool's progress");
      const auto rate = lines.rfind("\"per_second\":", last);
      Require(rate != std::string::npos, "no rate in the tool's progress");
      // Adding 13 skips the 13 characters of "per_second": itself. Dividing by 256, the unit size,
      // puts the figure in the library's units.
      toolPhase.push_back(std::stod(lines.substr(rate + 13)) / 256.0);
      board.Received();
      std::string micro;
      Run({KDRX_PYTHON, script, "lan:" + address, std::to_string(kCalls)}, python, &micro);
      pyCall.push_back(std::stod(micro));
      board.Received();
      library.push_back(libraryUnits);
      tool.push_back(toolUnits);
      // Both rates in a ratio were measured moments apart, so load changes affect both sides
      // alike.
      ratios.push_back(toolUnits / libraryUnits);
    }
    std::printf("%-44s %12.0f\n", "library write, units/s (median)", Median(library));
    std::printf("%-44s %12.0f\n", "kdrx flash write, units/s (median)", Median(tool));
    // This is the median of per-round ratios, not the ratio of the medians printed above.
    std::printf("%-44s %12.3f   (target >= 0.9)\n", "tool / library, median of rounds", Median(ratios));
    std::printf("%-44s %12.0f\n", "kdrx flash write, write phase alone, units/s", Median(toolPhase));
    std::printf("%-44s %12.3f\n", "write phase / library", Median(toolPhase) / Median(library));
    std::printf("%-44s %12.2f\n", "firmware version from C, us (median)", Median(cCall));
    std::printf("%-44s %12.2f\n", "firmware version from Python, us (median)", Median(pyCall));
    std::printf("%-44s %12.3f   (target <= 1.5)\n", "Python / C", Median(pyCall) / Median(cCall));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kdrx-tool-bench: %s\n", error.what());
    // By this point the board has already been destroyed during unwinding, and the folder is
    // removed here because the normal cleanup below is skipped.
    std::filesystem::remove_all(folder);
    return EXIT_FAILURE;
  }
  std::filesystem::remove_all(folder);
  return EXIT_SUCCESS;
}
