// What the board saw arrive, for tests that check wire-level facts: every
// request's header fields, its data and the sizes of the socket reads that
// delivered it, plus the opening and closing of connections on both
// channels. The control interface drains it as text lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "wire.h"

namespace rxsim {

struct ReceivedRequest {
  unsigned connection = 0;
  PacketHeader header;
  std::vector<std::uint8_t> data;
  // recv() results while the request was being assembled; a read that also
  // brought the start of the next request is listed with this one.
  std::vector<std::size_t> reads;
  bool badVersion = false;  // the board dropped the connection over it
};

// "request conn=1 version=0x0101 id=0x0102 command=0x8012 size=4
//  param32=0x00000000 param16=0x0000 error=0x0000 reads=20 data=11223344"
std::string FormatReceivedRequest(const ReceivedRequest& request);

class ReceptionLog {
 public:
  // Oldest lines go first once this many wait unread.
  static constexpr std::size_t kCapacity = 20000;

  void RecordRequest(const ReceivedRequest& request);
  void RecordEvent(std::string line);
  // Every line since the last drain, oldest first.
  std::vector<std::string> Drain();

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
};

}  // namespace rxsim
