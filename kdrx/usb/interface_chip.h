// The boards' USB interface controller (KD_USB_*), addressed by the index of its
// driver channel: serial number, version, status and registers through
// vendor requests, and its EEPROM (serial number, user area, power and
// identifiers), every write read back. The narrow text forms convert to and
// from the local encoding.
#pragma once

#include <cstdint>

#include "kdrx/kdrx.h"

namespace kdrx::usb {

KD_STATUS ReadSerialW(std::uint32_t index, char16_t* buffer);
KD_STATUS ReadSerialA(std::uint32_t index, char* buffer);
KD_STATUS ReadIFVersion(std::uint32_t index, std::uint8_t* buffer);
KD_STATUS ReadStatus(std::uint32_t index, std::uint8_t* buffer);
KD_STATUS ReadSFR(std::uint32_t index, std::uint32_t address, std::uint8_t* pValue);
KD_STATUS WriteSFR(std::uint32_t index, std::uint32_t address, std::uint32_t data, std::uint32_t second);
KD_STATUS EEWriteEnable(std::uint32_t index, std::uint32_t enable);
KD_STATUS EERead(std::uint32_t index, std::uint32_t address, void* buffer, std::uint32_t count);
KD_STATUS EEByteWrite(std::uint32_t index, std::uint32_t address, std::uint32_t value);
KD_STATUS EEPageWrite(std::uint32_t index, std::uint32_t address, const void* data, std::uint32_t count);
KD_STATUS EEWriteSerialW(std::uint32_t index, const char16_t* serial);
KD_STATUS EEWriteSerialA(std::uint32_t index, const char* text);
KD_STATUS EEReadSerialW(std::uint32_t index, char16_t* buffer);
KD_STATUS EEReadSerialA(std::uint32_t index, char* buffer);
KD_STATUS EEWriteUA(std::uint32_t index, const void* data, std::uint32_t count);
KD_STATUS EEReadUA(std::uint32_t index, void* buffer, std::uint32_t count);
KD_STATUS EESetPowerConfig(std::uint32_t index, std::uint32_t value);
KD_STATUS EESetID(std::uint32_t index, std::uint32_t vendorId, std::uint32_t productId);

}  // namespace kdrx::usb
