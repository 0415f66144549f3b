/*
 * Turns each received request into one text line and keeps lines in a bounded, mutex-guarded queue
 * until Drain hands them over; overflow discards the oldest line and counts it.
 */
#include "reception_log.h"

#include <cstdio>

namespace rxsim {

std::string FormatReceivedRequest(const ReceivedRequest& request) {
  const PacketHeader& h = request.header;
  char fields[200];
  std::snprintf(fields, sizeof fields,
                "%s conn=%u version=0x%04X id=0x%04X command=0x%04X size=%u param32=0x%08X param16=0x%04X "
                "error=0x%04X reads=",
                request.badVersion ? "malformed" : "request", request.connection, h.version, h.id, h.command,
                static_cast<unsigned>(h.size), h.param32, h.param16, h.error);
  std::string line = fields;
  // Socket read sizes are joined with commas and no spaces; an empty list leaves "reads=" bare.
  for (std::size_t i = 0; i < request.reads.size(); ++i) {
    if (i != 0) line += ',';
    line += std::to_string(request.reads[i]);
  }
  // Data appears in lowercase hex, two digits per byte, only when there is some.
  if (!request.data.empty()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    line += " data=";
    for (std::uint8_t byte : request.data) {
      line += kDigits[byte >> 4];
      line += kDigits[byte & 0xF];
    }
  }
  return line;
}

void ReceptionLog::RecordRequest(const ReceivedRequest& request) { RecordEvent(FormatReceivedRequest(request)); }

void ReceptionLog::RecordEvent(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() == kCapacity) {
    lines_.pop_front();
    ++dropped_;
  }
  lines_.push_back(std::move(line));
}

std::vector<std::string> ReceptionLog::Drain() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  // The dropped count leads the batch and is then reset, so each loss is reported once.
  if (dropped_ != 0) lines.push_back("dropped " + std::to_string(dropped_));
  lines.insert(lines.end(), lines_.begin(), lines_.end());
  lines_.clear();
  dropped_ = 0;
  return lines;
}

}  // namespace rxsim
