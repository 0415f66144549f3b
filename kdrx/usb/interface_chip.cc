// The board's USB interface controller: registers and the configuration
// EEPROM through vendor requests on the default control pipe; behind the
// KD_USB_* exports (exports/interface_chip.cc).
#include "usb/interface_chip.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/library.h"
#include "kdrx/kdrx.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "protocol/command_codes.h"
#include "usb/kdu.h"

namespace kdrx {
namespace {

using namespace rxwire;

// The USB setup packet is eight bytes: request type, request code, then three little-endian 16-bit
// fields (value, index, length). Any outgoing data follows it in the same buffer.
constexpr std::size_t kSetupSize = 8;
// The EEPROM needs this long to store a write before it reads back.
constexpr std::chrono::milliseconds kEepromWriteTime{20};
// A write whose read-back differs is sent once more. After the second mismatch VerifiedWrite
// returns KD_EEPROM_WRITE_FAILED.
constexpr int kWriteAttempts = 2;
// Each serial character occupies two EEPROM bytes, stored as one little-endian UTF-16 unit.
constexpr std::size_t kSerialBytes = 2 * kEepromSerialCharacters;

// One vendor request: the setup packet (little-endian fields) and the data
// to send; received data goes to `in`.
KD_STATUS SendVendorRequest(std::uint32_t index, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t address, std::span<std::uint8_t> in, std::span<const std::uint8_t> out = {}) {
  // For an IN request `out` is empty, so the packet is just the eight setup bytes.
  std::vector<std::uint8_t> packet(kSetupSize + out.size());
  packet[0] = requestType;
  packet[1] = request;
  platform::StoreLe16(&packet[2], value);
  platform::StoreLe16(&packet[4], address);
  // The length field counts the bytes expected back for a vendor-IN request and the bytes sent
  // otherwise. For example, a 4-byte EepromRead gives 4 here. EERead caps its count at 0xFFFF, so
  // the cast loses nothing on that path.
  platform::StoreLe16(&packet[6], static_cast<std::uint16_t>(requestType == kRequestTypeVendorIn ? in.size() : out.size()));
  std::copy(out.begin(), out.end(), packet.begin() + kSetupSize);
  std::uint32_t returned = 0;
  // An empty `in` is passed as a null buffer. The returned byte count stays local, so callers see
  // only the status.
  return kdu::SendControlTransfer(index, packet.data(), static_cast<std::uint32_t>(packet.size()),
                                  in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()), &returned);
}

// The EEPROM address travels in the setup index field with a value of 0. The number of bytes
// requested is the size of `out`.
KD_STATUS EepromRead(std::uint32_t index, std::uint16_t address, std::span<std::uint8_t> out) {
  return SendVendorRequest(index, kRequestTypeVendorIn, kVendorEepromRead, 0, address, out);
}

KD_STATUS EnableWrites(std::uint32_t index, bool enable) {
  // The unlock code comes from the library settings. Sending 0 in the value field locks writing
  // again.
  const std::uint16_t code = enable ? TheLibrary().settings.eepromWriteEnableCode : 0;
  return SendVendorRequest(index, kRequestTypeVendorOut, kVendorEepromWriteEnable, code, 0, {});
}

// Writes, waits and reads back, twice at most; writing is locked again on
// every way out once it was unlocked.
template <typename Write>
KD_STATUS VerifiedWrite(std::uint32_t index, std::uint16_t address, std::span<const std::uint8_t> expected,
                        Write write) {
  // If unlocking fails, the function returns at once with no relock, because nothing was unlocked.
  if (KD_STATUS status = EnableWrites(index, true); status != KD_OK) return status;
  // This status remains only when every attempt read back bytes that differ from `expected`.
  KD_STATUS status = KD_EEPROM_WRITE_FAILED;
  // The read-back buffer is sized to `expected`, so the read asks for exactly as many bytes as
  // were written.
  std::vector<std::uint8_t> back(expected.size());
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    // A failed send ends the attempts, and the caller gets that transfer's status rather than a
    // write failure.
    if (KD_STATUS s = write(); s != KD_OK) {
      status = s;
      break;
    }
    std::this_thread::sleep_for(kEepromWriteTime);
    // A failed read-back also ends the attempts, without retrying the write.
    if (KD_STATUS s = EepromRead(index, address, back); s != KD_OK) {
      status = s;
      break;
    }
    if (std::equal(back.begin(), back.end(), expected.begin())) {
      status = KD_OK;
      break;
    }
  }
  // The relock's own status is ignored, so the caller sees the outcome of the write. A caller's
  // earlier EEWriteEnable is undone here too.
  EnableWrites(index, false);
  return status;
}

