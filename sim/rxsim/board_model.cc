/*
 * BoardModel simulates the board's RAM, code flash, data flash and function units, and answers
 * each command request with a CommandReply. Execute takes the mutex and dispatches on the command
 * in ExecuteLocked. The public inspection and injection methods take the same mutex, so they never
 * interleave with a command. EraseBlock reuses EraseFlashBlock while holding the lock. Bad
 * addresses, sizes or block numbers give InvalidArgs, and an unknown command gives the
 * not-supported error. The product information record is programmed into data flash when the model
 * is built.
 */
#include "board_model.h"

#include <cstdio>

#include "wire.h"

namespace rxsim {

using namespace rxwire;

namespace {

// The most significant byte comes first: 0x0102 becomes {0x01, 0x02}.
std::vector<std::uint8_t> BigEndian16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}
std::vector<std::uint8_t> BigEndian32(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  StoreBigEndian32(bytes, 0, value);
  return bytes;
}

bool IsDataFlashUnit(std::uint32_t address) {
  // The whole unit has to lie inside the range and start on a unit boundary.
  return DataFlash::kRange.Contains(address, DataFlash::kUnit) && address % DataFlash::kUnit == 0;
}
bool IsCodeFlashUnit(std::uint32_t address) {
  return CodeFlash::kRange.Contains(address, CodeFlash::kUnit) && address % CodeFlash::kUnit == 0;
}
bool IsDataFlashBlock(unsigned blockNumber) {
  // A half-open range: kFirstDataFlashBlock is included, kFirstDataFlashBlock +
  // kDataFlashBlockCount is not.
  return blockNumber >= kFirstDataFlashBlock && blockNumber < kFirstDataFlashBlock + kDataFlashBlockCount;
}

}  // namespace

BoardModel::BoardModel(const BoardIdentity& identity) : identity_(identity) {
  ProductInfoRecord record = EncodeProductInfo(identity.productType, identity.deviceNumber);
  // Written at the first address of kProductInfoFirstBlock, so the product information can be read
  // back through the data flash commands.
  dataFlash_.Program(DataFlash::Block(kProductInfoFirstBlock).first, record);
}

CommandReply BoardModel::Execute(const CommandRequest& request) {
  // The lock is held for the whole command, so a command sees and leaves the model in one piece
  // with respect to the other locked methods.
  std::lock_guard lock(mutex_);
  return ExecuteLocked(request);
}

