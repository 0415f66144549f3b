/*
 * PlanAnswer turns one request into what the board sends back, taking at most one fault for the
 * request's command from the plan. A close fault ends the plan before the command runs. Otherwise
 * the command either runs through `execute` or is replaced by a failure reply. The answer header
 * is built from the request and the reply, the fault's change is applied, and the header is
 * encoded with the data. The order matters: extra bytes go in before the size field is set, and
 * truncation happens only after encoding.
 */
#include "answer_plan.h"

#include <algorithm>

namespace rxsim {
namespace {

using namespace rxwire;

constexpr std::uint16_t kDefaultWrongVersion = 0x0102;
constexpr std::uint32_t kDefaultShortHeaderBytes = 8;
constexpr std::uint32_t kDefaultExtraBytes = 8;
constexpr std::uint32_t kDefaultDelayMs = 1000;
constexpr std::uint8_t kExtraDataFill = 0xEE;

bool IsAuthenticationExchange(std::uint16_t command) {
  return command == kAuthChallengeRequest || command == kAuthResponse || command == kAuthChallengeToDevice;
}

}  // namespace

AnswerPlan PlanAnswer(FaultPlan& faults, const PacketHeader& h, const std::function<CommandReply()>& execute) {
  AnswerPlan plan;
  std::optional<Fault> fault = faults.TakeFor(h.command);
  auto faultIs = [&](FaultKind kind) { return fault && fault->kind == kind; };
  // Recorded whenever a fault was taken, even when that fault changes nothing for this command.
  if (fault) plan.faultName = FaultKindName(fault->kind).data();
  if (faultIs(FaultKind::kClose)) {
    plan.action = AnswerPlan::Action::kClose;
    return plan;
  }

  CommandReply reply;
  // An error fault replaces the command, so the board state is unchanged; without a value it
  // reports the time-out error.
  if (faultIs(FaultKind::kError))
    reply = CommandReply::Failure(static_cast<std::uint16_t>(fault->value.value_or(kDeviceErrorTimeout)));
  else if (faultIs(FaultKind::kChecksum) && h.command == kFlashWriteData)
    reply = CommandReply::Failure(kDeviceErrorChecksum);
  else
    reply = execute();

  // A flash cell that lost its contents: the data read differ from what was
  // written, yet arrive intact, so only a comparison with the written data
  // (a verify) can notice.
  if (faultIs(FaultKind::kCorrupt) && h.command == kFlashReadData && !reply.data.empty()) {
    // Inverts only the first byte (0x12 becomes 0xED) and recomputes the checksum, so the packet
    // itself checks out.
    reply.data[0] = static_cast<std::uint8_t>(~reply.data[0]);
    reply.param16 = static_cast<std::uint16_t>(Checksum(reply.data));
  }

  // Param32 of an answer is the command's business; the board echoes the
  // request's, and sends 0 in the authentication packets as they require.
  PacketHeader answer;
  answer.id = h.id;
  answer.command = h.command;
  answer.param32 = IsAuthenticationExchange(h.command) ? 0 : h.param32;
  answer.param16 = reply.param16;
  answer.error = reply.error;
  if (faultIs(FaultKind::kExtra)) {
    // Capped so the size still fits 16 bits: with 0xFFF8 data bytes the default of 8 becomes 7.
    std::size_t extra = std::min<std::size_t>(fault->value.value_or(kDefaultExtraBytes), 0xFFFF - reply.data.size());
    reply.data.insert(reply.data.end(), extra, kExtraDataFill);
  }
  answer.size = static_cast<std::uint16_t>(reply.data.size());
  if (faultIs(FaultKind::kVersion)) answer.version = static_cast<std::uint16_t>(fault->value.value_or(kDefaultWrongVersion));
  // The default is the request's id plus one (5 becomes 6); 0xFFFF wraps to 0 in the cast.
  if (faultIs(FaultKind::kId)) answer.id = static_cast<std::uint16_t>(fault->value.value_or(h.id + 1u));
  if (faultIs(FaultKind::kCommand)) answer.command = static_cast<std::uint16_t>(fault->value.value_or(h.command + 1u));
  // On a flash write the board itself rejects the data; for any other command the answer's
  // checksum field is made off by one.
  if (faultIs(FaultKind::kChecksum) && h.command != kFlashWriteData) ++answer.param16;

  if (faultIs(FaultKind::kDelay)) plan.delay = std::chrono::milliseconds(fault->value.value_or(kDefaultDelayMs));
  // The command has already run through `execute`; only the answer is withheld.
  if (faultIs(FaultKind::kSilent)) {
    plan.action = AnswerPlan::Action::kSilent;
    return plan;
  }
  plan.packet = EncodePacket(answer, reply.data);
  if (faultIs(FaultKind::kShort))
    plan.packet.resize(std::min<std::size_t>(fault->value.value_or(kDefaultShortHeaderBytes), kHeaderSize - 1));
  return plan;
}

}  // namespace rxsim
