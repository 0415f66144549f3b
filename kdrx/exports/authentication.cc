// The password and client authentication exports; the narrow password
// converts its text and takes the wide path.
#include <optional>
#include <string>

#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/text.h"
#include "services/authentication.h"

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_SetPasswordW(const char16_t* password) { return services::SetPassword(password); }

KDRX_API KD_STATUS KD_RX_SetPasswordA(const char* password) {
  if (!password) return KD_RX_SetPasswordW(nullptr);
  std::optional<std::u16string> wide = platform::LocalToUtf16(password);
  if (!wide) return KD_INVALID_ARGS;
  return KD_RX_SetPasswordW(wide->c_str());
}

KDRX_API KD_STATUS KD_RX_AuthClient(KD_HANDLE* pHandle, int socket) {
  if (!pHandle) {
    log::Trace("[KD_RX_LIB]KD_RX_AuthClient", "[Error] Invalid Handle\r\n");
    return KD_INVALID_HANDLE;
  }
  return services::AuthClient(pHandle, socket);
}

}  // extern "C"
