// rxsim's control commands, one per input line, against a fresh board. The
// sub channel is connected (over a Unix socket pair's listener) to a reader
// that takes what the commands send, so sends neither fail nor wait.
// fuzz-link: rxsim_board
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "board_model.h"
#include "control.h"
#include "fault_plan.h"
#include "net.h"
#include "reception_log.h"
#include "sub_channel.h"

namespace {

// One sub channel for the whole run: it has a thread, a listener and a PC
// connection, which every input shares.
struct ConnectedSubChannel {
  rxsim::StopSignal stop;
  rxsim::ReceptionLog log;
  rxsim::SubChannel channel;
  std::thread channelThread;
  std::thread reader;

  static rxsim::FileDescriptor Listen(sockaddr_un& address) {
    rxsim::FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address = {};
    address.sun_family = AF_UNIX;
    // An abstract name, unique to the process: nothing lands on disk.
    std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "rxsim-control-fuzz-%d", ::getpid());
    const auto length = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + std::strlen(address.sun_path + 1));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.get(), 1) != 0)
      std::abort();
    return listener;
  }

  explicit ConnectedSubChannel(sockaddr_un& address) : channel(Listen(address), log, stop) {
    channelThread = std::thread([this] { channel.Run(); });
    const int pc = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + std::strlen(address.sun_path + 1));
    if (::connect(pc, reinterpret_cast<sockaddr*>(&address), length) != 0) std::abort();
    reader = std::thread([pc] {
      std::uint8_t bytes[65536];
      while (::read(pc, bytes, sizeof bytes) > 0) {
      }
    });
    while (!channel.connected()) std::this_thread::yield();
  }
};

ConnectedSubChannel& SharedSubChannel() {
  static sockaddr_un address;
  // Left to the process's end: the threads run as long as the fuzzer does.
  static auto* shared = new ConnectedSubChannel(address);
  return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConnectedSubChannel& sub = SharedSubChannel();
  rxsim::BoardModel board(rxsim::BoardIdentity{});
  rxsim::FaultPlan faults;
  rxsim::ReceptionLog log;
  rxsim::ControlContext context{board, faults, log, sub.channel, 0, 0, nullptr, nullptr, nullptr, {}};
  rxsim::ControlInterpreter control(context);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const auto reply = control.Execute(text.substr(0, end));
    if (reply.empty() || (reply[0].rfind("ok", 0) != 0 && reply[0].rfind("error", 0) != 0)) std::abort();
    if (control.quitRequested()) break;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return 0;
}
