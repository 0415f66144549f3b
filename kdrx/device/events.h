// The sub channel of a device (a second connection on which the board sends
// of its own accord), the one receive thread that runs on it, and event
// monitoring, whose monitor thread forwards the board's event records to
// message queues and LabVIEW.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "kdrx/kdrx.h"

namespace kdrx {

// The trace tags of the receive thread's exports, which the code behind
// them traces under too.
namespace device {
inline constexpr char kStartSubThreadTag[] = "[KD_RX_LIB]KD_RX_StartSubThread";
inline constexpr char kExitSubThreadTag[] = "[KD_RX_LIB]KD_RX_ExitSubThread";
inline constexpr char kCheckSubThreadTag[] = "[KD_RX_LIB]KD_RX_CheckSubThread";
}  // namespace device

// Opens the entry's sub channel: LAN a connection to the board's sub port,
// USB a second driver channel on pipes 1 and 3. KD_OK also when it is open.
namespace device {
KD_STATUS OpenSubChannel(DeviceEntry* entry);
}  // namespace device
// KD_OK also when there is none.
namespace device {
KD_STATUS CloseSubChannel(DeviceEntry* entry);
}  // namespace device

// Starts `procedure` with the entry as its argument on the entry's receive
// thread, after opening the sub channel and making the exit event, for
// `use` (the application's procedure or the monitor's). KD_OK without
// starting anything when the sub channel is in use already.
KD_STATUS StartReceiveThread(DeviceEntry* entry, KD_SUB_THREAD_PROC procedure, SubChannelUse use);
// Signals the exit event, waits for the receive thread, releases both and
// closes the sub channel: the status of that close.
KD_STATUS ExitReceiveThread(DeviceEntry* entry);
// The first step of a close: stops event monitoring when it runs, ends an
// application's receive thread before its channel goes away.
void EndReceiveThreadForClose(DeviceEntry& entry);

// Starts, updates (block given, mask not 0) or stops (block NULL or mask 0)
// event monitoring.
namespace device {
KD_STATUS SetEventParameter(DeviceEntry* entry, const KD_EVENT_PARAM* param, uint32_t* labviewEventRef);
}  // namespace device

// The monitor thread's procedure. 0 when it ended on the exit event or a
// failed read; 1, 2, 3 when the entry, its exit event or its sub channel is
// missing.
namespace device {
std::uint32_t MonitorEventThread(DeviceEntry* entry);
}  // namespace device

// Reads from the sub channel with the exit event as cancel event. Once the
// exit event is set every read ends at once, also while data keeps
// arriving, so a receive thread sees the request to end. With `least` (not
// 0) the read is done once that many bytes have come and takes as much of
// `size` as is waiting; waitFirst (for a channel the last read emptied)
// spares a LAN read the look before its wait.
KD_STATUS ReadSubChannel(DeviceEntry& entry, void* buffer, std::uint32_t size, std::uint32_t* pReceived,
                         std::uint32_t timeoutMs, const char* tag, std::uint32_t least = 0, bool waitFirst = false);

namespace device {
// KD_RX_StartSubThread after the handle's check: a procedure is needed
// unless the sub channel is already in use (the monitor's thread then stays).
KD_STATUS StartSubThread(DeviceEntry& entry, KD_SUB_THREAD_PROC proc);
// KD_RX_CheckSubThread after the handle's check: 1 while a receive thread
// and its exit event are registered, else 0 after a trace.
std::int32_t CheckSubThread(const DeviceEntry& entry);
}  // namespace device

}  // namespace kdrx
