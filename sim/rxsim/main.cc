// rxsim: one simulated RX board. main() wires the protocol modules to one
// board model, runs each listener on its own thread and keeps the control
// interface and the signals on the main thread.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "command_server.h"
#include "control.h"
#include "log.h"
#include "options.h"
#include "usb_testbed.h"

namespace rxsim {
namespace {

struct Listeners {
  FileDescriptor command;  // invalid in "connect to the PC" mode
  FileDescriptor subChannel;
  std::uint16_t commandPort = 0;  // with --connect: the local port of the connection
  std::uint16_t subChannelPort = 0;
};

std::uint16_t SubChannelPortOf(std::uint16_t commandPort) {
  return static_cast<std::uint16_t>(rxwire::SubChannelPort(commandPort));
}

// Binds the command and sub-channel listeners. With port 0 the kernel picks
// the command port, and the pick is repeated until the sub-channel port
// that follows from it is free too.
Listeners OpenListeners(const Options& options) {
  constexpr int kAttempts = 64;
  for (int attempt = 1;; ++attempt) {
    Listeners listeners;
    try {
      if (options.connectTo) {
        listeners.commandPort = options.port;
        if (listeners.commandPort == 0) {
          // Reserve nothing: just learn a port the kernel considers free.
          listeners.commandPort = LocalPort(ListenTcp("0.0.0.0", 0).get());
        }
      } else {
        listeners.command = ListenTcp(options.address, options.port);
        listeners.commandPort = LocalPort(listeners.command.get());
      }
      listeners.subChannelPort = SubChannelPortOf(listeners.commandPort);
      listeners.subChannel =
          ListenTcp(options.connectTo ? std::string("0.0.0.0") : options.address, listeners.subChannelPort);
      return listeners;
    } catch (const std::system_error&) {
      if (options.port != 0 || attempt == kAttempts) throw;
    }
  }
}

class SignalWatch {
 public:
  SignalWatch() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so every thread inherits the block
    // and the signals only ever arrive through the descriptor.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fd_ = FileDescriptor(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "signalfd");
  }
  int fd() const { return fd_.get(); }

 private:
  FileDescriptor fd_;
};

void WriteReply(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Reads control lines from stdin until quit, a signal or the stop signal.
void RunControlLoop(ControlInterpreter& control, const SignalWatch& signals) {
  constexpr std::size_t kMaxLine = 1 << 22;
  std::string buffer;
  bool stdinOpen = true;
  char chunk[4096];
  while (!control.quitRequested()) {
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, stdinOpen ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (!stdinOpen || !fds[1].revents) continue;
    ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      stdinOpen = false;  // the board goes on serving without a controller
      continue;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos && !control.quitRequested()) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      WriteReply(control.Execute(line));
    }
    if (buffer.size() > kMaxLine) {
      buffer.clear();
      WriteReply({"error line too long"});
    }
  }
}

int RunBoard(const Options& options) {
  SetVerboseLogging(options.verbose);
  std::signal(SIGPIPE, SIG_IGN);
  SignalWatch signals;
  StopSignal stop;

  Listeners listeners = OpenListeners(options);
  BoardModel board(options.identity);
  FaultPlan faults;
  ReceptionLog log;
  SubChannel subChannel(std::move(listeners.subChannel), log, stop);
  BoardServices services{board, faults, log, subChannel, options.auth, RandomChallenges(), stop};
  std::atomic<unsigned> connectionCounter{0};

  // USB: this board, then the extra boards and the other devices, in port order.
  std::optional<UsbBoard> usbBoard;
  std::vector<std::unique_ptr<BoardModel>> extraModels;
  std::vector<std::unique_ptr<FaultPlan>> extraFaults;
  std::vector<std::unique_ptr<UsbBoard>> extraUsb;
  std::optional<UsbTestbed> testbed;
  if (options.usb || !options.extraUsbBoards.empty() || !options.foreignUsbDevices.empty()) {
    testbed.emplace();
    if (options.usb) testbed->Add(usbBoard.emplace(*options.usb, &board, &faults, &log));
    for (const ExtraUsbBoard& extra : options.extraUsbBoards) {
      BoardIdentity identity = options.identity;
      identity.mode = extra.mode;
      extraModels.push_back(std::make_unique<BoardModel>(identity));
      extraFaults.push_back(std::make_unique<FaultPlan>());
      extraUsb.push_back(std::make_unique<UsbBoard>(extra.usb, extraModels.back().get(), extraFaults.back().get(), nullptr));
      testbed->Add(*extraUsb.back());
    }
    for (const UsbIdentity& device : options.foreignUsbDevices) {
      extraUsb.push_back(std::make_unique<UsbBoard>(device, nullptr, nullptr, nullptr));
      testbed->Add(*extraUsb.back());
    }
    Log("USB devices in test bed " + testbed->folder());
  }

  // Bound before the port line goes out: whoever reads it may broadcast at once.
  std::optional<DiscoveryResponder> discovery;
  if (options.discoveryPort != 0)
    discovery.emplace(options.discoveryPort, options.discoveryReply, options.emptyDatagramFirst, board, stop);

  std::fprintf(stdout, "%u\n", listeners.commandPort);
  std::fflush(stdout);
  if (options.connectTo)
    Log("board connects to " + options.connectTo->address + ":" + std::to_string(options.connectTo->port) +
        " from port " + std::to_string(listeners.commandPort) + ", sub channel on " +
        std::to_string(listeners.subChannelPort));
  else
    Log("board listens on " + options.address + ":" + std::to_string(listeners.commandPort) + ", sub channel on " +
        std::to_string(listeners.subChannelPort));

  {
    // jthreads join when this block ends, after the stop signal below.
    std::jthread subChannelThread([&] { subChannel.Run(); });
    std::jthread commandThread;
    if (options.connectTo) {
      PcConnectorSettings settings{*options.connectTo, listeners.commandPort, options.hello, options.connectOnce};
      commandThread = std::jthread([&, settings] { PcConnector(settings, services, connectionCounter).Run(); });
    } else {
      commandThread = std::jthread(
          [&] { CommandServer(std::move(listeners.command), services, connectionCounter).Run(); });
    }
    std::jthread discoveryThread;
    if (discovery) discoveryThread = std::jthread([&] { discovery->Run(); });
    std::optional<BootpClient> bootp;
    std::jthread bootpThread;
    if (options.bootp) {
      bootp.emplace(*options.bootp, stop);
      bootpThread = std::jthread([&] { bootp->Run(); });
    }
    ControlInterpreter control({board, faults, log, subChannel, listeners.commandPort, listeners.subChannelPort,
                                discovery ? &*discovery : nullptr, bootp ? &*bootp : nullptr,
                                usbBoard ? &*usbBoard : nullptr, testbed ? testbed->folder() : std::string()});
    RunControlLoop(control, signals);
    stop.Trigger();
  }
  Log("stopped");
  return 0;
}

}  // namespace
}  // namespace rxsim

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  auto options = rxsim::ParseOptions(arguments, error);
  if (!options) {
    std::fprintf(stderr, "rxsim: %s\n", error.c_str());
    return 2;
  }
  if (options->showHelp) {
    std::fputs(rxsim::HelpText().c_str(), stdout);
    return 0;
  }
  try {
    return rxsim::RunBoard(*options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "rxsim: %s\n", failure.what());
    return 1;
  }
}
