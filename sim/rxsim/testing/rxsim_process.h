// Runs rxsim as a child process for a test: starts it with --port 0 (unless
// the arguments name a port), reads the port it picked, sends control
// commands and reads their replies, and stops it when the object goes.
// Independent of any test framework: failures throw std::runtime_error.
// The board is killed when the thread that started it ends (so a crashed
// test leaves no board behind); start it from the test's own thread.
//
//   rxsim_testing::RxsimProcess board({"--mode", "flash"});
//   connect to 127.0.0.1:board.port() ...
//   board.ControlOk("fault 0x0002 1 id");
//   for (const auto& line : board.Received()) if (line.kind == "request") ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rxsim_testing {

// One line of the control command 'received', split into its kind (the
// first word: request, malformed, connect, close, sub-connect, sub-close,
// dropped) and its key=value fields.
struct ReceivedLine {
  std::string kind;
  std::map<std::string, std::string> fields;

  // A numeric field (id, command, size, param32, param16, error, version,
  // conn); throws when missing.
  std::uint32_t Number(const std::string& key) const;
  // The recv() sizes that delivered the request, in order.
  std::vector<std::size_t> Reads() const;
  // The request's data bytes (empty when it carried none).
  std::vector<std::uint8_t> Data() const;
};
ReceivedLine ParseReceivedLine(const std::string& line);

// Names a network namespace (as under /run/netns) for the board to run in.
struct InNetworkNamespace {
  std::string name;
};

class RxsimProcess {
 public:
  explicit RxsimProcess(std::vector<std::string> arguments = {}, std::string executable = RXSIM_EXECUTABLE);
  // The board in its own network namespace (needs the right to enter it).
  RxsimProcess(const InNetworkNamespace& netns, std::vector<std::string> arguments);
  ~RxsimProcess();
  RxsimProcess(const RxsimProcess&) = delete;
  RxsimProcess& operator=(const RxsimProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // (port + 1) | 0xC000, as the board computes it.
  std::uint16_t subChannelPort() const { return static_cast<std::uint16_t>((port_ + 1) | 0xC000); }
  pid_t pid() const { return pid_; }

  // Sends one control line and returns every reply line: the first begins
  // with "ok" or "error"; an "ok lines=N" listing brings N more lines.
  std::vector<std::string> Control(const std::string& line);
  // As Control(), but throws unless the reply is "ok"; returns the text after "ok ".
  std::string ControlOk(const std::string& line);
  // What the board received since the last call ('received').
  std::vector<ReceivedLine> Received();
  // Only the request lines of Received().
  std::vector<ReceivedLine> ReceivedRequests();

  // Sends the signal, waits for the end and returns the wait status
  // (as waitpid reports it); the destructor then has nothing left to do.
  int Stop(int signal = 15 /* SIGTERM */);

  // The time a reply or the port line may take before the helper gives up.
  static constexpr std::chrono::milliseconds kReplyTimeout{10000};

 private:
  void Start(std::vector<std::string> arguments, const std::string& executable, const std::string& netns);
  std::string ReadLine();

  pid_t pid_ = -1;
  int controlIn_ = -1;   // the child's stdin
  int controlOut_ = -1;  // the child's stdout
  std::string buffered_;
  std::uint16_t port_ = 0;
};

}  // namespace rxsim_testing
