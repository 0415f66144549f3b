/*
 * Reads framed requests from one connection and handles the authentication commands itself. Every
 * other command goes to the board model once authentication allows it, and every answer passes
 * through the fault plan. pending_ keeps bytes from one read to the next, because one read can
 * hold the end of one request and the start of the following one. scratch_ is the receive buffer,
 * sized for a header plus 0x10000 bytes. The destructor undoes what the connection started on the
 * board.
 */
#include "command_session.h"

#include <cstdio>

#include "answer_plan.h"
#include "log.h"

namespace rxsim {
namespace {

using namespace rxwire;

// A request that has begun must be complete within this time; between
// requests the PC may stay silent as long as it likes.
constexpr std::chrono::milliseconds kRequestCompletionTimeout{10000};
// A PC that does not take an answer within this time has stopped reading.
constexpr std::chrono::milliseconds kAnswerSendTimeout{10000};

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace

CommandSession::CommandSession(BoardServices& services, FileDescriptor connection, unsigned number,
                               SessionOrigin origin)
    : services_(services),
      connection_(std::move(connection)),
      number_(number),
      origin_(origin),
      auth_(services.auth, services.challenges),
      scratch_(rxwire::kHeaderSize + 0x10000) {
  // The connect event is logged before any request, so the reception log shows the connection even
  // when no request ever arrives.
  std::string peer = DescribePeer(connection_.get());
  services_.log.RecordEvent("connect conn=" + std::to_string(number_) + " peer=" + peer);
  LogVerbose("connection " + std::to_string(number_) + " with " + peer);
}

CommandSession::~CommandSession() {
  // Runs however Run ended. Switching notification and programming off here, and asking the sub
  // channel to close, means the next connection finds neither still active.
  services_.board.EndSession();
  services_.subChannel.RequestClose();
  services_.log.RecordEvent("close conn=" + std::to_string(number_));
  LogVerbose("connection " + std::to_string(number_) + " closed");
}

void CommandSession::Run() {
  while (auto request = ReadRequest()) {
    // Each request is recorded before it is answered, so the log also holds requests whose answer
    // closes the connection.
    services_.log.RecordRequest(*request);
    if (Answer(*request) == Outcome::kClose) return;
  }
}

bool CommandSession::ReadMore(Deadline deadline, std::vector<std::size_t>& reads) {
  auto got = ReadSome(connection_.get(), scratch_, services_.stop, deadline);
  // A failed read or a zero-length read (the peer closed) ends the request being read.
  if (!got || *got == 0) return false;
  // reads collects the size of each read, for the request's log record.
  reads.push_back(*got);
  pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(*got));
  return true;
}

std::optional<ReceivedRequest> CommandSession::ReadRequest() {
  ReceivedRequest request;
  request.connection = number_;
  // Between requests there is no deadline, so the PC may stay idle. If bytes of a new request are
  // already pending, the 10 s for the whole request start now.
  Deadline deadline = pending_.empty() ? NoDeadline() : DeadlineIn(kRequestCompletionTimeout);
  while (pending_.size() < kHeaderSize) {
    if (!ReadMore(deadline, request.reads)) return std::nullopt;
    // The first bytes after an idle wait start the 10 s clock for the rest of the request.
    if (deadline == NoDeadline()) deadline = DeadlineIn(kRequestCompletionTimeout);
  }
  request.header = DecodeHeader(pending_);
  if (request.header.version != kProtocolVersion) {
    // Without a known layout the Size field cannot be trusted, so the
    // stream cannot be followed any further.
    request.badVersion = true;
    services_.log.RecordRequest(request);
    Log("connection " + std::to_string(number_) + ": request with version " + Hex16(request.header.version) +
        ", closing");
    return std::nullopt;
  }
  // Only commands that carry data to the board are followed by Size bytes. For a reading command,
  // Size is the count asked for and nothing follows. Example: a data command with Size 0x0100
  // needs 16 + 256 = 272 bytes in pending_.
  std::size_t total = kHeaderSize + (CarriesDataToBoard(request.header.command) ? request.header.size : 0);
  while (pending_.size() < total)
    if (!ReadMore(deadline, request.reads)) return std::nullopt;
  request.data.assign(pending_.begin() + kHeaderSize, pending_.begin() + static_cast<std::ptrdiff_t>(total));
  // Bytes beyond total stay in pending_ as the start of the next request.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
  return request;
}

CommandReply CommandSession::Execute(const ReceivedRequest& request) {
  const PacketHeader& h = request.header;
  switch (h.command) {
    case kAuthChallengeRequest: {
      // A challenge is issued whether or not the session has authenticated yet.
      Digest challenge = auth_.IssueChallenge();
      return CommandReply::Data({challenge.begin(), challenge.end()});
    }
    case kAuthResponse:
      if (auth_.JudgeResponse(request.data)) {
        LogVerbose("connection " + std::to_string(number_) + ": authenticated");
        return CommandReply::Ok();
      }
      LogVerbose("connection " + std::to_string(number_) + ": digest refused");
      return CommandReply::Failure(kDeviceErrorAuthRefused);
    case kAuthChallengeToDevice:
      // Only a board that connected to the PC answers a challenge: answered
      // to anyone, it would hand out the very digest 0x8FF2 asks for.
      if (origin_ != SessionOrigin::kBoardConnected) break;
      // The PC's challenge must be exactly 32 bytes; any other size is refused without touching
      // the authentication state.
      if (request.data.size() != 32) return CommandReply::InvalidArgs();
      {
        Digest digest = auth_.AnswerPcChallenge(request.data);
        return CommandReply::Data({digest.begin(), digest.end()});
      }
    default:
      break;
  }
  // Everything except the exchange above needs finished authentication. This includes 0x8FF3 on a
  // PC-connected session, which then reaches the board model like any other command.
  if (!auth_.MayServeCommands()) return CommandReply::Failure(kDeviceErrorAuthRefused);
  return services_.board.Execute({
      .command = h.command,
      .size = h.size,
      .param32 = h.param32,
      .param16 = h.param16,
      .data = request.data,
  });
}

CommandSession::Outcome CommandSession::Answer(const ReceivedRequest& request) {
  const PacketHeader& h = request.header;
  // A verdict on a PC-connected session is not handled here; it takes the normal path below.
  if (h.command == kAuthVerdict && origin_ == SessionOrigin::kBoardConnected) {
    // The verdict has no answer. A refused board has nothing more to say;
    // the PC closes its side as well.
    if (h.param16 != kVerdictAccepted) {
      LogVerbose("connection " + std::to_string(number_) + ": the PC refused the board");
      return Outcome::kClose;
    }
    auth_.Accept();
    LogVerbose("connection " + std::to_string(number_) + ": the PC accepted the board");
    return Outcome::kContinue;
  }

  // Execute is passed as a callback, leaving it to PlanAnswer to run it and to shape the packet
  // according to the fault rules.
  AnswerPlan plan = PlanAnswer(services_.faults, h, [&] { return Execute(request); });
  if (plan.action == AnswerPlan::Action::kClose) return Outcome::kClose;
  // A delay fault sleeps here. A stop that arrives during the delay closes the session instead of
  // answering.
  if (plan.delay.count() > 0 && !SleepUnlessStopped(plan.delay, services_.stop)) return Outcome::kClose;
  // A silent fault sends nothing but keeps the connection for the next request.
  if (plan.action == AnswerPlan::Action::kSilent) return Outcome::kContinue;
  LogVerbose("connection " + std::to_string(number_) + ": " + Hex16(h.command) + " answered" +
             (plan.faultName ? " (fault " + std::string(plan.faultName) + ")" : ""));
  // An answer the PC does not take within 10 s closes the connection.
  if (!SendAll(connection_.get(), plan.packet, services_.stop, DeadlineIn(kAnswerSendTimeout))) return Outcome::kClose;
  return Outcome::kContinue;
}

}  // namespace rxsim
