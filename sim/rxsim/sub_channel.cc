/*
 * Runs the sub channel's accept thread and serves cross-thread sends over one shared connection
 * guarded by mutex_. Run polls the listener, the stop signal, the wake eventfd and the current
 * connection. Other threads never close the socket; they set closeRequested_ and poke the eventfd
 * instead. Senders wait on connectedChanged_ for a connection and write while holding the mutex,
 * so the thread cannot close or replace the connection mid-send.
 */
#include "sub_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "log.h"
#include "wire.h"

namespace rxsim {
namespace {

// A PC that does not take a few records within this time is not reading.
constexpr std::chrono::milliseconds kSendTimeout{5000};

}  // namespace

SubChannel::SubChannel(FileDescriptor listener, ReceptionLog& log, const StopSignal& stop)
    : listener_(std::move(listener)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), log_(log), stop_(stop) {
  if (!wake_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void SubChannel::Run() {
  std::uint8_t discard[512];
  while (!stop_.triggered()) {
    int connectionFd;
    {
      std::lock_guard lock(mutex_);
      // The fd is copied under the lock and polled without it, so a sender holding the mutex does
      // not stall the poll.
      connectionFd = connection_.get();
    }
    pollfd fds[4] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {connectionFd, POLLIN, 0}};
    // With no connection, only the first three entries are polled.
    int n = ::poll(fds, connectionFd >= 0 ? 4 : 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Log("sub channel: poll failed");
      return;
    }
    // Stop wins over any other event in the same wake-up.
    if (fds[1].revents) break;
    if (fds[2].revents) {
      std::uint64_t count;
      // Reading resets the eventfd counter, so several RequestClose calls collapse into one close.
      [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
      std::lock_guard lock(mutex_);
      if (closeRequested_) CloseConnectionLocked("main session ended");
      closeRequested_ = false;
    }
    if (connectionFd >= 0 && fds[3].revents) {
      // The PC never sends on this channel; anything it does send is
      // dropped, and end of stream or an error means it has gone.
      ssize_t got = ::recv(connectionFd, discard, sizeof discard, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        std::lock_guard lock(mutex_);
        // Compared with the polled fd because the wake handling above may already have closed it
        // in this pass.
        if (connection_.get() == connectionFd) CloseConnectionLocked("closed by the PC");
      }
    }
    if (fds[0].revents) {
      FileDescriptor accepted = AcceptConnection(listener_.get());
      if (!accepted.valid()) continue;
      std::lock_guard lock(mutex_);
      if (connection_.valid()) CloseConnectionLocked("replaced by a new connection");
      std::string peer = DescribePeer(accepted.get());
      connection_ = std::move(accepted);
      ++connectionNumber_;
      // A close request meant for the previous connection must not drop the new one.
      closeRequested_ = false;
      log_.RecordEvent("sub-connect sub=" + std::to_string(connectionNumber_) + " peer=" + peer);
      LogVerbose("sub channel: connection " + std::to_string(connectionNumber_) + " from " + peer);
      connectedChanged_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  if (connection_.valid()) CloseConnectionLocked("board stopping");
}

void SubChannel::CloseConnectionLocked(const char* why) {
  if (!connection_.valid()) return;
  connection_.Reset();
  log_.RecordEvent("sub-close sub=" + std::to_string(connectionNumber_));
  LogVerbose(std::string("sub channel: connection closed, ") + why);
  connectedChanged_.notify_all();
}

void SubChannel::RequestClose() {
  {
    std::lock_guard lock(mutex_);
    closeRequested_ = true;
  }
  std::uint64_t one = 1;
  // The flag is set first, so the thread sees it once the eventfd wakes it.
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

bool SubChannel::connected() const {
  std::lock_guard lock(mutex_);
  return connection_.valid();
}

bool SubChannel::WaitForConnection(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait,
                                   std::string& reason) {
  // The predicate also ends the wait on stop; the second check then tells a stop apart from an
  // actual connection.
  if (!connectedChanged_.wait_for(lock, wait, [&] { return connection_.valid() || stop_.triggered(); }) ||
      !connection_.valid()) {
    reason = "no sub-channel connection";
    return false;
  }
  return true;
}

bool SubChannel::SendEventRecords(const EventBurst& burst, std::chrono::milliseconds wait, std::string& reason) {
  std::unique_lock lock(mutex_);
  if (!WaitForConnection(lock, wait, reason)) return false;
  const std::vector<std::uint8_t> bytes = EncodeEventBurst(burst, nextRecordId_);
  // Holding the mutex during the send keeps the thread from closing or replacing the connection;
  // the 5-second timeout bounds how long it is held.
  if (!SendAll(connection_.get(), bytes, stop_, DeadlineIn(kSendTimeout))) {
    reason = "the PC did not take the records";
    return false;
  }
  return true;
}

bool SubChannel::SendRaw(std::span<const std::uint8_t> bytes, std::chrono::milliseconds wait, std::string& reason) {
  std::unique_lock lock(mutex_);
  if (!WaitForConnection(lock, wait, reason)) return false;
  if (!SendAll(connection_.get(), bytes, stop_, DeadlineIn(kSendTimeout))) {
    reason = "the PC did not take the data";
    return false;
  }
  return true;
}

}  // namespace rxsim
