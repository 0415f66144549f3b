// Faults the board puts into its next answers on request, so that every
// failure path of a PC program can be reached. Each rule applies to the next
// `count` answers of one command (or of any command); the first rule that
// matches an answer is used up by it. Thread-safe: the control interface adds
// rules while the command session takes them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rxsim {

enum class FaultKind {
  kVersion,   // answer with another Version (value, default 0x0102)
  kId,        // answer with another ID (value, default request ID + 1)
  kCommand,   // answer with another Command (value, default request code + 1)
  kError,     // refuse with this Error code (value); the command is not carried out
  kExtra,     // append `value` bytes (default 8) of data the PC did not expect
  kShort,     // send only the first `value` bytes (default 8) of the header, nothing else
  kDelay,     // answer after `value` ms (default 1000)
  kSilent,    // carry the command out but send no answer
  kClose,     // close the connection instead of answering; not carried out
  kChecksum,  // a unit write is refused with the checksum error; other answers carry Param16 + 1
  kCorrupt,   // a unit read answers with its first byte inverted and a checksum to match
};

struct Fault {
  FaultKind kind = FaultKind::kSilent;
  std::optional<std::uint32_t> value;
};

std::optional<FaultKind> ParseFaultKind(std::string_view name);
std::string_view FaultKindName(FaultKind kind);

struct FaultRule {
  std::optional<std::uint16_t> command;  // nullopt: any command
  unsigned remaining = 1;
  Fault fault;
};

class FaultPlan {
 public:
  void Add(const FaultRule& rule);
  void Clear();
  // The fault for the answer to this command, used up; nullopt for a plain answer.
  std::optional<Fault> TakeFor(std::uint16_t command);
  std::vector<std::string> Describe() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace rxsim
