// The sub channel and the receive thread on it.
#include <latch>
#include <memory>
#include <system_error>
#include <thread>

#include "device/events.h"
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/event.h"

namespace kdrx {
namespace {

// The trace tags of this file's open, close, and device-close paths.
constexpr char kOpenTag[] = "[KD_RX_LIB]KD_RX_OpenSubChannel";
constexpr char kCloseTag[] = "[KD_RX_LIB]KD_RX_CloseSubChannel";
constexpr char kCloseDeviceTag[] = "[KD_RX_LIB]KD_RX_Close";

// Waits for the receive thread's end and releases it and the exit event.
// The thread itself cannot wait for its own end: it is let go on its way.
void JoinReceiveThread(DeviceEntry& entry, const char* tag) {
  // The procedure itself may reach this point, for example by closing its own device. A thread
  // cannot be joined from inside itself, so it is detached, and the trace records the code
  // std::thread uses for that error.
  if (entry.receiveThread.get_id() == std::this_thread::get_id()) {
    log::Trace(tag, "[Error] スレッドの終了待ちでエラーが発生しました。(0x%08X)\r\n",
               static_cast<unsigned>(std::errc::resource_deadlock_would_occur));
    entry.receiveThread.detach();
  } else {
    entry.receiveThread.join();
  }
  log::Trace(tag, "スレッドの終了待ちが解除されました。\r\n");
  // The event is released only after the thread has ended or been let go, and the entry then reads
  // as having no receive thread.
  entry.exitEvent.reset();
  entry.subChannelUse = SubChannelUse::kNone;
}

}  // namespace

KD_STATUS device::OpenSubChannel(DeviceEntry* entry) {
  if (!entry || !entry->mainChannel) {
    log::Trace(kOpenTag, "[Error] Invalid Handle\r\n");
    return KD_INVALID_HANDLE;
  }
  // A second open is a no-op that reports KD_OK.
  if (entry->subChannel) {
    log::Trace(kOpenTag, "Sub Handle is Already Opened\r\n");
    return KD_OK;
  }
  // The main channel creates the sub channel straight into the entry.
  if (KD_STATUS status = entry->mainChannel->OpenSubChannel(&entry->subChannel, kOpenTag); status != KD_OK) {
    return status;
  }
  log::Line("データ転送用サブチャンネルをオープンしました");
  return KD_OK;
}

KD_STATUS device::CloseSubChannel(DeviceEntry* entry) {
  if (!entry) {
    log::Trace(kCloseTag, "[Error] Invalid Handle\r\n");
    return KD_INVALID_HANDLE;
  }
  if (!entry->subChannel) {
    log::Trace(kCloseTag, "Sub Handle is Already Closed\r\n");
    return KD_OK;
  }
  const KD_STATUS status = entry->subChannel->Close();
  // The entry drops the sub channel even when Close reports an error, and that error is what the
  // call returns.
  entry->subChannel.reset();
  log::Line("データ転送用サブチャンネルをクローズしました");
  return status;
}

KD_STATUS StartReceiveThread(DeviceEntry* entry, KD_SUB_THREAD_PROC procedure, SubChannelUse use) {
  if (!entry) {
    log::Trace(device::kStartSubThreadTag, "[Error] Invalid Handle\r\n");
    return KD_INVALID_HANDLE;
  }
  // When a thread is already registered, KD_OK is returned, the given procedure is ignored and no
  // second thread is started.
  if (entry->subChannelUse != SubChannelUse::kNone) {
    log::Trace(device::kStartSubThreadTag, "Data-Receive-Thread is Already Registered\r\n");
    return KD_OK;
  }
  // The steps run in this order: sub channel, exit event, thread. Each failure undoes the steps
  // already made.
  if (KD_STATUS status = device::OpenSubChannel(entry); status != KD_OK) return status;
  try {
    entry->exitEvent = std::make_unique<platform::Event>();
  } catch (...) {
    log::Trace(device::kStartSubThreadTag, "[Error] Exit-Thread Create Failed\r\n");
    device::CloseSubChannel(entry);
    return KD_OTHER_ERROR;
  }
  try {
    // The procedure starts once the thread is stored in the entry, so a
    // procedure that asks about its own registration finds it.
    auto stored = std::make_shared<std::latch>(1);
    // The latch is shared with the thread, so it lives until both sides are done with it. The
    // procedure gets the entry's address as its handle.
    entry->receiveThread = std::thread([stored, procedure, handle = static_cast<KD_HANDLE>(entry)] {
      stored->wait();
      procedure(handle);
    });
    // The use is set before count_down, so the procedure never starts while the entry still reads
    // as unregistered.
    entry->subChannelUse = use;
    stored->count_down();
  } catch (...) {
    log::Trace(device::kStartSubThreadTag, "[Error] Data-Receive-Thread Create Failed\r\n");
    device::CloseSubChannel(entry);
    entry->exitEvent.reset();
    return KD_OTHER_ERROR;
  }
  return KD_OK;
}

KD_STATUS ExitReceiveThread(DeviceEntry* entry) {
  if (!entry) {
    log::Trace(device::kExitSubThreadTag, "[Error] Invalid Handle\r\n");
    return KD_INVALID_HANDLE;
  }
  if (entry->subChannelUse == SubChannelUse::kNone) {
    log::Trace(device::kExitSubThreadTag, "Data-Receive-Thread is not Registered\r\n");
    return KD_OK;
  }
  // A registration without an exit event cannot be ended here; the thread and the sub channel are
  // left as they are.
  if (!entry->exitEvent) {
    log::Trace(device::kExitSubThreadTag, "[Error] Exit-Thread is not Registered\r\n");
    return KD_OTHER_ERROR;
  }
  // The event is set before the join, so the procedure's cancellable reads stop and the join can
  // return; the sub channel is closed after the thread has ended.
  entry->exitEvent->Set();
  log::Trace(device::kExitSubThreadTag, "Exit-Thread Set Event\r\n");
  JoinReceiveThread(*entry, device::kExitSubThreadTag);
  return device::CloseSubChannel(entry);
}

void EndReceiveThreadForClose(DeviceEntry& entry) {
  switch (entry.subChannelUse) {
    case SubChannelUse::kNone:
      return;
    // In monitor use, no thread is joined here; the event parameters are cleared instead.
    case SubChannelUse::kMonitor:
      device::SetEventParameter(&entry, nullptr, nullptr);
      return;
    case SubChannelUse::kApplication:
      // The join clears subChannelUse, so the entry reads as unregistered afterwards.
      if (entry.exitEvent) entry.exitEvent->Set();
      JoinReceiveThread(entry, kCloseDeviceTag);
      return;
  }
}

KD_STATUS ReadSubChannel(DeviceEntry& entry, void* buffer, std::uint32_t size, std::uint32_t* pReceived,
                         std::uint32_t timeoutMs, const char* tag, std::uint32_t least, bool waitFirst) {
  // The count is zeroed first, so every early return leaves 0 in it.
  if (pReceived) *pReceived = 0;
  if (!buffer) {
    log::Trace(tag, "[Error] pBuff is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  // A board that keeps sending keeps the channel readable, and a wait that
  // finds data never looks at the cancel: the exit event is checked first.
  // Nothing resets it, so having been set is being set.
  if (entry.exitEvent && entry.exitEvent->HasBeenSet()) {
    log::Trace(tag, "キャンセルイベントが発生しました。\r\n");
    return KD_TIMEOUT;
  }
  // With no exit event, -1 is passed as the cancel descriptor.
  const int cancelFd = entry.exitEvent ? entry.exitEvent->fd() : -1;
  // The sub channel must be open at this point, since it is used without a check.
  return entry.subChannel->ReceiveCancellable(buffer, size, least, pReceived, timeoutMs, cancelFd, waitFirst);
}

KD_STATUS device::StartSubThread(DeviceEntry& entry, KD_SUB_THREAD_PROC proc) {
  // A null procedure is refused only when nothing is registered; with a registration in place,
  // StartReceiveThread returns KD_OK before the procedure is used.
  if (!proc && entry.subChannelUse == SubChannelUse::kNone) {
    log::Trace(device::kStartSubThreadTag, "[Error] Thread Procedure is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  return StartReceiveThread(&entry, proc, SubChannelUse::kApplication);
}

// Returns 1 only when a use is registered and its exit event exists; both other cases return 0
// with a trace line.
std::int32_t device::CheckSubThread(const DeviceEntry& entry) {
  if (entry.subChannelUse == SubChannelUse::kNone) {
    log::Trace(device::kCheckSubThreadTag, "Thread is not Registered\r\n");
    return 0;
  }
  if (!entry.exitEvent) {
    log::Trace(device::kCheckSubThreadTag, "Exit-Thread is not Registered\r\n");
    return 0;
  }
  return 1;
}

}  // namespace kdrx
