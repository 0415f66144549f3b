// The table of driver channels (slots 1..256) and the functions behind the
// KDU_* exports (exports/kdu.cc): each checks its arguments, finds the slot
// and makes one request of the driver (usb/backend.h), mapping the request's
// outcome to a status.
#include "usb/kdu.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/errno_status.h"
#include "core/library.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "usb/backend.h"
#include "usb/backends/libusb_backend.h"
#include "usb/kdu_slots.h"

namespace kdrx {
namespace usb {
namespace {

// Without libusb (no USB on the system) the class has no enumeration.
class NoBackend : public Backend {
 public:
  // With no list of paths, ListDevices and OpenByPipe both report KD_DEVICE_NOT_FOUND.
  std::optional<std::vector<std::string>> Enumerate() override { return std::nullopt; }
  std::unique_ptr<Channel> Open(const std::string&, unsigned, unsigned, int& error) override {
    // OpenOnSlot copies this ENODEV into the last error and errno.
    error = ENODEV;
    return nullptr;
  }
};

// Guards the backend pointer while it is created, reset or replaced.
std::mutex backendMutex;
// Never destroyed: at process exit the C++ static destructors run before
// the library's unload hook, which still closes the channels and then
// stops the backend.
std::unique_ptr<Backend>& backend = *new std::unique_ptr<Backend>;

}  // namespace

// Created on first use, including the first use after ShutDownBackend. It uses the configured
// device IDs and falls back to NoBackend when MakeLibusbBackend returns null.
Backend& TheBackend() {
  std::lock_guard lock(backendMutex);
  if (!backend) {
    // The IDs are copied because the backend takes them by move.
    std::vector<DeviceId> ids = TheLibrary().settings.usbDeviceIds;
    backend = MakeLibusbBackend(std::move(ids));
    if (!backend) backend = std::make_unique<NoBackend>();
  }
  return *backend;
}

void ShutDownBackend() {
  std::lock_guard lock(backendMutex);
  backend.reset();
}

void UseBackend(std::unique_ptr<Backend> replacement) {
  std::lock_guard lock(backendMutex);
  // A null replacement makes the next TheBackend call build the default backend again.
  backend = std::move(replacement);
}

}  // namespace usb

namespace {

// The read and write time-outs a newly opened slot starts with. Only SetTimeouts changes them.
constexpr std::uint32_t kOpenTimeoutMs = 5000;
// Longer paths are stored cut to this many UTF-16 units.
constexpr std::size_t kPathCharacters = 255;
// Pipe numbers 0 through 9 are accepted.
constexpr unsigned kLastPipe = 9;
// A synchronous request waits this long for its completion.
constexpr std::uint32_t kRequestWaitMs = 1000;
// The thread's last error after a read whose time-out abort failed.
constexpr int kReadAbortFailed = 0x28000001;
// WaitRx modes: 0 waits without a caller record, 1 starts an overlapped wait, and 2 waits again on
// the one left pending.
constexpr std::uint32_t kWaitRxSynchronous = 0;
constexpr std::uint32_t kWaitRxStart = 1;
constexpr std::uint32_t kWaitRxAgain = 2;
// SetReceiveForSpeed picks one of these two sets from the device's high-speed byte. The four
// fields go to the driver in this order.
constexpr usb::ReceiveParameters kHighSpeedReceive = {65536, 0, 50, 65536};
constexpr usb::ReceiveParameters kFullSpeedReceive = {65536, 0, 20, 4096};

// Slot 0 is never used. Never destroyed, as the backend above: the unload
// hook closes the slots after the static destructors have run.
std::array<KduSlot, kKduLastIndex + 1>& slots = *new std::array<KduSlot, kKduLastIndex + 1>;

// The slot is marked in use only after the backend returned a channel, so a failed open leaves it
// free.
KD_STATUS OpenOnSlot(std::uint32_t index, const std::u16string& path, std::uint32_t a, std::uint32_t b) {
  if (!IsKduIndex(index)) return KD_INVALID_PARAMETER;
  KduSlot& slot = slots[index];
  // An occupied slot gives KD_OTHER_ERROR, not KD_INVALID_PARAMETER.
  if (slot.inUse) return KD_OTHER_ERROR;
  if (a > kLastPipe || b > kLastPipe) return KD_INVALID_PARAMETER;
  int error = 0;
  std::unique_ptr<usb::Channel> channel = usb::TheBackend().Open(platform::Utf16ToUtf8(path), a, b, error);
  if (!channel) {
    // In errno too, where the application looks for why (EACCES: the
    // system refused the device; EBUSY: a pipe belongs to an open channel).
    platform::SetLastError(error);
    errno = error;
    return KD_DEVICE_NOT_OPENED;
  }
  slot.channel = std::move(channel);
  slot.inUse = true;
  slot.readTimeout = kOpenTimeoutMs;
  slot.writeTimeout = kOpenTimeoutMs;
  slot.path = path.substr(0, kPathCharacters);
  slot.pipeA = static_cast<std::uint16_t>(a);
  slot.pipeB = static_cast<std::uint16_t>(b);
  return KD_OK;
}

// Returns the lowest free index. Zero means every slot is taken, since index 0 is never handed
// out.
std::uint32_t FreeSlot() {
  for (std::uint32_t i = kKduFirstIndex; i <= kKduLastIndex; ++i)
    if (!slots[i].inUse) return i;
  return 0;
}

// The open slot behind an index, or null (then *status says why).
KduSlot* OpenSlot(std::uint32_t index, KD_STATUS* status) {
  *status = KD_INVALID_HANDLE;
  // Both an out-of-range index and a closed slot give KD_INVALID_HANDLE.
  if (!IsKduIndex(index) || !slots[index].inUse) return nullptr;
  *status = KD_OK;
  return &slots[index];
}

KD_STATUS SetReceiveForSpeed(KduSlot& slot) {
  std::array<std::uint8_t, usb::kDeviceParameterSize> parameters{};
  if (usb::RequestResult r = slot.channel->GetDeviceParameters(parameters); !r.ok())
    return StatusFromErrno(r.error, ErrnoScheme::kTransfer);
  // Only a value of exactly 1 selects the high-speed set; any other value selects the full-speed
  // set.
  const bool highSpeed = parameters[usb::kParameterHighSpeed] == 1;
  usb::RequestResult r = slot.channel->SetReceiveParameters(highSpeed ? kHighSpeedReceive : kFullSpeedReceive);
  // The parameter read above maps errors with the transfer scheme, and this set uses the request
  // scheme.
  return r.ok() ? KD_OK : StatusFromErrno(r.error, ErrnoScheme::kRequest);
}

// A bulk transfer as the driver's overlapped read or write: completed at
// once, or waited for up to the time-out and then aborted.
KD_STATUS Transfer(KduSlot& slot, bool reading, void* buffer, std::uint32_t size, std::uint32_t* pCount) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::unique_ptr<usb::PendingRequest> request =
      reading ? slot.channel->StartRead(std::span(bytes, size)) : slot.channel->StartWrite(std::span(bytes, size));
  // A completed transfer that moved fewer bytes than asked returns KD_TIMEOUT, with the count
  // still stored. For example, a 100-byte read that got 40 sets *pCount to 40.
  auto finish = [&](const usb::RequestResult& result) -> KD_STATUS {
    if (!result.ok()) return StatusFromErrno(result.error, ErrnoScheme::kTransfer);
    *pCount = result.bytes;
    return result.bytes == size ? KD_OK : KD_TIMEOUT;
  };
  // A request that finished while starting needs no wait.
  if (auto done = request->Result()) return finish(*done);
  if (request->Wait(reading ? slot.readTimeout : slot.writeTimeout)) return finish(*request->Result());
  // After the time-out the request is aborted, then waited on for up to one second, so the bytes
  // it moved before the abort can still be reported.
  usb::RequestResult abort = reading ? slot.channel->AbortRead() : slot.channel->AbortWrite();
  if (!abort.ok() || !request->Wait(kRequestWaitMs))
    return StatusFromErrno(reading ? kReadAbortFailed : abort.error, ErrnoScheme::kTransfer);
  return finish(*request->Result());
}

// The descriptor reads: *pLength = 0, then the request into buffer.
template <typename Request>
KD_STATUS DescriptorRead(std::uint32_t index, void* buffer, std::uint32_t* pLength, Request request) {
  // The length is cleared before any check. An out-of-range index gives KD_INVALID_HANDLE, ahead
  // of the null-buffer check.
  if (pLength) *pLength = 0;
  if (!IsKduIndex(index)) return KD_INVALID_HANDLE;
  if (!buffer) return KD_INVALID_PARAMETER;
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  // Each caller's lambda fixes the span size, so `buffer` must hold that many bytes.
  usb::RequestResult result = request(*slot->channel, static_cast<std::uint8_t*>(buffer));
  if (!result.ok()) return StatusFromErrno(result.error, ErrnoScheme::kTransfer);
  if (pLength) *pLength = result.bytes;
  return KD_OK;
}

KD_STATUS FinishWait(usb::PendingRequest& request, KDU_OVERLAPPED* overlapped, std::uint32_t* pBytes,
                     bool distinguishFailures) {
  std::optional<usb::RequestResult> result = request.Result();
  // With no result yet, `overlapped` is left untouched.
  if (!result) return KD_IO_ERROR;
  if (overlapped) {
    // The byte count goes into the record even when the request failed. *pBytes is set only on
    // success.
    overlapped->bytes = result->bytes;
  }
  if (!result->ok()) {
    const KD_STATUS status =
        StatusFromErrno(result->error, distinguishFailures ? ErrnoScheme::kWait : ErrnoScheme::kTransfer);
    if (overlapped) overlapped->status = status;
    return status;
  }
  if (overlapped) overlapped->status = KD_OK;
  if (pBytes) *pBytes = result->bytes;
  return KD_OK;
}

// Waits on the caller's event (auto-reset: a signal is consumed).
platform::WaitResult WaitCallerEvent(int fd, std::uint32_t timeoutMs) {
  // The descriptor is read only when ready, so a time-out leaves a later signal in place.
  platform::WaitResult waited = platform::WaitReady(fd, POLLIN, timeoutMs);
  if (waited == platform::WaitResult::kReady) {
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
  }
  return waited;
}

}  // namespace

