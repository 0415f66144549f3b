/*
 * Simulates the board as its USB controller shows it. Descriptors are built from UsbIdentity, and
 * standard and vendor control requests are answered, including registers and an EEPROM behind a
 * write-enable code with an optional ignore-writes fault. Bytes from the command OUT endpoint
 * collect in pendingRequest_ until they form whole requests. Each request is logged, planned with
 * PlanAnswer against the shared BoardModel, and its answer is queued on commandIn_, either at once
 * or from a jthread after a delay. TakeIn and HasIn drain the IN queues, and every Queue call
 * fires the inReady_ listener outside mutex_, which guards the queues, EEPROM and registers.
 */
#include "usb_board.h"

#include <algorithm>
#include <cstdio>

#include "answer_plan.h"
#include "log.h"
#include "wire.h"

namespace rxsim {
namespace {

using namespace rxwire;

// Standard descriptor types and request codes, numbered as in the USB specification.
constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfiguration = 2;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint8_t kRequestGetDescriptor = 6;
constexpr std::uint8_t kRequestSetConfiguration = 9;
constexpr std::uint8_t kRequestGetStatus = 0;
constexpr std::uint8_t kRequestClearFeature = 1;
constexpr std::uint8_t kRequestSetInterface = 11;
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// What the controller reports for the interface version and status requests.
constexpr std::array<std::uint8_t, 4> kInterfaceVersion = {0x01, 0x00, 0x02, 0x00};
constexpr std::array<std::uint8_t, 2> kControllerStatus = {0x01, 0x00};

// USB descriptor fields are little-endian; for example 0x0200 becomes 0x00, 0x02.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// bLength counts 2 header bytes plus 2 per character, and each char is zero-extended to a 16-bit
// unit. For example "RX000001" gives a length of 18.
std::vector<std::uint8_t> StringDescriptor(std::string_view text) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(2 + 2 * text.size()), kDescriptorString};
  for (char c : text) PutLe16(out, static_cast<std::uint8_t>(c));
  return out;
}

// 2 + 2 + 3 + 1 + 6 + 4 bytes make the declared 18. The last byte is bNumConfigurations, and the
// three before it are the string indices served by StandardRequest.
std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& id) {
  std::vector<std::uint8_t> out = {18, kDescriptorDevice};
  PutLe16(out, 0x0200);                       // bcdUSB
  out.insert(out.end(), {0x00, 0x00, 0x00});  // class per interface
  out.push_back(64);                          // bMaxPacketSize0
  PutLe16(out, id.vendorId);
  PutLe16(out, id.productId);
  PutLe16(out, id.release);
  out.insert(out.end(), {kStringManufacturer, kStringProduct, kStringSerial, 1});
  return out;
}

// Bit 7 of bmAttributes is always set, 0x40 marks self-powered and 0x20 remote wakeup; a
// self-powered device without wakeup gives 0xC0.
std::vector<std::uint8_t> ConfigurationDescriptor(const UsbIdentity& id) {
  const std::uint16_t packetSize = id.highSpeed ? 512 : 64;
  const std::uint8_t attributes =
      static_cast<std::uint8_t>(0x80 | (id.selfPowered ? 0x40 : 0) | (id.remoteWakeup ? 0x20 : 0));
  std::vector<std::uint8_t> out = {9, kDescriptorConfiguration};
  // wTotalLength is 46: the configuration and interface descriptors of 9 bytes each plus four
  // endpoint descriptors of 7 bytes.
  PutLe16(out, 9 + 9 + 4 * 7);
  // One interface, configuration value 1, no configuration string.
  out.insert(out.end(), {1, 1, 0, attributes, id.maxPower});
  out.insert(out.end(), {9, 4, 0, 0, 4, 0xFF, 0x00, 0x00, 0});  // interface 0: vendor class, four endpoints
  // The endpoint order is part of the contract: pipe digit n is the n-th.
  for (std::uint8_t endpoint : {kCommandOutEndpoint, kSubOutEndpoint, kCommandInEndpoint, kSubInEndpoint}) {
    // Each endpoint descriptor ends with a zero bInterval after its maximum packet size.
    out.insert(out.end(), {7, 5, endpoint, 0x02});  // bulk
    PutLe16(out, packetSize);
    out.push_back(0);
  }
  return out;
}

