/*
 * Erases a run of flash blocks with one command per block, tracing each block under its area's ROM
 * or data-flash name, and returns the first failing status at once.
 */
#include "device/erase_walk.h"

#include "device/flash_layout.h"
#include "core/user_log.h"
#include "protocol/commands.h"

namespace kdrx::flash {

KD_STATUS EraseBlocks(DeviceEntry& entry, const char* tag, std::uint16_t command, FlashArea area, std::int32_t first,
                      std::int32_t count) {
  const bool code = area == FlashArea::kCodeFlash;
  // Code flash steps down and data flash up: first 10 and count 3 erases 10, 9, 8 in code flash
  // but 10, 11, 12 in data flash.
  const std::int32_t step = code ? -1 : 1;
  std::int32_t block = first;
  for (std::int32_t erased = 0; erased < count; ++erased, block += step) {
    // The block number is cast to 16 bits, so it must fit there.
    const KD_STATUS status = protocol::NoDataCommand(entry, command, static_cast<std::uint16_t>(block));
    if (status != KD_OK) {
      if (code) {
        log::Trace(tag, "[Error] ROMブロック EB%02d を消去できません (Error Code = 0x%08X)\r\n", RomBlockName(block),
                   status);
      } else {
        log::Trace(tag, "[Error] データフラッシュブロック DB%02d を消去できません (Error Code = 0x%08X)\r\n",
                   DataFlashBlockName(block), status);
      }
      return status;
    }
    if (code) {
      log::Trace(tag, "ROMブロック EB%02d を消去しました\r\n", RomBlockName(block));
    } else {
      log::Trace(tag, "データフラッシュブロック DB%02d を消去しました\r\n", DataFlashBlockName(block));
    }
  }
  return KD_OK;
}

}  // namespace kdrx::flash
