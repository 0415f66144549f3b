// Until LAN discovery is in place a search finds no board: the list is
// emptied and the search succeeds with nothing in it.
#include "frame/library.h"
#include "netsvc/flash_open.h"
#include "netsvc/lan_device_list.h"

namespace kdrx {

KD_STATUS KD_LAN_UpdateDeviceList() {
  std::lock_guard lock(TheLibrary().lock);
  TheLibrary().lanDevices = LanDeviceList{};
  return KD_OK;
}

KD_STATUS KD_LAN_OpenFlash(KD_HANDLE* pHandle, const char16_t*) {
  *pHandle = nullptr;
  return KD_DEVICE_NOT_FOUND;
}

}  // namespace kdrx