// Null for an out-of-range index or a closed slot.
KduSlot* KduSlotOf(std::uint32_t index) { return IsKduIndex(index) && slots[index].inUse ? &slots[index] : nullptr; }

void kdu::Unload() {
  // Channels are released before the backend that made them. Close on an unused slot just returns
  // KD_INVALID_HANDLE.
  for (std::uint32_t i = kKduFirstIndex; i <= kKduLastIndex; ++i) kdu::Close(i);
  usb::ShutDownBackend();
}

KD_STATUS kdu::ListDevices(uint32_t* pCount, void*, uint32_t flags) {
  // Only the count-only mode is served, and the second argument is ignored. *pCount stays 0 on
  // every failure.
  if (flags != KDU_LIST_NUMBER_ONLY || !pCount) return KD_INVALID_PARAMETER;
  *pCount = 0;
  try {
    std::optional<std::vector<std::string>> paths = usb::TheBackend().Enumerate();
    if (!paths) return KD_DEVICE_NOT_FOUND;
    *pCount = static_cast<std::uint32_t>(paths->size());
    return KD_OK;
  } catch (const std::bad_alloc&) {
    return KD_MEMORY_ERROR;
  }
}

KD_STATUS kdu::OpenByPipe(int32_t member, uint32_t* pIndex, uint32_t a, uint32_t b) {
  if (!pIndex) return KD_INVALID_PARAMETER;
  *pIndex = 0;
  // *pIndex is cleared before the remaining checks, so it is 0 after any failure.
  if (member < 0 || a > kLastPipe || b > kLastPipe) return KD_INVALID_PARAMETER;
  try {
    std::optional<std::vector<std::string>> paths = usb::TheBackend().Enumerate();
    // `member` indexes the enumeration as it stands at this call.
    if (!paths || static_cast<std::size_t>(member) >= paths->size()) {
      platform::SetLastError(ENODEV);
      return KD_DEVICE_NOT_FOUND;
    }
    const std::u16string path = platform::Utf8ToUtf16((*paths)[static_cast<std::size_t>(member)]);
    const std::uint32_t index = FreeSlot();
    // A full table gives KD_INSUFFICIENT_RESOURCES here, whereas OpenByDevicePathW reports
    // KD_INVALID_PARAMETER.
    if (index == 0) return KD_INSUFFICIENT_RESOURCES;
    // Every failure of OpenOnSlot, including a bad pipe, becomes KD_DEVICE_NOT_OPENED.
    if (OpenOnSlot(index, path, a, b) != KD_OK) return KD_DEVICE_NOT_OPENED;
    *pIndex = index;
    return KD_OK;
  } catch (const std::bad_alloc&) {
    return KD_MEMORY_ERROR;
  }
}

