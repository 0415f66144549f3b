/*
 * Starts the simulator as a child process wired to two pipes, reads the port it reports on its
 * first stdout line, and then drives it with a line-based control protocol. Start builds the
 * argument list, can enter a network namespace, and forks. ReadLine, Control and ControlOk share
 * the pipe descriptors and the leftover bytes in buffered_, so each reply must be read by the call
 * that sent its command. Stop, or the destructor, kills and reaps the child and closes both pipes.
 */
#include "rxsim_process.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/number.h"

namespace rxsim_testing {
namespace {

// Matches only the exact words "-p" and "--port", so a form like "--port=5" does not count and
// Start would still prepend "--port 0".
bool HasPortOption(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a == "-p" || a == "--port"; });
}

std::uint32_t ParseNumber(const std::string& text) {
  if (auto value = base::ParseNumber(text)) return *value;
  throw std::runtime_error("not a number: " + text);
}

}  // namespace

std::uint32_t ReceivedLine::Number(const std::string& key) const {
  auto found = fields.find(key);
  if (found == fields.end()) throw std::runtime_error("no field " + key + " in a '" + kind + "' line");
  return ParseNumber(found->second);
}

// Splits the list at each comma, e.g. "1460,1556" gives {1460, 1556}; a line without a reads field
// gives an empty vector.
std::vector<std::size_t> ReceivedLine::Reads() const {
  std::vector<std::size_t> reads;
  auto found = fields.find("reads");
  if (found == fields.end()) return reads;
  std::string_view list = found->second;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    reads.push_back(ParseNumber(std::string(list.substr(0, comma))));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return reads;
}

std::vector<std::uint8_t> ReceivedLine::Data() const {
  auto found = fields.find("data");
  if (found == fields.end()) return {};
  auto bytes = base::ParseHexBytes(found->second);
  if (!bytes) throw std::runtime_error("not hexadecimal data: " + found->second);
  return *bytes;
}

// The first space-separated word becomes the kind and each later word is split at its first '=',
// e.g. "request id=3 size=4" gives kind "request" with id "3" and size "4". A word without '='
// gets an empty value, a repeated key keeps its last value, and a line with no space is all kind.
ReceivedLine ParseReceivedLine(const std::string& line) {
  ReceivedLine parsed;
  std::size_t at = line.find(' ');
  parsed.kind = line.substr(0, at);
  while (at != std::string::npos) {
    std::size_t start = at + 1;
    at = line.find(' ', start);
    std::string word = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
    std::size_t equals = word.find('=');
    if (equals != std::string::npos)
      parsed.fields[word.substr(0, equals)] = word.substr(equals + 1);
    else
      parsed.fields[word] = "";
  }
  return parsed;
}

RxsimProcess::RxsimProcess(std::vector<std::string> arguments, std::string executable) {
  Start(std::move(arguments), executable, {});
}

RxsimProcess::RxsimProcess(const InNetworkNamespace& netns, std::vector<std::string> arguments) {
  Start(std::move(arguments), RXSIM_EXECUTABLE, netns.name);
}

void RxsimProcess::Start(std::vector<std::string> arguments, const std::string& executable, const std::string& netns) {
  int netnsFd = -1;
  if (!netns.empty()) {
    netnsFd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (netnsFd < 0) throw std::runtime_error("no network namespace " + netns);
  }
  if (!HasPortOption(arguments)) {
    // Inserting "0" and then "--port" at the front, then the executable, turns {"--mode", "flash"}
    // into {executable, "--port", "0", "--mode", "flash"}.
    arguments.insert(arguments.begin(), "0");
    arguments.insert(arguments.begin(), "--port");
  }
  arguments.insert(arguments.begin(), executable);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    if (netnsFd >= 0) close(netnsFd);
    throw std::runtime_error("pipe failed");
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    if (netnsFd >= 0) close(netnsFd);
    throw std::runtime_error("pipe failed");
  }
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec. The board goes
    // with the test process, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever arrive, so the child
    // gives up at once.
    if (getppid() != parent) _exit(127);
    // Only the child enters the namespace; exit status 126 tells a failed setns apart from 127 for
    // a failed exec.
    if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) _exit(126);
    // The dup2 copies do not carry O_CLOEXEC, so stdin and stdout survive execv while the original
    // pipe ends close.
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops the child's ends so that a read sees end of file once the child exits instead
  // of blocking.
  close(toChild[0]);
  close(fromChild[1]);
  if (netnsFd >= 0) close(netnsFd);
  controlIn_ = toChild[1];
  controlOut_ = fromChild[0];
  if (pid_ < 0) {
    close(controlIn_);
    close(controlOut_);
    throw std::runtime_error("fork failed");
  }
  // With "--port 0" the board picks a port and names it on this first line; if no line comes, this
  // throws after kReplyTimeout.
  std::string portLine = ReadLine();
  port_ = static_cast<std::uint16_t>(ParseNumber(portLine));
}

RxsimProcess::~RxsimProcess() {
  if (pid_ > 0) Stop(SIGKILL);
}

// A second call, or the destructor after Stop, finds pid_ at -1 and returns 0 without signalling.
int RxsimProcess::Stop(int signal) {
  if (pid_ <= 0) return 0;
  ::kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  close(controlIn_);
  close(controlOut_);
  controlIn_ = controlOut_ = -1;
  return status;
}

std::string RxsimProcess::ReadLine() {
  // The deadline is fixed once, so the whole line, across several polls and reads, must arrive
  // within kReplyTimeout.
  auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  for (;;) {
    std::size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{controlOut_, POLLIN, 0};
    // The remaining time is clamped at 0 because a negative poll timeout would wait forever.
    int n = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("rxsim did not answer in time");
    char chunk[65536];
    ssize_t got = read(controlOut_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("rxsim closed its stdout (did it start? see its stderr)");
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::vector<std::string> RxsimProcess::Control(const std::string& line) {
  std::string command = line + "\n";
  std::string_view rest = command;
  while (!rest.empty()) {
    ssize_t n = write(controlIn_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to rxsim's stdin");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::vector<std::string> reply{ReadLine()};
  const std::string& first = reply.front();
  if (first.starts_with("ok lines=")) {
    // 9 is the length of "ok lines="; a reply "ok lines=3" makes this read three more lines.
    std::size_t count = ParseNumber(first.substr(9));
    for (std::size_t i = 0; i < count; ++i) reply.push_back(ReadLine());
  }
  return reply;
}

// "ok" gives an empty string and "ok 01fe" gives "01fe"; any other first line, such as an error,
// throws with the command and the reply. For "ok lines=N", Control reads the listed lines but they
// are dropped here.
std::string RxsimProcess::ControlOk(const std::string& line) {
  std::vector<std::string> reply = Control(line);
  if (reply.front() == "ok") return {};
  if (!reply.front().starts_with("ok ")) throw std::runtime_error("rxsim: '" + line + "' -> " + reply.front());
  return reply.front().substr(3);
}

std::vector<ReceivedLine> RxsimProcess::Received() {
  std::vector<std::string> reply = Control("received");
  std::vector<ReceivedLine> lines;
  for (std::size_t i = 1; i < reply.size(); ++i) lines.push_back(ParseReceivedLine(reply[i]));
  return lines;
}

std::vector<ReceivedLine> RxsimProcess::ReceivedRequests() {
  std::vector<ReceivedLine> requests;
  // The listing comes from Received(), so lines of the other kinds are consumed here and will not
  // appear in a later call.
  for (ReceivedLine& line : Received())
    if (line.kind == "request") requests.push_back(std::move(line));
  return requests;
}

}  // namespace rxsim_testing
