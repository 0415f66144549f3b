// The exports of the boards' USB interface chip: its serial number, version,
// status and registers, and its EEPROM.
#include "kdrx/kdrx.h"
#include "usb/interface_chip.h"

using namespace kdrx;

extern "C" {

// These exports take a KDU index rather than a KD_HANDLE. They do not consult the device table or
// CheckedEntry, and each one forwards its arguments unchanged to the matching usb:: function.
KDRX_API KD_STATUS KD_USB_ReadSerialW(uint32_t index, char16_t* buffer) { return usb::ReadSerialW(index, buffer); }

// The narrow variant writes char text into buffer, where the wide one writes char16_t.
KDRX_API KD_STATUS KD_USB_ReadSerialA(uint32_t index, char* buffer) { return usb::ReadSerialA(index, buffer); }

KDRX_API KD_STATUS KD_USB_ReadIFVersion(uint32_t index, uint8_t* buffer) { return usb::ReadIFVersion(index, buffer); }

KDRX_API KD_STATUS KD_USB_ReadStatus(uint32_t index, uint8_t* buffer) { return usb::ReadStatus(index, buffer); }

// The register value comes back through pValue, one byte wide.
KDRX_API KD_STATUS KD_USB_ReadSFR(uint32_t index, uint32_t address, uint8_t* pValue) { return usb::ReadSFR(index, address, pValue); }

// Both data and second go to usb::WriteSFR as given.
KDRX_API KD_STATUS KD_USB_WriteSFR(uint32_t index, uint32_t address, uint32_t data, uint32_t second) { return usb::WriteSFR(index, address, data, second); }

KDRX_API KD_STATUS KD_USB_EEWriteEnable(uint32_t index, uint32_t enable) { return usb::EEWriteEnable(index, enable); }

// count and buffer pass through with no check here.
KDRX_API KD_STATUS KD_USB_EERead(uint32_t index, uint32_t address, void* buffer, uint32_t count) { return usb::EERead(index, address, buffer, count); }

KDRX_API KD_STATUS KD_USB_EEByteWrite(uint32_t index, uint32_t address, uint32_t value) { return usb::EEByteWrite(index, address, value); }

KDRX_API KD_STATUS KD_USB_EEPageWrite(uint32_t index, uint32_t address, const void* data, uint32_t count) { return usb::EEPageWrite(index, address, data, count); }

// The wide and narrow serial writers take their text in different widths; conversion, if any, is
// left to the usb layer.
KDRX_API KD_STATUS KD_USB_EEWriteSerialW(uint32_t index, const char16_t* serial) { return usb::EEWriteSerialW(index, serial); }

KDRX_API KD_STATUS KD_USB_EEWriteSerialA(uint32_t index, const char* text) { return usb::EEWriteSerialA(index, text); }

KDRX_API KD_STATUS KD_USB_EEReadSerialW(uint32_t index, char16_t* buffer) { return usb::EEReadSerialW(index, buffer); }

KDRX_API KD_STATUS KD_USB_EEReadSerialA(uint32_t index, char* buffer) { return usb::EEReadSerialA(index, buffer); }

// data and count go through unchanged, as they do for the matching read.
KDRX_API KD_STATUS KD_USB_EEWriteUA(uint32_t index, const void* data, uint32_t count) { return usb::EEWriteUA(index, data, count); }

KDRX_API KD_STATUS KD_USB_EEReadUA(uint32_t index, void* buffer, uint32_t count) { return usb::EEReadUA(index, buffer, count); }

KDRX_API KD_STATUS KD_USB_EESetPowerConfig(uint32_t index, uint32_t value) { return usb::EESetPowerConfig(index, value); }

// vendorId and productId are passed as 32-bit values, exactly as received.
KDRX_API KD_STATUS KD_USB_EESetID(uint32_t index, uint32_t vendorId, uint32_t productId) { return usb::EESetID(index, vendorId, productId); }

}  // extern "C"
