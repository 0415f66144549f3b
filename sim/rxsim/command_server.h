// The two ways a board's command connection comes about. CommandServer: the
// board listens on its command port and serves one PC connection at a time;
// a second connection waits in the listen backlog and is served once the
// first has closed. PcConnector: the board connects to a PC that listens,
// greets it with the hello and lets the PC authenticate it, then serves
// commands on that connection, and connects again when it ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "command_session.h"
#include "net.h"
#include "wire.h"

namespace rxsim {

class CommandServer {
 public:
  CommandServer(FileDescriptor listener, BoardServices& services, std::atomic<unsigned>& connectionCounter)
      : listener_(std::move(listener)), services_(services), connectionCounter_(connectionCounter) {}
  // The server's thread: runs until the stop signal.
  void Run();

 private:
  FileDescriptor listener_;
  BoardServices& services_;
  std::atomic<unsigned>& connectionCounter_;
};

struct PcConnectorSettings {
  Endpoint pc;
  std::uint16_t localPort = 0;  // the board's side of the connection; its sub channel follows from it
  HelloKind hello = HelloKind::kRxBoard;
  bool connectOnce = false;  // after the first session, stay idle instead of connecting again
};

class PcConnector {
 public:
  PcConnector(const PcConnectorSettings& settings, BoardServices& services, std::atomic<unsigned>& connectionCounter)
      : settings_(settings), services_(services), connectionCounter_(connectionCounter) {}
  void Run();

 private:
  PcConnectorSettings settings_;
  BoardServices& services_;
  std::atomic<unsigned>& connectionCounter_;
};

}  // namespace rxsim