KD_STATUS kdu::Open(int32_t member, uint32_t* pIndex) {
  // Opens on pipes 0 and 2, then applies the receive set for the device's speed.
  if (KD_STATUS status = kdu::OpenByPipe(member, pIndex, 0, 2); status != KD_OK) return status;
  if (KD_STATUS status = SetReceiveForSpeed(slots[*pIndex]); status != KD_OK) {
    // A slot whose receive set failed is closed, so no half-configured channel stays open.
    kdu::Close(*pIndex);
    *pIndex = 0;
    return status;
  }
  return KD_OK;
}

KD_STATUS kdu::OpenByDevicePathW(const char16_t* path, uint32_t* pIndex, uint32_t a, uint32_t b) {
  if (!pIndex) return KD_INVALID_PARAMETER;
  *pIndex = 0;
  if (!path || a > kLastPipe || b > kLastPipe) return KD_INVALID_PARAMETER;
  const std::uint32_t index = FreeSlot();
  if (index == 0) return KD_INVALID_PARAMETER;
  try {
    // The path is read up to its first zero unit.
    if (OpenOnSlot(index, std::u16string(path, platform::Length(path)), a, b) != KD_OK) return KD_DEVICE_NOT_OPENED;
  } catch (const std::bad_alloc&) {
    return KD_MEMORY_ERROR;
  }
  *pIndex = index;
  return KD_OK;
}