CommandReply BoardModel::ExecuteLocked(const CommandRequest& request) {
  // For the function-unit and erase commands, param16 carries the channel or block number.
  const std::uint16_t channel = request.param16;
  const auto data = request.data;
  switch (request.command) {
    case kGetFirmwareVersion:
      return CommandReply::Data(BigEndian32(identity_.firmwareVersion));
    case kGetOperationMode:
      return CommandReply::Data(BigEndian16(identity_.mode));
    case kGetHardwareStatus:
      return CommandReply::Data(BigEndian32(identity_.hardwareStatus));
    case kInitialize:
      // Exactly four bytes are required; the value is kept for DescribeState, and every function
      // unit goes back to its default while memory stays as it is.
      if (data.size() != 4) return CommandReply::InvalidArgs();
      initializeValue_ = LoadBigEndian32(data, 0);
      ResetFunctions();
      return CommandReply::Ok();
    case kWriteData:
      // The range is checked against the length of the data sent; kReadData uses the header's size
      // field as the length instead.
      if (!Ram::kRange.Contains(request.param32, static_cast<std::uint32_t>(data.size())))
        return CommandReply::InvalidArgs();
      ram_.Write(request.param32, data);
      return CommandReply::Ok();
    case kReadData: {
      if (!Ram::kRange.Contains(request.param32, request.size)) return CommandReply::InvalidArgs();
      auto bytes = ram_.Read(request.param32, request.size);
      return CommandReply::Data({bytes.begin(), bytes.end()});
    }
    case kAbort:
      // The serial unit and the ports are not stopped by an abort.
      timer_.StopAll();
      daConverter_.StopAll();
      counters_.StopAll();
      return CommandReply::Ok();

    case kReadDataFlash:
      return ReadDataFlashUnit(request.param32);
    case kWriteDataFlash:
      return WriteDataFlashUnit(request.param32, data);
    case kEraseDataFlash:
      if (!IsDataFlashBlock(channel)) return CommandReply::InvalidArgs();
      dataFlash_.EraseBlock(channel);
      return CommandReply::Ok();
    case kCheckBlankDataFlash:
      return CheckBlank(request.param32);

    case kPortWrite8Bit:
      return ports_.Write(request.param32, data);
    case kPortRead8Bit:
      return ports_.Read(request.param32);

    case kDacSetMode:
      return daConverter_.SetMode(channel, data);
    case kDacWriteData:
      return daConverter_.WriteData(channel, data);
    case kDacReadData:
      return daConverter_.ReadData(channel);
    case kDacStart:
      return daConverter_.Start(channel);
    case kDacStop:
      return daConverter_.Stop(channel);
    case kDacGetCount:
      return daConverter_.GetCount(channel);

    case kPtcSetMode:
      return timer_.SetMode(channel, data);
    case kPtcSetPwm:
      return timer_.SetPwm(channel, data);
    case kPtcStart:
      return timer_.Start(channel);
    case kPtcStop:
      return timer_.Stop(channel);
    case kPtcReadStatus:
      return timer_.ReadStatus();
    case kPtcSetCount:
      return timer_.SetCount(channel, data);
    case kPtcGetCount:
      return timer_.GetCount(channel);
    case kPtcSetNumberOfPulse:
      return timer_.SetNumberOfPulse(channel, data);
    case kPtcGetNumberOfPulse:
      return timer_.GetNumberOfPulse(channel);

    case kSwcSetMode:
      return counters_.SetMode(channel, data);
    case kSwcStart:
      return counters_.Start(channel);
    case kSwcStop:
      return counters_.Stop(channel);
    case kSwcSetCount:
      return counters_.SetCount(channel, data);
    case kSwcGetCount:
      return counters_.GetCount(channel);

    case kSciSetMode:
      return serial_.SetMode(channel, data);
    case kSciReadStatus:
      return serial_.ReadStatus(channel);
    case kSciSendData:
      return serial_.Send(channel, data);
    case kSciReceiveData:
      return serial_.Receive(channel, request.size);

    case kEventMonitorStart:
      eventNotification_ = true;
      return CommandReply::Ok();
    case kEventMonitorEnd:
      eventNotification_ = false;
      return CommandReply::Ok();
    case kEventSetting:
      if (data.size() != kEventSettingSize) return CommandReply::InvalidArgs();
      eventSetting_.assign(data.begin(), data.end());
      return CommandReply::Ok();

    case kFlashStart:
      // Only recorded: the flash commands below do not check it, and EndSession clears it.
      programming_ = true;
      return CommandReply::Ok();
    case kFlashFinish:
      programming_ = false;
      return CommandReply::Ok();
    case kFlashReadData:
      return ReadFlashUnit(request);
    case kFlashWriteData:
      return WriteFlashUnit(request);
    case kFlashErase:
      return EraseFlashBlock(channel);
    case kFlashGetBlankAddress:
      if (!IsDataFlashBlock(channel)) return CommandReply::InvalidArgs();
      // The address of the block's first blank unit, as four big-endian bytes.
      return CommandReply::Data(BigEndian32(dataFlash_.FirstBlankUnit(channel)));

    default:
      return CommandReply::Failure(kDeviceErrorNotSupported);
  }
}

// Units of the flash programming commands: 256 bytes of code flash or 128
// bytes of data flash, aligned, exactly one unit per command.
CommandReply BoardModel::ReadFlashUnit(const CommandRequest& request) const {
  // The address and the header's size must match exactly one aligned unit of code or data flash;
  // the 16-bit checksum in param16 is what PlanAnswer's corrupt fault recomputes.
  std::span<const std::uint8_t> unit;
  if (IsCodeFlashUnit(request.param32) && request.size == CodeFlash::kUnit)
    unit = codeFlash_.Read(request.param32, CodeFlash::kUnit);
  else if (IsDataFlashUnit(request.param32) && request.size == DataFlash::kUnit)
    unit = dataFlash_.Read(request.param32, DataFlash::kUnit);
  else
    return CommandReply::InvalidArgs();
  CommandReply reply = CommandReply::Data({unit.begin(), unit.end()});
  reply.param16 = static_cast<std::uint16_t>(Checksum(unit));
  return reply;
}

CommandReply BoardModel::WriteFlashUnit(const CommandRequest& request) {
  bool codeUnit = IsCodeFlashUnit(request.param32) && request.data.size() == CodeFlash::kUnit;
  bool dataUnit = IsDataFlashUnit(request.param32) && request.data.size() == DataFlash::kUnit;
  // The data must be exactly one unit; the checksum is checked before programming, so a mismatch
  // leaves the flash unchanged.
  if (!codeUnit && !dataUnit) return CommandReply::InvalidArgs();
  if (static_cast<std::uint16_t>(Checksum(request.data)) != request.param16)
    return CommandReply::Failure(kDeviceErrorChecksum);
  if (codeUnit)
    codeFlash_.Program(request.param32, request.data);
  else
    dataFlash_.Program(request.param32, request.data);
  return CommandReply::Ok();
}

