/*
 * Runs the two loops through which a command connection comes about, each on its own thread and
 * each serving one session at a time until the stop signal. CommandServer waits for the listener
 * to become readable, accepts and serves. PcConnector connects out to the PC, sends the hello,
 * serves, then pauses before connecting again. Both take session numbers from the counter they
 * share and run sessions through ServeSafely, which turns an exception into a log line.
 */
#include "command_server.h"

#include <poll.h>

#include <exception>

#include "log.h"

namespace rxsim {
namespace {

// Between connection attempts to a PC that is not (yet) listening, and
// before connecting again after a session.
constexpr std::chrono::milliseconds kReconnectInterval{500};
constexpr std::chrono::milliseconds kConnectTimeout{3000};
constexpr std::chrono::milliseconds kHelloSendTimeout{5000};

// The session is a temporary, so its destructor runs before the handler, even when Run throws.
// That destructor ends event notification, flash programming and the sub channel.
void ServeSafely(BoardServices& services, FileDescriptor connection, unsigned number, SessionOrigin origin) {
  try {
    CommandSession(services, std::move(connection), number, origin).Run();
  } catch (const std::exception& error) {
    // One broken connection must not take the board down with it.
    Log("connection " + std::to_string(number) + " ended: " + error.what());
  }
}

}  // namespace

void CommandServer::Run() {
  // With no deadline the wait cannot time out, so any result other than ready ends the server's
  // thread.
  while (WaitFor(listener_.get(), POLLIN, services_.stop, NoDeadline()) == WaitResult::kReady) {
    FileDescriptor connection = AcceptConnection(listener_.get());
    // A failed accept is skipped. The pre-increment gives each session a fresh number from the
    // counter shared with PcConnector.
    if (connection.valid()) ServeSafely(services_, std::move(connection), ++connectionCounter_, SessionOrigin::kPcConnected);
  }
}

void PcConnector::Run() {
  bool served = false;
  while (!services_.stop.triggered()) {
    // served becomes true after any connection was made, even one whose hello failed. With
    // connectOnce the connector then only waits for the stop signal: the board stays up but idle.
    if (served && settings_.connectOnce) {
      WaitFor(services_.stop.fd(), POLLIN, services_.stop, NoDeadline());
      return;
    }
    FileDescriptor connection =
        ConnectTcp(settings_.pc, settings_.localPort, services_.stop, DeadlineIn(kConnectTimeout));
    if (!connection.valid()) {
      // A PC that does not answer is retried every 500 ms. A false return means the stop came
      // during the pause.
      if (!SleepUnlessStopped(kReconnectInterval, services_.stop)) return;
      continue;
    }
    auto hello = EncodeHello(settings_.hello);
    // The session is served only when the whole hello went out within 5 s.
    if (SendAll(connection.get(), hello, services_.stop, DeadlineIn(kHelloSendTimeout)))
      ServeSafely(services_, std::move(connection), ++connectionCounter_, SessionOrigin::kBoardConnected);
    served = true;
    if (!SleepUnlessStopped(kReconnectInterval, services_.stop)) return;
  }
}

}  // namespace rxsim