// The byte goes in the setup value field and the address in the index field, with no data stage.
// The read-back compares one byte.
KD_STATUS ByteWrite(std::uint32_t index, std::uint16_t address, std::uint8_t value) {
  const std::uint8_t expected[1] = {value};
  return VerifiedWrite(index, address, expected, [&] {
    return SendVendorRequest(index, kRequestTypeVendorOut, kVendorEepromByteWrite, value, address, {});
  });
}

// Each byte is its own verified write, with its own unlock, 20 ms wait and relock. A 4-byte write
// such as EESetID therefore takes at least 80 ms. The first failure stops the loop and leaves the
// earlier bytes written.
KD_STATUS ByteWrites(std::uint32_t index, std::uint16_t address, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // `address + i` is cast to 16 bits, so an address past 0xFFFF wraps to 0.
    if (KD_STATUS status = ByteWrite(index, static_cast<std::uint16_t>(address + i), bytes[i]); status != KD_OK)
      return status;
  }
  return KD_OK;
}

// Reads the single flags byte, which EESetPowerConfig and EESetID change and write back whole.
KD_STATUS ReadFlags(std::uint32_t index, std::uint8_t& flags) {
  return EepromRead(index, kEepromFlagsAddress, std::span(&flags, 1));
}

// The serial area as text: KD_BLANK when never programmed.
KD_STATUS ReadSerialArea(std::uint32_t index, std::u16string& text) {
  std::array<std::uint8_t, kSerialBytes> bytes{};
  if (KD_STATUS status = EepromRead(index, kEepromSerialAddress, bytes); status != KD_OK) return status;
  bool blank = true;
  text.clear();
  // The area counts as blank only if every unit reads 0xFFFF. A single other unit makes it
  // readable text.
  for (std::size_t i = 0; i < kEepromSerialCharacters; ++i) {
    const char16_t c = platform::LoadLe16(&bytes[2 * i]);
    if (c != 0xFFFF) blank = false;
  }
  if (blank) return KD_BLANK;
  // Text ends at the first zero unit or after every unit. For example, units 'A','B',0,… give
  // "AB".
  for (std::size_t i = 0; i < kEepromSerialCharacters; ++i) {
    const char16_t c = platform::LoadLe16(&bytes[2 * i]);
    if (c == 0) break;
    text += c;
  }
  return KD_OK;
}

// Local text of at most 8 bytes and its terminator.
void StoreLocal(const std::u16string& text, char* buffer) {
  std::string local = platform::Utf16ToLocal(text);
  // The cut counts bytes of the local encoding, not characters.
  if (local.size() > kEepromSerialCharacters) local.resize(kEepromSerialCharacters);
  // Copies the terminator from c_str, so `buffer` needs room for kEepromSerialCharacters + 1
  // bytes.
  std::memcpy(buffer, local.c_str(), local.size() + 1);
}

}  // namespace

// Reads the device's USB serial-number descriptor through the driver, not the EEPROM serial area.
KD_STATUS usb::ReadSerialW(uint32_t index, char16_t* buffer) {
  if (!buffer) return KD_INVALID_ARGS;
  std::uint32_t length = 0;
  KD_STATUS status = kdu::GetSerialNumber(index, buffer, &length);
  // The driver's KD_INVALID_PARAMETER (bad index or null buffer) is reported here as KD_IO_ERROR.
  // Every other status passes through unchanged.
  return status == KD_INVALID_PARAMETER ? KD_IO_ERROR : status;
}

KD_STATUS usb::ReadSerialA(uint32_t index, char* buffer) {
  if (!buffer) return KD_INVALID_ARGS;
  // The zero fill gives Length an end when the descriptor fills fewer units than the array holds.
  char16_t serial[9] = {};
  if (KD_STATUS status = usb::ReadSerialW(index, serial); status != KD_OK) return status;
  StoreLocal(std::u16string(serial, platform::Length(serial)), buffer);
  return KD_OK;
}

