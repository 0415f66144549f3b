// The command protocol, board side, on one TCP connection: requests are
// read (16-byte header, then Size data bytes for commands with bit 15),
// recorded, gated by the authentication, carried out by the board model and
// answered, with any fault the test asked for. Whoever opened the
// connection, the same session serves it: a PC that connected to the board,
// or the PC the board connected to (then the PC challenges the board).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "auth.h"
#include "board_model.h"
#include "fault_plan.h"
#include "net.h"
#include "reception_log.h"
#include "sub_channel.h"

namespace rxsim {

// What every protocol module of the board shares.
struct BoardServices {
  BoardModel& board;
  FaultPlan& faults;
  ReceptionLog& log;
  SubChannel& subChannel;
  const AuthSettings& auth;
  ChallengeSource challenges;
  const StopSignal& stop;
};

enum class SessionOrigin {
  kPcConnected,     // the PC opened the connection and must prove the key (0x0FF1 / 0x8FF2)
  kBoardConnected,  // the board opened it: the PC challenges it (0x8FF3) and gives a verdict (0x0FF4)
};

class CommandSession {
 public:
  CommandSession(BoardServices& services, FileDescriptor connection, unsigned number, SessionOrigin origin);
  // The board ends what belonged to the connection: event notification,
  // flash programming and the sub-channel connection.
  ~CommandSession();
  CommandSession(const CommandSession&) = delete;
  CommandSession& operator=(const CommandSession&) = delete;

  // Serves requests until the PC closes, a fault or a malformed request
  // closes the connection, or the board stops.
  void Run();

 private:
  enum class Outcome { kContinue, kClose };

  std::optional<ReceivedRequest> ReadRequest();
  bool ReadMore(Deadline deadline, std::vector<std::size_t>& reads);
  Outcome Answer(const ReceivedRequest& request);
  CommandReply Execute(const ReceivedRequest& request);

  BoardServices& services_;
  FileDescriptor connection_;
  unsigned number_;
  SessionOrigin origin_;
  AuthSession auth_;
  std::vector<std::uint8_t> pending_;  // bytes received and not yet part of a request
  std::vector<std::uint8_t> scratch_;
};

}  // namespace rxsim