KD_STATUS kdu::GetDevicePathW(uint32_t index, char16_t* buffer, uint32_t bufferChars, uint32_t* pLength, uint32_t* pA,
                              uint32_t* pB, void** pHandle) {
  if (buffer && bufferChars != 0) buffer[0] = u'\0';
  if (pLength) *pLength = 0;
  if (pA) *pA = 0;
  if (pB) *pB = 0;
  if (pHandle) *pHandle = nullptr;
  // The slot need not be open. A closed slot holds defaults, giving an empty path, zero pipes and
  // a null handle.
  if (!IsKduIndex(index)) return KD_INVALID_HANDLE;
  const KduSlot& slot = slots[index];
  if (buffer && bufferChars != 0) {
    // Copies at most bufferChars - 1 units, and the length counts the terminator. For example, a
    // 10-unit path into 5 chars copies 4 and sets *pLength to 5.
    const std::size_t copied = std::min<std::size_t>(slot.path.size(), bufferChars - 1);
    std::copy_n(slot.path.begin(), copied, buffer);
    buffer[copied] = u'\0';
    if (pLength) *pLength = static_cast<std::uint32_t>(copied + 1);
  }
  if (pA) *pA = slot.pipeA;
  if (pB) *pB = slot.pipeB;
  if (pHandle) *pHandle = slot.channel.get();
  return KD_OK;
}

KD_STATUS kdu::Close(uint32_t index) {
  if (!IsKduIndex(index) || !slots[index].inUse) return KD_INVALID_HANDLE;
  KduSlot& slot = slots[index];
  slot.pendingWait.reset();  // it refers to the channel's reader
  slot.channel.reset();
  // Resetting the whole slot also clears inUse and the saved overlapped record.
  slot = KduSlot{};
  return KD_OK;
}

KD_STATUS kdu::Read(uint32_t index, void* buffer, uint32_t size, uint32_t* pRead) {
  // An out-of-range index clears *pRead if it was given. Otherwise *pRead is required before the
  // buffer is checked.
  if (!IsKduIndex(index)) {
    if (pRead) *pRead = 0;
    return KD_INVALID_HANDLE;
  }
  if (!pRead) return KD_INVALID_PARAMETER;
  *pRead = 0;
  if (!buffer) return KD_INVALID_PARAMETER;
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  return Transfer(*slot, true, buffer, size, pRead);
}

KD_STATUS kdu::Write(uint32_t index, const void* data, uint32_t size, uint32_t* pWritten) {
  // Uses the same check order as Read, applied to *pWritten.
  if (!IsKduIndex(index)) {
    if (pWritten) *pWritten = 0;
    return KD_INVALID_HANDLE;
  }
  if (!pWritten) return KD_INVALID_PARAMETER;
  *pWritten = 0;
  if (!data) return KD_INVALID_PARAMETER;
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  return Transfer(*slot, false, const_cast<void*>(data), size, pWritten);
}