KD_STATUS usb::ReadIFVersion(uint32_t index, uint8_t* buffer) {
  if (!buffer) return KD_INVALID_ARGS;
  // The caller's buffer must hold the four bytes requested.
  return SendVendorRequest(index, rxwire::kRequestTypeVendorIn, rxwire::kVendorInterfaceVersion, 0, 0, std::span(buffer, 4));
}

KD_STATUS usb::ReadStatus(uint32_t index, uint8_t* buffer) {
  if (!buffer) return KD_INVALID_ARGS;
  // The two status bytes are read into the caller's buffer, which must hold both.
  return SendVendorRequest(index, rxwire::kRequestTypeVendorIn, rxwire::kVendorStatus, 0, 0, std::span(buffer, 2));
}

KD_STATUS usb::ReadSFR(uint32_t index, uint32_t address, uint8_t* pValue) {
  if (!pValue) return KD_INVALID_ARGS;
  // The register address is cut to 16 bits and sent in the index field, and one byte comes back.
  return SendVendorRequest(index, rxwire::kRequestTypeVendorIn, rxwire::kVendorReadRegister, 0,
                       static_cast<std::uint16_t>(address), std::span(pValue, 1));
}

KD_STATUS usb::WriteSFR(uint32_t index, uint32_t address, uint32_t data, uint32_t second) {
  // Packs two bytes into the value field, low byte `data` and high byte `second`. For example,
  // data 0x34 and second 0x12 give 0x1234.
  const auto value = static_cast<std::uint16_t>((second & 0xFF) << 8 | (data & 0xFF));
  return SendVendorRequest(index, rxwire::kRequestTypeVendorOut, rxwire::kVendorWriteRegister, value,
                       static_cast<std::uint16_t>(address), {});
}

// Any nonzero `enable` unlocks. The verified writes below unlock and relock on their own.
KD_STATUS usb::EEWriteEnable(uint32_t index, uint32_t enable) { return EnableWrites(index, enable != 0); }

KD_STATUS usb::EERead(uint32_t index, uint32_t address, void* buffer, uint32_t count) {
  // A count of 0 succeeds before the buffer is checked, so a null buffer is accepted with it.
  if (count == 0) return KD_OK;
  // The cap keeps the count within the 16-bit length field of the setup packet.
  if (!buffer || count > 0xFFFF) return KD_INVALID_ARGS;
  return EepromRead(index, static_cast<std::uint16_t>(address), std::span(static_cast<std::uint8_t*>(buffer), count));
}

KD_STATUS usb::EEByteWrite(uint32_t index, uint32_t address, uint32_t value) {
  // Only the low byte of `value` is written, and it is read back like every other write.
  return ByteWrite(index, static_cast<std::uint16_t>(address), static_cast<std::uint8_t>(value));
}

KD_STATUS usb::EEPageWrite(uint32_t index, uint32_t address, const void* data, uint32_t count) {
  if (count == 0) return KD_OK;
  // The whole page goes in one data stage and is read back and compared as one block.
  if (count > rxwire::kEepromPageWriteMax || !data) return KD_INVALID_ARGS;
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), count);
  const auto at = static_cast<std::uint16_t>(address);
  return VerifiedWrite(index, at, bytes, [&] {
    return SendVendorRequest(index, rxwire::kRequestTypeVendorOut, rxwire::kVendorEepromPageWrite, 0, at, {}, bytes);
  });
}

// Reads exactly kEepromSerialCharacters units from `serial`, terminators included, so the caller
// must supply that many. The area is then written byte by byte.
KD_STATUS usb::EEWriteSerialW(uint32_t index, const char16_t* serial) {
  if (!serial) return KD_INVALID_ARGS;
  std::array<std::uint8_t, kSerialBytes> bytes{};
  for (std::size_t i = 0; i < rxwire::kEepromSerialCharacters; ++i) platform::StoreLe16(&bytes[2 * i], serial[i]);
  return ByteWrites(index, rxwire::kEepromSerialAddress, bytes);
}

KD_STATUS usb::EEWriteSerialA(uint32_t index, const char* text) {
  if (!text) return KD_INVALID_ARGS;
  // Text the local encoding cannot convert is rejected as KD_INVALID_ARGS.
  std::optional<std::u16string> wide = platform::LocalToUtf16(text);
  if (!wide) return KD_INVALID_ARGS;
  // The zero padding ends shorter text for ReadSerialArea. Longer text is cut to
  // kEepromSerialCharacters units.
  char16_t field[rxwire::kEepromSerialCharacters] = {};
  std::copy_n(wide->begin(), std::min(wide->size(), rxwire::kEepromSerialCharacters), field);
  return usb::EEWriteSerialW(index, field);
}