// Zero-padded to `digits`; for example Hex(9, 4) gives "0x0009".
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

// Per the setup packet layout: bmRequestType, bRequest, then wValue, wIndex and wLength, each
// little-endian.
SetupPacket DecodeSetup(std::span<const std::uint8_t, 8> b) {
  return {b[0], b[1], static_cast<std::uint16_t>(b[2] | b[3] << 8), static_cast<std::uint16_t>(b[4] | b[5] << 8),
          static_cast<std::uint16_t>(b[6] | b[7] << 8)};
}

std::vector<std::uint8_t> BuildDescriptors(const UsbIdentity& identity) {
  std::vector<std::uint8_t> out = DeviceDescriptor(identity);
  std::vector<std::uint8_t> configuration = ConfigurationDescriptor(identity);
  out.insert(out.end(), configuration.begin(), configuration.end());
  return out;
}

UsbBoard::UsbBoard(const UsbIdentity& identity, BoardModel* board, FaultPlan* faults, ReceptionLog* log)
    : identity_(identity), board_(board), faults_(faults), log_(log) {
  // The EEPROM starts fully 0xFF, so an erased serial area needs no writes. Characters are stored
  // as 16-bit little-endian units, and serials shorter than kEepromSerialCharacters are padded
  // with zeros; longer ones are cut.
  eeprom_.fill(0xFF);
  if (!identity_.serialErased) {
    for (std::size_t i = 0; i < kEepromSerialCharacters; ++i) {
      const std::uint8_t c = i < identity_.serial.size() ? static_cast<std::uint8_t>(identity_.serial[i]) : 0;
      eeprom_[kEepromSerialAddress + 2 * i] = c;
      eeprom_[kEepromSerialAddress + 2 * i + 1] = 0;
    }
  }
  eeprom_[kEepromFlagsAddress] = kEepromFlagStandardIds | kEepromFlagStandardPower;
  eeprom_[kEepromVendorIdAddress] = static_cast<std::uint8_t>(identity_.vendorId);
  eeprom_[kEepromVendorIdAddress + 1] = static_cast<std::uint8_t>(identity_.vendorId >> 8);
  eeprom_[kEepromProductIdAddress] = static_cast<std::uint8_t>(identity_.productId);
  eeprom_[kEepromProductIdAddress + 1] = static_cast<std::uint8_t>(identity_.productId >> 8);
  eeprom_[kEepromMaxPowerAddress] = identity_.maxPower;
}

// stopping_ is set under delayedMutex_ so that a waiting thread's predicate sees it. Threads woken
// by the notify return without queueing, and clearing the vector joins them before any member they
// use goes away.
UsbBoard::~UsbBoard() {
  {
    std::lock_guard lock(delayedMutex_);
    stopping_ = true;
  }
  delayedChanged_.notify_all();
  delayed_.clear();  // joins
}

void UsbBoard::SetInReady(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  inReady_ = std::move(listener);
}

// The listener is copied under the lock but called outside it, so it can call TakeIn or HasIn
// without deadlocking on the non-recursive mutex_.
void UsbBoard::NotifyInReady() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = inReady_;
  }
  if (listener) listener();
}

// A foreign device has no endpoints, so BulkOut rejects every transfer.
bool UsbBoard::IsEndpoint(std::uint8_t endpoint) const {
  return !identity_.foreign && (endpoint == kCommandOutEndpoint || endpoint == kSubOutEndpoint ||
                                endpoint == kCommandInEndpoint || endpoint == kSubInEndpoint);
}

