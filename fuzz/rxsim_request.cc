// The request reader of rxsim's command sessions: the bytes a PC sends on
// a board's command connection, read, recorded, carried out by a fresh
// board and answered. The connection is one end of a socket pair whose
// other end holds the input and is then shut; a thread takes the answers.
// Byte 0, bit 0: the board serves commands before authentication (so the
// fuzzer reaches the board model); bit 1: the board connected to the PC.
// fuzz-link: rxsim_board
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "support.h"
#include "auth.h"
#include "board_model.h"
#include "command_session.h"
#include "fault_plan.h"
#include "net.h"
#include "reception_log.h"
#include "sub_channel.h"

namespace {

using fuzz_support::WriteAll;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 60000) return 0;  // the requests must fit the socket's buffer
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const int bufferSize = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  WriteAll(fds[1], data + 1, size - 1);
  ::shutdown(fds[1], SHUT_WR);
  std::thread drain([pc = fds[1]] {
    std::uint8_t answers[65536];
    while (::read(pc, answers, sizeof answers) > 0) {
    }
    ::close(pc);
  });
  {
    rxsim::StopSignal stop;
    rxsim::BoardModel board(rxsim::BoardIdentity{});
    rxsim::FaultPlan faults;
    rxsim::ReceptionLog log;
    rxsim::SubChannel subChannel(rxsim::FileDescriptor(), log, stop);
    rxsim::AuthSettings auth;
    auth.allowUnauthenticated = (data[0] & 1) != 0;
    rxsim::BoardServices services{board, faults, log, subChannel, auth, [] { return rxsim::Digest{}; }, stop};
    rxsim::CommandSession session(services, rxsim::FileDescriptor(fds[0]), 1,
                                  data[0] & 2 ? rxsim::SessionOrigin::kBoardConnected
                                              : rxsim::SessionOrigin::kPcConnected);
    session.Run();
  }  // the session's end closes the board's side, which ends the drain
  drain.join();
  return 0;
}