KD_STATUS usb::EEReadSerialW(uint32_t index, char16_t* buffer) {
  if (!buffer) return KD_INVALID_ARGS;
  std::u16string text;
  if (KD_STATUS status = ReadSerialArea(index, text); status != KD_OK) return status;
  std::copy(text.begin(), text.end(), buffer);
  // At most kEepromSerialCharacters units plus this terminator are stored, so `buffer` needs room
  // for that many.
  buffer[text.size()] = u'\0';
  return KD_OK;
}

KD_STATUS usb::EEReadSerialA(uint32_t index, char* buffer) {
  if (!buffer) return KD_INVALID_ARGS;
  std::u16string text;
  if (KD_STATUS status = ReadSerialArea(index, text); status != KD_OK) return status;
  StoreLocal(text, buffer);
  return KD_OK;
}

KD_STATUS usb::EEWriteUA(uint32_t index, const void* data, uint32_t count) {
  // The size check comes before the zero-count check. A null `data` is rejected only when count is
  // nonzero.
  if (count > rxwire::kEepromUserAreaSize) return KD_INVALID_ARGS;
  if (count == 0) return KD_OK;
  if (!data) return KD_INVALID_ARGS;
  // Writes from the start of the user area, one verified byte at a time.
  return ByteWrites(index, rxwire::kEepromUserAreaAddress, std::span(static_cast<const std::uint8_t*>(data), count));
}

KD_STATUS usb::EEReadUA(uint32_t index, void* buffer, uint32_t count) {
  if (count > rxwire::kEepromUserAreaSize) return KD_INVALID_ARGS;
  if (count == 0) return KD_OK;
  if (!buffer) return KD_INVALID_ARGS;
  return EepromRead(index, rxwire::kEepromUserAreaAddress, std::span(static_cast<std::uint8_t*>(buffer), count));
}

KD_STATUS usb::EESetPowerConfig(uint32_t index, uint32_t value) {
  std::uint8_t flags = 0;
  if (KD_STATUS status = ReadFlags(index, flags); status != KD_OK) return status;
  // Only the low byte of `value` counts. For example, 0x1FF becomes 0xFF.
  const auto power = static_cast<std::uint8_t>(value);
  // A power value within the limit is stored and the standard-power flag is cleared. A larger one
  // sets the flag and leaves the stored power byte as it was.
  if (power <= rxwire::kEepromMaxPowerLimit) {
    flags &= static_cast<std::uint8_t>(~rxwire::kEepromFlagStandardPower);
    if (KD_STATUS status = ByteWrite(index, rxwire::kEepromMaxPowerAddress, power); status != KD_OK) return status;
  } else {
    flags |= rxwire::kEepromFlagStandardPower;
  }
  // The flags are written only after the power byte succeeded, so a failed power write leaves the
  // flags as they were. The flags write is verified even when the byte is unchanged.
  return ByteWrite(index, rxwire::kEepromFlagsAddress, flags);
}

KD_STATUS usb::EESetID(uint32_t index, uint32_t vendorId, uint32_t productId) {
  std::uint8_t flags = 0;
  if (KD_STATUS status = ReadFlags(index, flags); status != KD_OK) return status;
  const auto vendor = static_cast<std::uint16_t>(vendorId);
  // A vendor ID of 0 or 0xFFFF selects the standard IDs and writes no IDs.
  if (vendor != 0 && vendor != 0xFFFF) {
    std::array<std::uint8_t, 4> ids{};
    // The IDs are stored little-endian as vendor then product. For example, 0x1234 and 0x5678
    // become 34 12 78 56.
    platform::StoreLe16(&ids[0], vendor);
    platform::StoreLe16(&ids[2], static_cast<std::uint16_t>(productId));
    if (KD_STATUS status = ByteWrites(index, rxwire::kEepromVendorIdAddress, ids); status != KD_OK) return status;
    flags &= static_cast<std::uint8_t>(~rxwire::kEepromFlagStandardIds);
  } else {
    flags |= rxwire::kEepromFlagStandardIds;
  }
  return ByteWrite(index, rxwire::kEepromFlagsAddress, flags);
}

}  // namespace kdrx