KD_STATUS kdu::GetQueueStatus(uint32_t index, uint32_t* pCount) {
  if (!IsKduIndex(index)) {
    if (pCount) *pCount = 0;
    return KD_INVALID_HANDLE;
  }
  if (!pCount) return KD_INVALID_PARAMETER;
  *pCount = 0;
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  // The count is whatever the driver reports, and it stays 0 on failure.
  usb::RequestResult result = slot->channel->GetQueueStatus(*pCount);
  return result.ok() ? KD_OK : StatusFromErrno(result.error, ErrnoScheme::kRequest);
}

KD_STATUS kdu::Purge(uint32_t index, uint32_t flags) {
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  if (flags & KD_PURGE_RX) {
    // A receive purge that fails returns before any send-side purge. Flags with neither bit set
    // make no request.
    if (usb::RequestResult r = slot->channel->Purge(usb::kPurgeReceived); !r.ok()) return StatusFromErrno(r.error, ErrnoScheme::kRequest);
  }
  if (flags & KD_PURGE_TX) {
    usb::RequestResult r = slot->channel->Purge(usb::kPurgeToSend);
    return r.ok() ? KD_OK : StatusFromErrno(r.error, ErrnoScheme::kRequest);
  }
  return KD_OK;
}

KD_STATUS kdu::SetTimeouts(uint32_t index, uint32_t readMs, uint32_t writeMs) {
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  // Zero keeps the current value, so a time-out cannot be set to 0.
  if (readMs != 0) slot->readTimeout = readMs;
  if (writeMs != 0) slot->writeTimeout = writeMs;
  return KD_OK;
}

KD_STATUS kdu::ResetDevice(uint32_t index) {
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  usb::RequestResult r = slot->channel->ResetDevice();
  return r.ok() ? KD_OK : StatusFromErrno(r.error, ErrnoScheme::kRequest);
}

KD_STATUS kdu::GetDeviceDescriptor(uint32_t index, void* buffer, uint32_t* pLength) {
  return DescriptorRead(index, buffer, pLength, [](usb::Channel& channel, std::uint8_t* out) {
    // `buffer` must hold kDeviceDescriptorSize bytes.
    return channel.GetDeviceDescriptor(std::span<std::uint8_t, usb::kDeviceDescriptorSize>(out, usb::kDeviceDescriptorSize));
  });
}

KD_STATUS kdu::GetConfigDescriptor(uint32_t index, void* buffer, uint32_t* pLength) {
  return DescriptorRead(index, buffer, pLength, [](usb::Channel& channel, std::uint8_t* out) {
    // `buffer` must hold kConfigDescriptorMax bytes.
    return channel.GetConfigDescriptor(std::span(out, usb::kConfigDescriptorMax));
  });
}