// Bits 5 and 6 of bmRequestType select the request type: 0x00 standard, 0x40 vendor. Class and
// reserved requests, and vendor requests to a foreign device, stall. Only vendor requests are
// logged.
std::optional<std::vector<std::uint8_t>> UsbBoard::Control(const SetupPacket& setup,
                                                           std::span<const std::uint8_t> dataOut) {
  if (log_ && (setup.requestType & 0x60) == 0x40) {
    log_->RecordEvent("usb-control type=" + Hex(setup.requestType, 2) + " request=" + Hex(setup.request, 2) +
                      " value=" + Hex(setup.value, 4) + " index=" + Hex(setup.index, 4) +
                      " length=" + std::to_string(setup.length));
  }
  std::optional<std::vector<std::uint8_t>> answer;
  if ((setup.requestType & 0x60) == 0x00) {
    answer = StandardRequest(setup);
  } else if ((setup.requestType & 0x60) == 0x40 && !identity_.foreign) {
    answer = VendorRequest(setup, dataOut);
  }
  // Answers are cut to wLength. For example, a host asking for 9 bytes of the 46-byte
  // configuration descriptor gets just its header, which carries wTotalLength.
  if (answer && answer->size() > setup.length) answer->resize(setup.length);
  return answer;
}

std::optional<std::vector<std::uint8_t>> UsbBoard::StandardRequest(const SetupPacket& setup) {
  switch (setup.request) {
    // wValue holds the descriptor type in its high byte and the index in its low byte. String
    // index 0 returns the list of supported language IDs.
    case kRequestGetDescriptor: {
      const std::uint8_t type = static_cast<std::uint8_t>(setup.value >> 8);
      const std::uint8_t index = static_cast<std::uint8_t>(setup.value);
      if (type == kDescriptorDevice) return DeviceDescriptor(identity_);
      if (type == kDescriptorConfiguration) return ConfigurationDescriptor(identity_);
      if (type != kDescriptorString) return std::nullopt;
      if (index == 0) return std::vector<std::uint8_t>{4, kDescriptorString, kLanguageEnglishUs & 0xFF, kLanguageEnglishUs >> 8};
      if (index == kStringManufacturer) return StringDescriptor("Brindlemar");
      if (index == kStringProduct) return StringDescriptor(identity_.foreign ? "Other device" : "RX board");
      if (index == kStringSerial) return StringDescriptor(identity_.serial);
      return std::nullopt;
    }
    // The recipient bits are not consulted, so every recipient gets the same answer; bit 0 reports
    // self-powered.
    case kRequestGetStatus:
      return std::vector<std::uint8_t>{static_cast<std::uint8_t>(identity_.selfPowered ? 1 : 0), 0};
    // Accepted without any change of state.
    case kRequestSetConfiguration:
    case kRequestSetInterface:
    case kRequestClearFeature:
      return std::vector<std::uint8_t>{};
    default:
      return std::nullopt;
  }
}

// Bit 7 of bmRequestType gives the direction, and a request sent in the wrong direction stalls.
std::optional<std::vector<std::uint8_t>> UsbBoard::VendorRequest(const SetupPacket& setup,
                                                                 std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  const bool in = (setup.requestType & 0x80) != 0;
  switch (setup.request) {
    case kVendorInterfaceVersion:
      if (!in) return std::nullopt;
      return std::vector<std::uint8_t>(kInterfaceVersion.begin(), kInterfaceVersion.end());
    case kVendorStatus:
      if (!in) return std::nullopt;
      return std::vector<std::uint8_t>(kControllerStatus.begin(), kControllerStatus.end());
    case kVendorReadRegister:
      if (!in) return std::nullopt;
      return std::vector<std::uint8_t>{registers_[setup.index & 0xFF]};
    case kVendorWriteRegister:
      if (in) return std::nullopt;
      // A 16-bit write: the data byte at the register, the second byte at the next one.
      registers_[setup.index & 0xFF] = static_cast<std::uint8_t>(setup.value);
      // The second register wraps within the 256 registers; for example index 0xFF with value
      // 0x1234 sets register 0xFF to 0x34 and register 0x00 to 0x12.
      registers_[(setup.index + 1) & 0xFF] = static_cast<std::uint8_t>(setup.value >> 8);
      return std::vector<std::uint8_t>{};
    case kVendorEepromWriteEnable:
      if (in) return std::nullopt;
      // A wrong code leaves the EEPROM protected, as the controller's firmware does.
      eepromWritable_ = setup.value == kDefaultEepromWriteEnableCode;
      return std::vector<std::uint8_t>{};
    case kVendorEepromRead:
      // The bound is computed in size_t; for example index 0x1FF0 with length 0x20 reaches 0x2010
      // and stalls.
      if (!in || setup.index + std::size_t{setup.length} > kEepromSize) return std::nullopt;
      return std::vector<std::uint8_t>(eeprom_.begin() + setup.index, eeprom_.begin() + setup.index + setup.length);
    case kVendorEepromByteWrite: {
      if (in || setup.index >= kEepromSize) return std::nullopt;
      const std::uint8_t byte = static_cast<std::uint8_t>(setup.value);
      // The result is not checked, so a protected or ignored write still succeeds on the bus.
      WriteEeprom(setup.index, std::span(&byte, 1));
      return std::vector<std::uint8_t>{};
    }
    case kVendorEepromPageWrite:
      // A page write needs 1 to kEepromPageWriteMax bytes that fit entirely inside the EEPROM.
      if (in || data.empty() || data.size() > kEepromPageWriteMax || setup.index + data.size() > kEepromSize)
        return std::nullopt;
      WriteEeprom(setup.index, data);
      return std::vector<std::uint8_t>{};
    default:
      return std::nullopt;
  }
}

