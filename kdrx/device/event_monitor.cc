// Event monitoring: the parameter checks and payload, the start and stop
// sequences on the main channel, and the monitor thread that forwards the
// board's event records.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "device/events.h"
#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/byte_order.h"
#include "platform/message_queue.h"
#include "protocol/commands.h"
#include "protocol/packet_header.h"

namespace kdrx {
namespace {

constexpr char kSetTag[] = "[KD_RX_LIB]KD_RX_SetEventParameter";
constexpr char kMonitorTag[] = "[KD_RX_LIB]KD_RX_MonitorEventThread";

constexpr std::size_t kPayloadSize = 104;
constexpr std::size_t kRecordSize = rxwire::kHeaderSize + 12;
constexpr std::uint16_t kRecordDataSize = 12;
constexpr std::size_t kRecordsPerRead = 2048;
constexpr std::uint32_t kWaitWithoutLimit = 0xFFFFFFFF;
constexpr std::uint32_t kNoWindow = 0xFFFFFFFF;  // as 0: no target window
constexpr int kCompareEvents = 4;
constexpr int kFirstCompareBit = 4;
constexpr std::int64_t kAdMinimum = -32768;
constexpr std::int64_t kAdMaximum = 32767;

using Payload = std::array<std::uint8_t, kPayloadSize>;

bool InAdRange(std::int64_t value) { return value >= kAdMinimum && value <= kAdMaximum; }

// The checks of a start or update; each failure is traced.
bool ParametersValid(const KD_EVENT_PARAM& param) {
  if (param.eventMessage == 0 || (param.targetWindow == 0 && param.targetThread == 0)) {
    log::Trace(kSetTag, "[Error] イベント通知先が登録されていません\r\n");
    return false;
  }
  for (int i = 0; i < kCompareEvents; ++i) {
    if ((param.enableMask & (1u << (kFirstCompareBit + i))) == 0) continue;
    if (param.adCmp[i] == 0) {
      log::Trace(kSetTag, "[Error] ADCmp[%d] Error\r\n", i);
      return false;
    }
    if (!InAdRange(param.ad[i])) {
      log::Trace(kSetTag, "[Error] AD[%d] is Out of Range\r\n", i);
      return false;
    }
    if (!InAdRange(std::int64_t{param.ad[i]} - param.adCmp[i])) {
      log::Trace(kSetTag, "[Error] Total AD[%d],ADCmp[%d] is Out of Range\r\n", i, i);
      return false;
    }
  }
  return true;
}

// Mask, a zero word, both tables, AD and ADCmp: 26 big-endian words.
Payload BuildPayload(const KD_EVENT_PARAM& param) {
  Payload payload{};
  std::uint8_t* out = payload.data();
  auto put = [&out](std::uint32_t value) {
    platform::StoreBe32(out, value);
    out += 4;
  };
  put(param.enableMask);
  put(0);
  for (std::uint32_t value : param.table1) put(value);
  for (std::uint32_t value : param.table2) put(value);
  for (std::int32_t value : param.ad) put(static_cast<std::uint32_t>(value));
  for (std::int32_t value : param.adCmp) put(static_cast<std::uint32_t>(value));
  return payload;
}

// The LabVIEW run time's poster in the module the application named, or
// null without module or symbol.
PostLabviewEventFunction FindPostLabviewEvent() {
  void* module;
  {
    std::lock_guard lock(TheLibrary().lock);
    module = TheLibrary().labviewModule;
  }
  if (!module) return nullptr;
  void* symbol = dlsym(module, "PostLVUserEvent");
  if (!symbol) {
    log::Trace(kSetTag, "[Error] PostLVUserEvent is not Found\r\n");
    return nullptr;
  }
  PostLabviewEventFunction function;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

void ClearNotification(DeviceEntry& entry) {
  entry.eventMessage = 0;
  entry.targetWindow = 0;
  entry.targetThread = 0;
  entry.labviewEventRef = nullptr;
  entry.postLabviewEvent = nullptr;
}

KD_STATUS SendEventParameters(DeviceEntry* entry, const Payload& payload) {
  return protocol::SendDataCommand(*entry, rxwire::kEventSetting, 0, payload.data(), kPayloadSize, nullptr, 0);
}

// Ends the receive thread whoever runs it: an application's own thread
// that was reading the records as well.
KD_STATUS StopMonitoring(DeviceEntry* entry) {
  const KD_STATUS status = SendEventParameters(entry, Payload{});
  ExitReceiveThread(entry);
  protocol::NoDataCommand(*entry, rxwire::kEventMonitorEnd, 0);
  ClearNotification(*entry);
  log::Line("イベント監視を終了しました");
  return status;
}

std::uint32_t MonitorProcedure(KD_HANDLE handle) {
  return device::MonitorEventThread(static_cast<DeviceEntry*>(handle));
}

void PostToQueue(std::uint32_t queueId, std::span<const platform::QueuedMessage> messages) {
  try {
    platform::PostMessagesToQueue(queueId, messages);
  } catch (const std::bad_alloc&) {
    // Out of memory the events are lost, but the monitor and the process go on.
    log::Trace(kMonitorTag, "[Error] Message Queue is Full\r\n");
  }
}

// The messages of one read go to each queue in one post. LabVIEW takes
// them one by one, and once the monitor is asked to end, a post that held
// it up is the last.
void Deliver(const DeviceEntry& entry, std::span<const platform::QueuedMessage> messages) {
  if (messages.empty()) return;
  if (entry.targetWindow != 0 && entry.targetWindow != kNoWindow) PostToQueue(entry.targetWindow, messages);
  if (entry.targetThread != 0) PostToQueue(entry.targetThread, messages);
  if (entry.labviewEventRef && entry.postLabviewEvent) {
    for (const platform::QueuedMessage& message : messages) {
      if (entry.exitEvent->HasBeenSet()) return;
      std::uint32_t data[3] = {message.message, message.wParam, message.lParam};
      entry.postLabviewEvent(*static_cast<const std::uint32_t*>(entry.labviewEventRef), data);
    }
  }
}

// The message of one record, or nullopt (traced) for a record that is not
// an event report.
std::optional<platform::QueuedMessage> DecodeRecord(const DeviceEntry& entry, const std::uint8_t* record) {
  const PacketHeader header = DecodeHeader(record);
  if (header.version != rxwire::kProtocolVersion) {
    log::Trace(kMonitorTag, "[Error] Response Packet Version Error\r\n");
    return std::nullopt;
  }
  if (header.command != rxwire::kEventReport) {
    log::Trace(kMonitorTag, "[Error] Response Packet Command Error\r\n");
    return std::nullopt;
  }
  if (header.size != kRecordDataSize) {
    log::Trace(kMonitorTag, "[Error] Response Packet Size Error\r\n");
    return std::nullopt;
  }
  platform::QueuedMessage message{platform::LoadBe32(record + 16), platform::LoadBe32(record + 20),
                                  platform::LoadBe32(record + 24)};
  if (message.message == 0) message.message = entry.eventMessage;
  return message;
}

}  // namespace

KD_STATUS device::SetEventParameter(DeviceEntry* entry, const KD_EVENT_PARAM* param, uint32_t* labviewEventRef) {
  if (!param || param->enableMask == 0) return StopMonitoring(entry);
  if (!ParametersValid(*param)) return KD_INVALID_ARGS;
  const Payload payload = BuildPayload(*param);

  // With the sub channel in use already (the monitor itself, or an
  // application's own thread that reads the records) only the parameters
  // go to the board.
  if (entry->subChannelUse == SubChannelUse::kNone) {
    if (KD_STATUS status = protocol::NoDataCommand(*entry, rxwire::kEventMonitorStart, 0); status != KD_OK) {
      log::Line("[Error] イベント通知を設定できません (Error Code = 0x%08X)", status);
      return status;
    }
    // Registered before the thread starts, so the monitor reads them
    // without a lock: they do not change until it has ended.
    entry->eventMessage = param->eventMessage;
    entry->targetWindow = param->targetWindow;
    entry->targetThread = param->targetThread;
    entry->labviewEventRef = labviewEventRef;
    entry->postLabviewEvent = labviewEventRef ? FindPostLabviewEvent() : nullptr;
    if (StartReceiveThread(entry, MonitorProcedure, SubChannelUse::kMonitor) != KD_OK) {
      protocol::NoDataCommand(*entry, rxwire::kEventMonitorEnd, 0);
      ClearNotification(*entry);
      log::Line("[Error] イベント監視を開始できません");
      return KD_OTHER_ERROR;
    }
    log::Line("イベント監視を開始しました");
  }
  return SendEventParameters(entry, payload);
}

std::uint32_t device::MonitorEventThread(DeviceEntry* entry) {
  log::Trace(kMonitorTag, "Start...\r\n");
  if (!entry) {
    log::Trace(kMonitorTag, "[Error] Invalid Handle\r\n");
    return 1;
  }
  if (!entry->exitEvent) {
    log::Trace(kMonitorTag, "Exit-Thread is not Registered\r\n");
    return 2;
  }
  if (!entry->subChannel) {
    log::Trace(kMonitorTag, "Thread is not Registered\r\n");
    return 3;
  }
  // Records that keep coming are read all at once, as many as wait (up to
  // the buffer), and handed on in one post per queue: a system call and a
  // wake-up per read, not per record. A record that comes to a quiet channel
  // is read and delivered alone, at once. A read may end inside a record;
  // its start waits at the front of the buffer for the rest.
  std::vector<std::uint8_t> buffer(kRecordsPerRead * kRecordSize);
  std::vector<platform::QueuedMessage> messages;
  messages.reserve(kRecordsPerRead);
  std::uint32_t held = 0;
  bool quiet = true;  // the last read found no more than it took
  for (;;) {
    const std::uint32_t least = static_cast<std::uint32_t>(kRecordSize) - held;
    const std::uint32_t wanted = quiet ? least : static_cast<std::uint32_t>(buffer.size()) - held;
    std::uint32_t received = 0;
    if (ReadSubChannel(*entry, buffer.data() + held, wanted, &received, kWaitWithoutLimit, kMonitorTag, least,
                       quiet) != KD_OK) {
      log::Trace(kMonitorTag, "[Error] Response Packet Receive Failed\r\n");
      log::Trace(kMonitorTag, "Event Thread End\r\n");
      return 0;
    }
    quiet = !quiet && received < wanted;
    const std::size_t filled = held + received;
    const std::size_t whole = filled - filled % kRecordSize;
    messages.clear();
    for (std::size_t at = 0; at < whole; at += kRecordSize) {
      // Asked to end, the monitor delivers no record it has not begun.
      if (entry->exitEvent->HasBeenSet()) break;
      if (auto message = DecodeRecord(*entry, buffer.data() + at)) messages.push_back(*message);
    }
    Deliver(*entry, messages);
    held = static_cast<std::uint32_t>(filled - whole);
    std::memmove(buffer.data(), buffer.data() + whole, held);
  }
}

}  // namespace kdrx