KD_STATUS kdu::GetSerialNumber(uint32_t index, char16_t* buffer, uint32_t* pLength) {
  // These checks repeat DescriptorRead's, so a null caller buffer is rejected before the driver is
  // asked.
  if (pLength) *pLength = 0;
  if (!IsKduIndex(index)) return KD_INVALID_HANDLE;
  if (!buffer) return KD_INVALID_PARAMETER;
  std::array<std::uint8_t, usb::kSerialNumberSize> bytes{};
  KD_STATUS status = DescriptorRead(index, bytes.data(), pLength, [](usb::Channel& channel, std::uint8_t* out) {
    return channel.GetSerialNumber(std::span<std::uint8_t, usb::kSerialNumberSize>(out, usb::kSerialNumberSize));
  });
  if (status != KD_OK) return status;
  // UTF-16 as the driver delivers it: little-endian units.
  for (std::size_t i = 0; i < bytes.size() / 2; ++i)
    buffer[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return KD_OK;
}

KD_STATUS kdu::GetDeviceParam(uint32_t index, void* buffer) {
  if (!IsKduIndex(index)) return KD_INVALID_HANDLE;
  if (!buffer) return KD_INVALID_PARAMETER;
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  usb::RequestResult r = slot->channel->GetDeviceParameters(
      std::span<std::uint8_t, usb::kDeviceParameterSize>(static_cast<std::uint8_t*>(buffer), usb::kDeviceParameterSize));
  return r.ok() ? KD_OK : StatusFromErrno(r.error, ErrnoScheme::kTransfer);
}

KD_STATUS kdu::SetRxParam(uint32_t index, const uint32_t* parameters) {
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  // A null pointer re-applies the speed-based set. Otherwise four values are read in order.
  if (!parameters) return SetReceiveForSpeed(*slot);
  usb::RequestResult r =
      slot->channel->SetReceiveParameters({parameters[0], parameters[1], parameters[2], parameters[3]});
  return r.ok() ? KD_OK : StatusFromErrno(r.error, ErrnoScheme::kRequest);
}

KD_STATUS kdu::SendControlTransfer(uint32_t index, const void* request, uint32_t requestSize, void* buffer,
                                   uint32_t bufferSize, uint32_t* pReturned) {
  if (!pReturned) return KD_INVALID_PARAMETER;
  *pReturned = 0;
  if (!IsKduIndex(index)) return KD_INVALID_HANDLE;
  if (!request) return KD_INVALID_PARAMETER;
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;
  auto pending = slot->channel->StartControlTransfer(
      std::span(static_cast<const std::uint8_t*>(request), requestSize),
      std::span(static_cast<std::uint8_t*>(buffer), buffer ? bufferSize : 0));
  // Waits up to the slot's read time-out for both directions. The result, not the wait's return,
  // decides the outcome.
  pending->Wait(slot->readTimeout);
  std::optional<usb::RequestResult> result = pending->Result();
  // A transfer still pending is cancelled as `pending` goes.
  if (!result || !result->ok()) return StatusFromErrno(result ? result->error : ETIMEDOUT, ErrnoScheme::kTransfer);
  *pReturned = result->bytes;
  return KD_OK;
}

KD_STATUS kdu::WaitRx(uint32_t index, uint32_t mode, KDU_OVERLAPPED* overlapped, uint32_t timeoutMs, uint32_t* pBytes) {
  if (!IsKduIndex(index)) return KD_INVALID_HANDLE;
  const bool needsOverlapped = mode == kWaitRxStart || mode == kWaitRxAgain;
  // A caller record is required in modes 1 and 2 and forbidden in mode 0. For example, mode 0 with
  // a record gives KD_INVALID_PARAMETER.
  if (mode > kWaitRxAgain || needsOverlapped != (overlapped != nullptr)) return KD_INVALID_PARAMETER;
  if (pBytes) *pBytes = 0;
  KD_STATUS status;
  KduSlot* slot = OpenSlot(index, &status);
  if (!slot) return status;

  if (mode == kWaitRxSynchronous) {
    std::unique_ptr<usb::PendingRequest> wait = slot->channel->StartWaitForData(-1);
    // Mode 0 waits one second and reports a time-out as KD_IO_ERROR, not KD_TIMEOUT.
    if (!wait->Wait(kRequestWaitMs)) return KD_IO_ERROR;  // cancelled as `wait` goes
    return FinishWait(*wait, nullptr, pBytes, false);
  }
  if (mode == kWaitRxStart) {
    // A mode-1 call needs a valid event descriptor, which the driver signals.
    if (overlapped->event < 0) return KD_INVALID_PARAMETER;
    std::unique_ptr<usb::PendingRequest> wait = slot->channel->StartWaitForData(overlapped->event);
    if (slot->pendingWait) {
      // The driver takes one wait at a time: the new one fails at its fetch.
      WaitCallerEvent(overlapped->event, timeoutMs);
      return FinishWait(*wait, overlapped, pBytes, true);
    }
    // The wait and its record stay in the slot until a call sees them complete or the slot closes.
    slot->pendingWait = std::move(wait);
    slot->pendingWaitRecord = overlapped;
  }
  // A mode-2 call needs the same record its mode-1 call stored. With none pending, or a different
  // record, it gets KD_IO_ERROR.
  if (!slot->pendingWait || slot->pendingWaitRecord != overlapped) return KD_IO_ERROR;
  switch (WaitCallerEvent(overlapped->event, timeoutMs)) {
    case platform::WaitResult::kReady:
      break;
    case platform::WaitResult::kTimeout:
      // A completion already signalled counts even if the event was consumed.
      if (slot->pendingWait->Result()) break;
      return KD_TIMEOUT;  // stays pending for a later mode-2 call
    default:
      return KD_IO_ERROR;
  }
  // Clearing the slot's wait lets a later mode-1 call start a new one. Failures use the wait
  // scheme only in mode 1.
  std::unique_ptr<usb::PendingRequest> done = std::move(slot->pendingWait);
  slot->pendingWaitRecord = nullptr;
  return FinishWait(*done, overlapped, pBytes, mode == kWaitRxStart);
}

}  // namespace kdrx
