// Code and data flash programming.
#include "kdrx/kdrx.h"
#include "protocol/command_codes.h"

extern "C" {

KDRX_API KD_STATUS KD_RX_FLASH_Start(KD_HANDLE handle) {
  return KD_RX_NoDataCommand(handle, rxwire::kFlashStart, 0);
}

}  // extern "C"
