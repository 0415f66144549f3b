// How the board answers one command request, faults included: the same for
// every transport that carries the command protocol (TCP, USB bulk pipes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "board_reply.h"
#include "fault_plan.h"
#include "wire.h"

namespace rxsim {

struct AnswerPlan {
  enum class Action {
    kSend,    // send `packet` after `delay`
    kSilent,  // the command was carried out, nothing is sent
    kClose,   // the board drops the connection instead of answering
  };
  Action action = Action::kSend;
  std::chrono::milliseconds delay{0};
  std::vector<std::uint8_t> packet;
  // Set when a fault shaped the answer, for the verbose log.
  const char* faultName = nullptr;
};

// Takes the next fault for the request's command from `faults` and builds the
// answer: `execute` carries the command out unless a fault refuses it.
AnswerPlan PlanAnswer(FaultPlan& faults, const PacketHeader& request, const std::function<CommandReply()>& execute);

}  // namespace rxsim
