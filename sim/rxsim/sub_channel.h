// The board's sub channel: a second TCP listener next to the command port
// (rxwire::SubChannelPort) on which the board sends data of its own accord,
// 28-byte event records and raw data. One PC connection at a time; a new
// one replaces the old. Sends come from other threads (the control
// interface); the channel's own thread accepts, watches for the PC's close
// and is the only one that closes a connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "net.h"
#include "reception_log.h"
#include "wire.h"

namespace rxsim {

class SubChannel {
 public:
  SubChannel(FileDescriptor listener, ReceptionLog& log, const StopSignal& stop);

  // The channel's thread: runs until the stop signal.
  void Run();

  // Waits up to `wait` for a PC connection, then sends. false with a reason
  // when there is no connection or the PC does not take the bytes.
  bool SendEventRecords(const EventBurst& burst, std::chrono::milliseconds wait, std::string& reason);
  bool SendRaw(std::span<const std::uint8_t> bytes, std::chrono::milliseconds wait, std::string& reason);
  // Asks the channel's thread to drop the current connection (the main
  // session it belonged to has ended).
  void RequestClose();
  bool connected() const;

 private:
  bool WaitForConnection(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait, std::string& reason);
  void CloseConnectionLocked(const char* why);

  FileDescriptor listener_;
  FileDescriptor wake_;  // eventfd: RequestClose() wakes the thread's poll
  ReceptionLog& log_;
  const StopSignal& stop_;
  mutable std::mutex mutex_;
  std::condition_variable connectedChanged_;
  FileDescriptor connection_;
  unsigned connectionNumber_ = 0;
  bool closeRequested_ = false;
  std::uint16_t nextRecordId_ = 1;
};

}  // namespace rxsim
