/*
 * Keeps the fault rules in the order they were added and maps fault kinds to their
 * control-interface names. TakeFor gives each answer the first rule whose command fits, counts
 * that rule down and drops it at zero, while Describe lists the rules still left. Every access to
 * rules_ holds mutex_, since rules are added and taken on different threads.
 */
#include "fault_plan.h"

#include <array>
#include <cstdio>
#include <utility>

namespace rxsim {
namespace {

// Both lookups read this one table, so a kind left out of it would print as "?".
constexpr std::array<std::pair<FaultKind, std::string_view>, 11> kNames = {{
    {FaultKind::kVersion, "version"},
    {FaultKind::kId, "id"},
    {FaultKind::kCommand, "command"},
    {FaultKind::kError, "error"},
    {FaultKind::kExtra, "extra"},
    {FaultKind::kShort, "short"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kSilent, "silent"},
    {FaultKind::kClose, "close"},
    {FaultKind::kChecksum, "checksum"},
    {FaultKind::kCorrupt, "corrupt"},
}};

}  // namespace

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
  for (auto [kind, text] : kNames)
    if (text == name) return kind;
  return std::nullopt;
}

std::string_view FaultKindName(FaultKind kind) {
  for (auto [known, text] : kNames)
    if (known == kind) return text;
  return "?";
}

void FaultPlan::Add(const FaultRule& rule) {
  // A count of zero would wrap around in TakeFor instead of reaching zero, so the rule could never
  // be erased.
  if (rule.remaining == 0) return;
  std::lock_guard lock(mutex_);
  rules_.push_back(rule);
}

void FaultPlan::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<Fault> FaultPlan::TakeFor(std::uint16_t command) {
  std::lock_guard lock(mutex_);
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    if (rule->command && *rule->command != command) continue;
    Fault fault = rule->fault;
    // The fault is copied out first because erase invalidates the iterator.
    if (--rule->remaining == 0) rules_.erase(rule);
    return fault;
  }
  return std::nullopt;
}

std::vector<std::string> FaultPlan::Describe() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const FaultRule& rule : rules_) {
    char command[16] = "all";
    if (rule.command) std::snprintf(command, sizeof command, "0x%04X", *rule.command);
    std::string line = "fault " + std::string(command) + " " + std::to_string(rule.remaining) + " " +
                       std::string(FaultKindName(rule.fault.kind));
    if (rule.fault.value) line += " " + std::to_string(*rule.fault.value);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace rxsim
