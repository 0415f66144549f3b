// What a board function gets from a request and gives back for its answer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "command_codes.h"

namespace rxsim {

struct CommandRequest {
  std::uint16_t command = 0;
  std::uint16_t size = 0;  // data carried, or for a reading command the bytes asked for
  std::uint32_t param32 = 0;
  std::uint16_t param16 = 0;
  std::span<const std::uint8_t> data;  // empty unless the command carries data
};

struct CommandReply {
  std::uint16_t error = rxwire::kDeviceErrorNone;
  std::uint16_t param16 = 0;
  std::vector<std::uint8_t> data;

  static CommandReply Ok() { return {}; }
  static CommandReply Data(std::vector<std::uint8_t> bytes) {
    CommandReply reply;
    reply.data = std::move(bytes);
    return reply;
  }
  static CommandReply Failure(std::uint16_t deviceError) {
    CommandReply reply;
    reply.error = deviceError;
    return reply;
  }
  static CommandReply InvalidArgs() { return Failure(rxwire::kDeviceErrorInvalidArgs); }
};

}  // namespace rxsim
