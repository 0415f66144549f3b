// Start-up and command turnaround of rxsim, measured through its real
// process and a TCP client.
#include <benchmark/benchmark.h>

#include "rxsim_process.h"
#include "wire_client.h"

namespace {

using rxsim_test::BoardConnection;

// From process start to the first answered command after authentication.
void BM_StartToFirstAnswer(benchmark::State& state) {
  for (auto _ : state) {
    rxsim_testing::RxsimProcess board;
    BoardConnection pc(board.port());
    pc.Authenticate(rxsim_test::DefaultKey());
    benchmark::DoNotOptimize(pc.Exchange(0x0002, 0, 0, {}, 2));
  }
}
BENCHMARK(BM_StartToFirstAnswer)->Unit(benchmark::kMillisecond);

// One 256-byte code-flash unit written and answered, as a flash writer sends them.
void BM_CodeFlashUnitWrite(benchmark::State& state) {
  rxsim_testing::RxsimProcess board;
  BoardConnection pc(board.port());
  pc.Authenticate(rxsim_test::DefaultKey());
  rxsim_test::Bytes unit(256, 0xFF);
  std::uint16_t checksum = rxsim_test::Sum16(unit);
  for (auto _ : state) benchmark::DoNotOptimize(pc.Exchange(0x8103, 0xFFF80000, checksum, unit));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 256);
}
BENCHMARK(BM_CodeFlashUnitWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