CommandReply BoardModel::EraseFlashBlock(std::uint16_t blockNumber) {
  // Numbers below kCodeFlashBlockCount are code flash blocks; data flash blocks have numbers of
  // their own, and anything else is InvalidArgs.
  if (blockNumber < kCodeFlashBlockCount)
    codeFlash_.EraseBlock(blockNumber);
  else if (IsDataFlashBlock(blockNumber))
    dataFlash_.EraseBlock(blockNumber);
  else
    return CommandReply::InvalidArgs();
  return CommandReply::Ok();
}

CommandReply BoardModel::ReadDataFlashUnit(std::uint32_t address) const {
  if (!IsDataFlashUnit(address)) return CommandReply::InvalidArgs();
  // Unlike the flash programming read, a blank unit gives an error instead of its erased bytes.
  if (dataFlash_.IsBlank(address)) return CommandReply::Failure(kDeviceErrorBlank);
  auto unit = dataFlash_.Read(address, DataFlash::kUnit);
  return CommandReply::Data({unit.begin(), unit.end()});
}

CommandReply BoardModel::WriteDataFlashUnit(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (!IsDataFlashUnit(address) || data.size() != DataFlash::kUnit) return CommandReply::InvalidArgs();
  dataFlash_.Program(address, data);
  return CommandReply::Ok();
}

CommandReply BoardModel::CheckBlank(std::uint32_t address) const {
  if (!IsDataFlashUnit(address)) return CommandReply::InvalidArgs();
  // The reply is 1 for blank and 0 otherwise, as two big-endian bytes.
  return CommandReply::Data(BigEndian16(dataFlash_.IsBlank(address) ? 1 : 0));
}

void BoardModel::ResetFunctions() {
  // Value-initialising each unit brings back its start state; RAM and both flashes are left alone.
  timer_ = {};
  daConverter_ = {};
  counters_ = {};
  serial_ = {};
  ports_ = {};
}

void BoardModel::EndSession() {
  std::lock_guard lock(mutex_);
  // Clears only the connection's flags; memory, mode and settings carry over to the next session.
  eventNotification_ = false;
  programming_ = false;
}

std::uint16_t BoardModel::mode() const {
  std::lock_guard lock(mutex_);
  return identity_.mode;
}

void BoardModel::SetMode(std::uint16_t mode) {
  std::lock_guard lock(mutex_);
  identity_.mode = mode;
}

bool BoardModel::eventNotificationOn() const {
  std::lock_guard lock(mutex_);
  return eventNotification_;
}

ProductInfoRecord BoardModel::productInfo() const {
  std::lock_guard lock(mutex_);
  return EncodeProductInfo(identity_.productType, identity_.deviceNumber);
}

std::optional<std::vector<std::uint8_t>> BoardModel::ReadMemory(std::uint32_t address, std::uint32_t length) const {
  std::lock_guard lock(mutex_);
  std::span<const std::uint8_t> bytes;
  // The whole span must fit in one region, checked in the order RAM, code flash, data flash; a
  // span that crosses a boundary gives nullopt.
  if (Ram::kRange.Contains(address, length))
    bytes = ram_.Read(address, length);
  else if (CodeFlash::kRange.Contains(address, length))
    bytes = codeFlash_.Read(address, length);
  else if (DataFlash::kRange.Contains(address, length))
    bytes = dataFlash_.Read(address, length);
  else
    return std::nullopt;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

bool BoardModel::WriteMemory(std::uint32_t address, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  auto length = static_cast<std::uint32_t>(data.size());
  if (Ram::kRange.Contains(address, length))
    ram_.Write(address, data);
  else if (CodeFlash::kRange.Contains(address, length))
    codeFlash_.Overwrite(address, data);
  else if (DataFlash::kRange.Contains(address, length))
    dataFlash_.Overwrite(address, data);
  else
    return false;
  return true;
}

bool BoardModel::EraseBlock(unsigned blockNumber) {
  std::lock_guard lock(mutex_);
  // Checked before narrowing, otherwise 0x10003 would become block 3.
  if (blockNumber > 0xFFFF) return false;
  return EraseFlashBlock(static_cast<std::uint16_t>(blockNumber)).error == kDeviceErrorNone;
}

bool BoardModel::InjectSerial(std::uint16_t channel, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  return serial_.Inject(channel, data);
}

std::string BoardModel::DescribeState() const {
  std::lock_guard lock(mutex_);
  // snprintf cuts the text to fit the 200-byte buffer; the event mask is the first four bytes of
  // the event setting, read big-endian.
  char text[200];
  std::snprintf(text, sizeof text,
                "mode=0x%04X firmware=0x%08X hardware-status=0x%08X device-number=%u notify=%s programming=%s "
                "initialize=0x%08X event-mask=0x%08X",
                identity_.mode, identity_.firmwareVersion, identity_.hardwareStatus, identity_.deviceNumber,
                eventNotification_ ? "on" : "off", programming_ ? "on" : "off", initializeValue_,
                LoadBigEndian32(eventSetting_, 0));
  return text;
}

}  // namespace rxsim
