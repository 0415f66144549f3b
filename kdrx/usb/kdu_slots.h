// A KDU slot: one open driver channel and what the library keeps with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kdrx/kdrx.h"
#include "usb/backend.h"

namespace kdrx {

struct KduSlot {
  bool inUse = false;
  std::uint32_t readTimeout = 0;  // ms
  std::uint32_t writeTimeout = 0;
  std::u16string path;  // at most 255 characters kept
  std::uint16_t pipeA = 0;
  std::uint16_t pipeB = 0;
  std::unique_ptr<usb::Channel> channel;
  // A KDU_WaitRx mode-1 request still pending, and the caller's record for it.
  // Declared after the channel so that it goes first.
  std::unique_ptr<usb::PendingRequest> pendingWait;
  KDU_OVERLAPPED* pendingWaitRecord = nullptr;
};

// The open slot behind an index, or null.
KduSlot* KduSlotOf(std::uint32_t index);

}  // namespace kdrx
