// The numbers of the RX command protocol that the PC and the board share:
// header constants, command codes, device error codes, ports and the
// built-in authentication defaults. This is the only place they are
// written; the library and the board simulator both include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rxwire {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint16_t kProtocolVersion = 0x0101;
// Bit 15 of a command code: the request carries data to the device.
inline constexpr std::uint16_t kDataToDeviceBit = 0x8000;

enum Command : std::uint16_t {
  kGetFirmwareVersion = 0x0001,
  kGetOperationMode = 0x0002,
  kGetHardwareStatus = 0x0003,
  kReadData = 0x0013,
  kReadDataFlash = 0x0015,
  kEraseDataFlash = 0x0016,
  kCheckBlankDataFlash = 0x0017,
  kAbort = 0x001F,
  kPortRead8Bit = 0x0022,
  kDacReadData = 0x0043,
  kDacStart = 0x0044,
  kDacStop = 0x0045,
  kDacGetCount = 0x0046,
  kPtcStart = 0x0053,
  kPtcStop = 0x0054,
  kPtcReadStatus = 0x0055,
  kPtcGetCount = 0x0057,
  kPtcGetNumberOfPulse = 0x0059,
  kSwcStart = 0x0062,
  kSwcStop = 0x0063,
  kSwcGetCount = 0x0065,
  kSciReadStatus = 0x0072,
  kSciReceiveData = 0x0074,
  kEventMonitorStart = 0x0081,
  kEventMonitorEnd = 0x0082,
  kEventReport = 0x0084,
  kFlashStart = 0x0101,
  kFlashFinish = 0x0102,
  kFlashReadData = 0x0104,
  kFlashErase = 0x0105,
  kFlashGetBlankAddress = 0x0106,
  kAuthChallengeRequest = 0x0FF1,
  kAuthVerdict = 0x0FF4,
  kInitialize = 0x8011,
  kWriteData = 0x8012,
  kWriteDataFlash = 0x8014,
  kPortWrite8Bit = 0x8021,
  kDacSetMode = 0x8041,
  kDacWriteData = 0x8042,
  kPtcSetMode = 0x8051,
  kPtcSetPwm = 0x8052,
  kPtcSetCount = 0x8056,
  kPtcSetNumberOfPulse = 0x8058,
  kSwcSetMode = 0x8061,
  kSwcSetCount = 0x8064,
  kSciSetMode = 0x8071,
  kSciSendData = 0x8073,
  kEventSetting = 0x8083,
  kFlashWriteData = 0x8103,
  kAuthResponse = 0x8FF2,
  kAuthChallengeToDevice = 0x8FF3,
};

// Error field values a board reports.
enum DeviceError : std::uint16_t {
  kDeviceErrorNone = 0x0000,
  kDeviceErrorInvalidArgs = 0x0010,  // the PC sees KD_INVALID_ARGS
  kDeviceErrorNotSupported = 0x0011,  // unknown command; the PC sees KD_NOT_SUPPORTED
  kDeviceErrorChecksum = 0x0206,
  kDeviceErrorTimeout = 0xFF01,
  kDeviceErrorBlank = 0xFF04,
  kDeviceErrorAuthRefused = 0xFF06,
};

// Param16 of the PC's verdict on a board that connected to it.
inline constexpr std::uint16_t kVerdictAccepted = 6;
inline constexpr std::uint16_t kVerdictRefused = 7;

enum OperationMode : std::uint16_t {
  kModeNormal = 0x1001,
  kModeFlash = 0x1002,
  kModeUserBoot = 0x100F,
};

inline constexpr std::uint16_t kDefaultCommandPort = 0xC000;  // 49152
inline constexpr std::uint16_t kDefaultListenPort = 0xC400;   // 50176
// The sub channel of a board listens next to its command port.
constexpr std::uint32_t SubChannelPort(std::uint32_t commandPort) { return (commandPort + 1) | 0xC000; }

// The greeting and discovery messages of the LAN: 8 bytes, the tag "KDLA",
// 0x4E, 0, the kind, 0. A discovery reply may carry the 128-byte product
// information record after them. A device of the LANQ line greets with
// "LANQ", 3.
inline constexpr std::array<std::uint8_t, 4> kLanTag = {'K', 'D', 'L', 'A'};
inline constexpr std::uint8_t kLanTagMark = 0x4E;
inline constexpr std::array<std::uint8_t, 4> kLanqTag = {'L', 'A', 'N', 'Q'};
inline constexpr std::uint8_t kLanqMark = 3;
inline constexpr std::size_t kLanMessageSize = 8;
inline constexpr std::size_t kLanMessageKindOffset = 6;
enum LanMessageKind : std::uint8_t {
  kDiscoveryRequest = 1,
  kDiscoveryReply = 2,
  kHelloAccept = 3,  // a board that connected to the PC asks to be accepted
};
inline constexpr std::size_t kProductInfoSize = 128;
inline constexpr std::size_t kDiscoveryReplySize = kLanMessageSize + kProductInfoSize;  // 136
inline constexpr std::uint16_t kDefaultDiscoveryPort = 0xC000;                          // 49152

// A board that starts in its boot firmware asks for an address with a
// BOOTP request (RFC 951) naming this server; the PC answers it.
inline constexpr char kBootpServerName[] = "Brindlemar_Bootp";
inline constexpr std::uint16_t kBootpServerPort = 67;
inline constexpr std::uint16_t kBootpClientPort = 68;

