// Opening a LAN board that waits in its boot firmware without an address:
// the library gives it one (BOOTP, or DHCP on its behalf), connects and
// registers it in user-boot mode.
#pragma once

#include "kdrx/kdrx.h"

namespace kdrx {

namespace netsvc {
KD_STATUS OpenFlash(KD_HANDLE* pHandle, const char16_t* address);
}  // namespace netsvc

}  // namespace kdrx
