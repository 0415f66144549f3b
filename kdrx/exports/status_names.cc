// Names and one-line descriptions of the status codes, for programs that
// show a failure to a person or log it (the kdrx tool, the Python package).
// The numbers come from the header's constants, so this table cannot drift
// from them; device error codes the library does not name get a generic
// name and text carrying the board's own code.
#include <array>
#include <cstdio>

#include "kdrx/kdrx.h"

namespace {

struct StatusDescription {
  KD_STATUS status;
  const char* name;
  const char* text;
};

constexpr std::array<StatusDescription, 21> kStatuses = {{
    {KD_OK, "KD_OK", "The operation succeeded."},
    {KD_INVALID_HANDLE, "KD_INVALID_HANDLE", "The device handle is not valid or the device is closed."},
    {KD_DEVICE_NOT_FOUND, "KD_DEVICE_NOT_FOUND", "No device matched the request."},
    {KD_DEVICE_NOT_OPENED, "KD_DEVICE_NOT_OPENED", "The device or its receive thread could not be opened."},
    {KD_IO_ERROR, "KD_IO_ERROR", "A transfer failed or the device answered another request."},
    {KD_INSUFFICIENT_RESOURCES, "KD_INSUFFICIENT_RESOURCES", "The device table or the channel table is full."},
    {KD_INVALID_PARAMETER, "KD_INVALID_PARAMETER", "A parameter of a channel request or a command code is not valid."},
    {KD_EEPROM_WRITE_FAILED, "KD_EEPROM_WRITE_FAILED", "The USB controller's EEPROM did not keep the data written."},
    {KD_INVALID_ARGS, "KD_INVALID_ARGS", "An argument is missing, out of range or not aligned."},
    {KD_NOT_SUPPORTED, "KD_NOT_SUPPORTED", "The request is not supported by the device or the library."},
    {KD_OTHER_ERROR, "KD_OTHER_ERROR", "The device answered unexpectedly or is in a mode the operation cannot use."},
    {KD_TIMEOUT, "KD_TIMEOUT", "The operation did not complete in time."},
    {KD_BUSY, "KD_BUSY", "A receive wait is already pending on the channel."},
    {KD_MEMORY_ERROR, "KD_MEMORY_ERROR", "Memory could not be allocated."},
    {KD_BLANK, "KD_BLANK", "The area read is blank."},
    {KD_SOCKET_ERROR, "KD_SOCKET_ERROR", "A network socket operation failed."},
    {KD_AUTH_REJECTED, "KD_AUTH_REJECTED", "The LAN authentication was refused; check the password."},
    {KD_NOT_USER_BOOT, "KD_NOT_USER_BOOT", "The operation needs a device opened in user-boot mode."},
    {KD_CHECKSUM_ERROR, "KD_CHECKSUM_ERROR", "The checksum of transferred data did not match."},
    {KD_ACCEPTED_LANQ, "KD_ACCEPTED_LANQ", "A LANQ-series device was accepted (not an error)."},
    {KD_DEVICE_ERROR_UNKNOWN, "KD_DEVICE_ERROR_UNKNOWN", "The device reported an error code the library does not know."},
}};

const StatusDescription* Find(KD_STATUS status) {
  for (const StatusDescription& entry : kStatuses)
    if (entry.status == status) return &entry;
  return nullptr;
}

// The device's own error code when `status` is one a device error maps to
// (1..0xFF as is, 0x0200..0x02FF and 0xFF00..0xFFFF moved into 0xFFFFxxxx);
// -1 for a number no device error gives.
long DeviceCode(KD_STATUS status) {
  if (status >= 0x0001u && status <= 0x00FFu) return static_cast<long>(status);
  if (status >= 0xFFFF0200u && status <= 0xFFFF02FFu) return static_cast<long>(status - 0xFFFF0000u);
  if (status >= 0xFFFF0000u && status <= 0xFFFF00FFu) return static_cast<long>(status - 0xFFFF0000u + 0xFF00u);
  return -1;
}

// Generic texts are built per thread, so a pointer stays good until the
// same thread asks again for a number the table does not hold.
thread_local char genericName[48];
thread_local char genericText[96];

}  // namespace

extern "C" {

KDRX_API const char* KD_RX_StatusName(KD_STATUS status) {
  if (const StatusDescription* entry = Find(status)) return entry->name;
  const long device = DeviceCode(status);
  if (device >= 0)
    std::snprintf(genericName, sizeof genericName, "KD_DEVICE_ERROR_0x%04lX", static_cast<unsigned long>(device));
  else
    std::snprintf(genericName, sizeof genericName, "KD_STATUS_0x%08X", static_cast<unsigned>(status));
  return genericName;
}

KDRX_API const char* KD_RX_StatusText(KD_STATUS status) {
  if (const StatusDescription* entry = Find(status)) return entry->text;
  const long device = DeviceCode(status);
  if (device >= 0)
    std::snprintf(genericText, sizeof genericText, "The device reported error code 0x%04lX.",
                  static_cast<unsigned long>(device));
  else
    std::snprintf(genericText, sizeof genericText, "Unknown status 0x%08X.", static_cast<unsigned>(status));
  return genericText;
}

}  // extern "C"
