// A discovery round with 1, 8 and 32 simulated boards answering, each in a
// network namespace of its own on one virtual LAN: the round's total time
// and the replies it recorded. Target: the round ends within its 1000 ms
// window plus 50 ms, and every board is listed. Needs root (namespaces).
//
//   discovery_round [ROUNDS]      (default 5 rounds per board count)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "device/open_close.h"
#include "netlab.h"
#include "netsvc/discovery.h"
#include "rxsim_process.h"

namespace {

constexpr long long kTargetMs = 1000 + 50;

struct Round {
  long long milliseconds;
  std::size_t replies;
};

Round RunRound() {
  const auto start = std::chrono::steady_clock::now();
  kdrx::netsvc::UpdateLanDeviceList();
  const long long elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::size_t replies = 0;
  for (const auto& entry : kdrx::TheLibrary().lanDevices) replies += entry.valid ? 1 : 0;
  return {elapsed, replies};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (const std::string why = netlab::Unavailable(); !why.empty()) {
    std::fprintf(stderr, "discovery_round: %s\n", why.c_str());
    return 77;
  }
  bool targetMet = true;
  std::printf("%-7s %-6s %-9s %-9s %-9s %s\n", "boards", "round", "ms", "replies", "target", "");
  for (int boards : {1, 8, 32}) {
    netlab::Lab lab;
    const int network = lab.AddNetwork({"10.90.0.1/16"});
    std::vector<std::unique_ptr<rxsim_testing::RxsimProcess>> sims;
    for (int i = 0; i < boards; ++i) {
      const std::string address = "10.90." + std::to_string(1 + i / 200) + "." + std::to_string(10 + i % 200) + "/16";
      sims.push_back(std::make_unique<rxsim_testing::RxsimProcess>(
          rxsim_testing::InNetworkNamespace{lab.AddHost(network, address)},
          std::vector<std::string>{"--address", "0.0.0.0", "--discovery-port", "49152"}));
    }
    kdrx::Load();
    {
      netlab::ThreadInNamespace inPc(lab.pc());
      for (int r = 1; r <= rounds; ++r) {
        const Round round = RunRound();
        const bool met = round.milliseconds <= kTargetMs && round.replies == static_cast<std::size_t>(boards);
        targetMet = targetMet && met;
        std::printf("%-7d %-6d %-9lld %-9zu %-9s\n", boards, r, round.milliseconds, round.replies,
                    met ? "met" : "MISSED");
      }
    }
    kdrx::Unload();
  }
  std::printf("target (round <= %lld ms, no reply lost): %s\n", kTargetMs, targetMet ? "met" : "MISSED");
  return targetMet ? 0 : 1;
}