// The caller has already checked the range. The ignore counter is used up only by writes made
// while the EEPROM is writable. Returns true only when the bytes were stored.
bool UsbBoard::WriteEeprom(std::size_t address, std::span<const std::uint8_t> bytes) {
  // Writes to a protected EEPROM are accepted on the bus and do nothing.
  if (!eepromWritable_) return false;
  if (ignoredEepromWrites_ > 0) {
    --ignoredEepromWrites_;
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), eeprom_.begin() + static_cast<std::ptrdiff_t>(address));
  return true;
}

// Returns an empty vector for an address past the end, and a shorter read when the range runs off
// the end.
std::vector<std::uint8_t> UsbBoard::ReadEeprom(std::size_t address, std::size_t length) const {
  std::lock_guard lock(mutex_);
  if (address >= kEepromSize) return {};
  length = std::min(length, kEepromSize - address);
  return std::vector<std::uint8_t>(eeprom_.begin() + static_cast<std::ptrdiff_t>(address),
                                   eeprom_.begin() + static_cast<std::ptrdiff_t>(address + length));
}

// Replaces any remaining count rather than adding to it.
void UsbBoard::IgnoreEepromWrites(unsigned count) {
  std::lock_guard lock(mutex_);
  ignoredEepromWrites_ = count;
}

void UsbBoard::Queue(std::uint8_t endpoint, std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    // Any endpoint other than command IN goes to the sub queue.
    std::deque<std::uint8_t>& queue = endpoint == kCommandInEndpoint ? commandIn_ : subIn_;
    queue.insert(queue.end(), bytes.begin(), bytes.end());
  }
  NotifyInReady();
}

void UsbBoard::SendSub(std::span<const std::uint8_t> bytes) { Queue(kSubInEndpoint, bytes); }

// Endpoint addresses with bit 7 set are IN endpoints and are rejected here.
bool UsbBoard::BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  if (!IsEndpoint(endpoint) || (endpoint & 0x80) != 0) return false;
  // The sub channel only carries data from the board; what the PC sends there is dropped.
  if (endpoint == kCommandOutEndpoint) TakeCommandBytes(data);
  return true;
}

