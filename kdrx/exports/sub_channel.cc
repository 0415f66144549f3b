// The sub channel's and the event monitor's exports: the receive thread,
// reading and purging the sub channel, event monitoring.
#include "core/library.h"
#include "core/user_log.h"
#include "device/events.h"
#include "kdrx/kdrx.h"

namespace kdrx {
namespace {

// Each tag is named once so that the checking helper and the transfer it guards both log under it.
// ReadSubChannel receives kReadTag for the same reason.
constexpr char kReadTag[] = "[KD_RX_LIB]KD_RX_ReadSubData";
constexpr char kPurgeTag[] = "[KD_RX_LIB]KD_RX_PurgeSub";
constexpr char kSetMonitoringTag[] = "[KD_RX_LIB]KD_RX_EVENT_SetMonitoring";

// The checks every sub-channel transfer makes before it touches the channel.
DeviceEntry* EntryWithSubChannel(KD_HANDLE handle, const char* tag, KD_STATUS* status) {
  DeviceEntry* entry = CheckedEntry(handle, tag);
  // On failure the status is delivered through *status and the result is null. Callers test the
  // pointer, because on success *status keeps whatever value they put there.
  if (!entry) {
    *status = KD_INVALID_HANDLE;
    return nullptr;
  }
  // subChannel 0 means the device has no sub channel. Such a device is refused with
  // KD_DEVICE_NOT_OPENED before any transfer is tried.
  if (!entry->subChannel) {
    log::Trace(tag, "[Error] Sub Handle is not Opened\r\n");
    *status = KD_DEVICE_NOT_OPENED;
    return nullptr;
  }
  return entry;
}

}  // namespace
}  // namespace kdrx

using namespace kdrx;

extern "C" {

KDRX_API KD_STATUS KD_RX_StartSubThread(KD_HANDLE handle, KD_SUB_THREAD_PROC proc) {
  // The tag comes from device::, so this export and device::StartSubThread use the same constant.
  DeviceEntry* entry = CheckedEntry(handle, device::kStartSubThreadTag);
  if (!entry) return KD_INVALID_HANDLE;
  return device::StartSubThread(*entry, proc);
}

KDRX_API KD_STATUS KD_RX_ExitSubThread(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, device::kExitSubThreadTag);
  if (!entry) return KD_INVALID_HANDLE;
  // ExitReceiveThread takes the entry by pointer, unlike the device:: calls, which take a
  // reference.
  return ExitReceiveThread(entry);
}

KDRX_API int32_t KD_RX_CheckSubThread(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, device::kCheckSubThreadTag);
  // A rejected handle gives 0, the same result as no registered thread, so callers cannot tell the
  // two apart from this value alone.
  if (!entry) return 0;
  return device::CheckSubThread(*entry);
}

KDRX_API KD_STATUS KD_RX_ReadSubData(KD_HANDLE handle, void* buffer, uint32_t size, uint32_t* pReceived,
                                     uint32_t timeoutMs) {
  // The count is cleared before any check, so every early return, including one for an invalid
  // handle, reports 0 bytes received.
  if (pReceived) *pReceived = 0;
  // KD_OK is only a starting value. EntryWithSubChannel overwrites it exactly when it returns
  // null.
  KD_STATUS status = KD_OK;
  DeviceEntry* entry = EntryWithSubChannel(handle, kReadTag, &status);
  if (!entry) return status;
  return ReadSubChannel(*entry, buffer, size, pReceived, timeoutMs, kReadTag);
}

KDRX_API KD_STATUS KD_RX_PurgeSub(KD_HANDLE handle, uint32_t flags) {
  KD_STATUS status = KD_OK;
  DeviceEntry* entry = EntryWithSubChannel(handle, kPurgeTag, &status);
  if (!entry) return status;
  return entry->subChannel->Purge(flags);
}

KDRX_API KD_STATUS KD_RX_EVENT_SetMonitoring(KD_HANDLE handle, const KD_EVENT_PARAM* param,
                                             uint32_t* labviewEventRef) {
  DeviceEntry* entry = CheckedEntry(handle, kSetMonitoringTag);
  if (!entry) return KD_INVALID_HANDLE;
  // param and labviewEventRef are forwarded unchecked because a null param is the stop request.
  // Refusing null here would make stopping impossible.
  return device::SetEventParameter(entry, param, labviewEventRef);
}

}  // extern "C"