// BOOTP / DHCP message layout (RFC 951, RFC 2131) and the option codes
// (RFC 2132) that the PC and the boards use.
namespace bootp {
inline constexpr std::size_t kOp = 0;
inline constexpr std::size_t kHtype = 1;
inline constexpr std::size_t kHlen = 2;
inline constexpr std::size_t kXid = 4;
inline constexpr std::size_t kFlags = 10;
inline constexpr std::size_t kCiaddr = 12;
inline constexpr std::size_t kYiaddr = 16;
inline constexpr std::size_t kChaddr = 28;
inline constexpr std::size_t kSname = 44;
inline constexpr std::size_t kSnameSize = 64;
inline constexpr std::size_t kFixedSize = 236;  // everything before the options
inline constexpr std::size_t kCookie = 236;
inline constexpr std::size_t kOptions = 240;
inline constexpr std::size_t kBootpMessageSize = 300;
inline constexpr std::size_t kDhcpMessageSize = 548;
inline constexpr std::array<std::uint8_t, 4> kMagicCookie = {99, 130, 83, 99};
inline constexpr std::uint8_t kOpRequest = 1;
inline constexpr std::uint8_t kOpReply = 2;
inline constexpr std::uint8_t kHtypeEthernet = 1;
inline constexpr std::uint8_t kHlenEthernet = 6;
inline constexpr std::uint16_t kFlagBroadcast = 0x8000;

enum Option : std::uint8_t {
  kOptionPad = 0,
  kOptionSubnetMask = 1,
  kOptionRequestedAddress = 50,
  kOptionMessageType = 53,
  kOptionServerIdentifier = 54,
  kOptionParameterRequestList = 55,
  kOptionClientIdentifier = 61,
  kOptionEnd = 255,
};
enum MessageType : std::uint8_t {
  kDhcpDiscover = 1,
  kDhcpOffer = 2,
  kDhcpRequest = 3,
  kDhcpAck = 5,
  kDhcpNak = 6,
  kDhcpRelease = 7,
};
}  // namespace bootp

// Built-in authentication defaults. Boards ship with the same values; an
// installation can replace them in the [LAN] section of KD_RX.ini
// (AuthKey, AuthText1, AuthText2) and in the simulator's options.
inline constexpr std::array<std::uint8_t, 32> kDefaultAuthKey = {
    0x42, 0x72, 0x69, 0x6E, 0x64, 0x6C, 0x65, 0x6D, 0x61, 0x72, 0x2D, 0x52, 0x58, 0x2D, 0x4B, 0x65,
    0x79, 0x2D, 0x30, 0x31, 0x9C, 0x3E, 0x51, 0x07, 0xA4, 0x6B, 0xD2, 0x18, 0x7F, 0xE0, 0x25, 0x8D};
inline constexpr char kDefaultAuthText1[] = "BrindlemarRXSalt1";  // 17 characters
inline constexpr char kDefaultAuthText2[] = "RXSalt2";            // 7 characters
static_assert(sizeof kDefaultAuthText1 - 1 == 17 && sizeof kDefaultAuthText2 - 1 == 7);

// ---- USB ----
// The boards' identity on USB; a device with another release number is not
// one of them (it is listed but never opened).
inline constexpr std::uint16_t kBoardVendorId = 0x1237;
inline constexpr std::uint16_t kBoardProductId = 0xF110;
inline constexpr std::uint16_t kBoardReleaseNumber = 0x0000;

// Vendor requests of the boards' USB interface controller, on the default
// control pipe.
inline constexpr std::uint8_t kRequestTypeVendorIn = 0xC0;
inline constexpr std::uint8_t kRequestTypeVendorOut = 0x40;
enum VendorRequest : std::uint8_t {
  kVendorEepromWriteEnable = 0xD3,  // wValue: the write-enable code, 0 disables
  kVendorEepromRead = 0xD4,         // wIndex: address, wLength: count
  kVendorEepromByteWrite = 0xD5,    // wValue: the byte, wIndex: address
  kVendorEepromPageWrite = 0xD6,    // wIndex: address, 1..32 data bytes out
  kVendorInterfaceVersion = 0xDC,   // 4 bytes in
  kVendorStatus = 0xDE,             // 2 bytes in
  kVendorReadRegister = 0xDF,       // wIndex: register, 1 byte in
  kVendorWriteRegister = 0xE0,      // wValue: second byte * 256 + data byte, wIndex: register
};
inline constexpr std::size_t kEepromPageWriteMax = 32;

// The code the controller's firmware expects before it lets the EEPROM be
// written. Built in here and in the simulator; an installation can set
// another in the [USB] section of KD_RX.ini (EepromWriteEnableCode).
inline constexpr std::uint16_t kDefaultEepromWriteEnableCode = 0x5AA5;

// The configuration EEPROM of the interface controller.
inline constexpr std::uint16_t kEepromSerialAddress = 0x1F00;  // 8 UTF-16 characters, all 0xFFFF: not programmed
inline constexpr std::uint16_t kEepromUserAreaAddress = 0x1F10;  // 8 bytes
inline constexpr std::uint16_t kEepromFlagsAddress = 0x1F18;
inline constexpr std::uint16_t kEepromVendorIdAddress = 0x1F1A;   // low byte first
inline constexpr std::uint16_t kEepromProductIdAddress = 0x1F1C;  // low byte first
inline constexpr std::uint16_t kEepromMaxPowerAddress = 0x1F1E;   // units of 2 mA, at most 250
inline constexpr std::uint8_t kEepromFlagStandardIds = 0x01;
inline constexpr std::uint8_t kEepromFlagStandardPower = 0x02;
inline constexpr std::size_t kEepromSerialCharacters = 8;
inline constexpr std::size_t kEepromUserAreaSize = 8;
inline constexpr std::uint8_t kEepromMaxPowerLimit = 250;

}  // namespace rxwire