// Bytes are split into requests under mutex_, but logging, execution and queueing happen after the
// lock is released, because Queue takes mutex_ itself.
void UsbBoard::TakeCommandBytes(std::span<const std::uint8_t> data) {
  std::vector<ReceivedRequest> requests;
  {
    std::lock_guard lock(mutex_);
    pendingRequest_.insert(pendingRequest_.end(), data.begin(), data.end());
    // pendingReads_ lists the sizes of the OUT transfers that brought the current request's bytes,
    // and the log receives it with the request.
    pendingReads_.push_back(data.size());
    // Only data-carrying commands add their size to the request length. Without enough bytes the
    // loop stops, and the buffer and the read sizes are kept for the next transfer.
    while (pendingRequest_.size() >= kHeaderSize) {
      ReceivedRequest request;
      request.header = DecodeHeader(pendingRequest_);
      const std::size_t total =
          kHeaderSize + (CarriesDataToBoard(request.header.command) ? request.header.size : std::size_t{0});
      if (request.header.version != kProtocolVersion) {
        // The stream cannot be followed without a known layout: drop it all.
        request.badVersion = true;
        pendingRequest_.clear();
      } else if (pendingRequest_.size() < total) {
        break;
      } else {
        request.data.assign(pendingRequest_.begin() + kHeaderSize,
                            pendingRequest_.begin() + static_cast<std::ptrdiff_t>(total));
        pendingRequest_.erase(pendingRequest_.begin(), pendingRequest_.begin() + static_cast<std::ptrdiff_t>(total));
      }
      request.reads = std::move(pendingReads_);
      pendingReads_.clear();
      // Leftover bytes start the next request, so their count opens its read list. For example,
      // one 40-byte transfer holding a 24-byte request and 16 more bytes gives reads {40}, then
      // pendingReads_ = {16}.
      if (!pendingRequest_.empty()) pendingReads_.push_back(pendingRequest_.size());
      requests.push_back(std::move(request));
    }
  }
  for (const ReceivedRequest& request : requests) {
    if (log_) log_->RecordRequest(request);
    if (request.badVersion) continue;
    const PacketHeader& h = request.header;
    // USB boards take commands without the LAN authentication.
    AnswerPlan plan = PlanAnswer(*faults_, h, [&] {
      return board_->Execute({.command = h.command, .size = h.size, .param32 = h.param32, .param16 = h.param16,
                              .data = request.data});
    });
    if (plan.action != AnswerPlan::Action::kSend) continue;
    // Every block of odd length travels padded to even length.
    if (plan.packet.size() % 2 != 0) plan.packet.push_back(0);
    if (plan.delay.count() == 0) {
      Queue(kCommandInEndpoint, plan.packet);
      continue;
    }
    // Taking delayedMutex_ keeps the destructor's clear from racing with this push. The thread's
    // wait returns true once stopping_ is set and then drops the answer. Otherwise it queues after
    // unlocking, because Queue may call the listener. Threads stay in delayed_ until destruction.
    std::lock_guard lock(delayedMutex_);
    delayed_.emplace_back([this, plan = std::move(plan)] {
      std::unique_lock lock(delayedMutex_);
      if (delayedChanged_.wait_for(lock, plan.delay, [this] { return stopping_; })) return;
      lock.unlock();
      Queue(kCommandInEndpoint, plan.packet);
    });
  }
}

// Takes bytes from the front, at most `max`, so a large answer can be read over several IN
// transfers. Endpoints other than command IN read the sub queue.
std::vector<std::uint8_t> UsbBoard::TakeIn(std::uint8_t endpoint, std::size_t max) {
  std::lock_guard lock(mutex_);
  std::deque<std::uint8_t>& queue = endpoint == kCommandInEndpoint ? commandIn_ : subIn_;
  const std::size_t n = std::min(max, queue.size());
  std::vector<std::uint8_t> bytes(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  return bytes;
}

bool UsbBoard::HasIn(std::uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  // Only the two IN endpoints can report data; any other address gives false.
  return endpoint == kCommandInEndpoint ? !commandIn_.empty() : endpoint == kSubInEndpoint && !subIn_.empty();
}

// Registers, EEPROM contents, the ignore counter and delayed threads are kept, so a delayed answer
// can still arrive after a reset. Writing the EEPROM again needs the write-enable code.
void UsbBoard::Reset() {
  std::lock_guard lock(mutex_);
  commandIn_.clear();
  subIn_.clear();
  pendingRequest_.clear();
  pendingReads_.clear();
  eepromWritable_ = false;
}

}  // namespace rxsim
