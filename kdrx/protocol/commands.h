// The command protocol on a device's main channel: the raw transfers, the
// four command functions every device function is built on, and the parts
// of them the flash and authentication code share to build their own
// exchanges. Each takes the entry of a handle the caller has checked; the
// exported functions of the same names check the handle and the arguments
// and call these.
#pragma once

#include <cstdint>
#include <span>

#include "core/device_table.h"
#include "kdrx/kdrx.h"
#include "protocol/packet_header.h"

namespace kdrx {

// The largest data size of one command that the 16-bit Size field holds.
inline constexpr std::uint32_t kMaxCommandData = 0xFFFF;

// A request header with the next packet ID.
PacketHeader Request(std::uint16_t command, std::uint32_t size, std::uint32_t param32, std::uint16_t param16);

namespace protocol {

// The raw transfers (KD_RX_Send, KD_RX_Receive, ...), after their argument
// checks.
KD_STATUS Send(DeviceEntry& entry, const void* data, std::uint32_t size, std::uint32_t* pWritten);
KD_STATUS Receive(DeviceEntry& entry, void* buffer, std::uint32_t size, std::uint32_t* pRead);
KD_STATUS GetQueueStatus(DeviceEntry& entry, std::uint32_t* pCount);
KD_STATUS Purge(DeviceEntry& entry, std::uint32_t flags);
KD_STATUS SetTimeouts(DeviceEntry& entry, std::uint32_t readMs, std::uint32_t writeMs);

// Sends n bytes on the main channel: KD_TIMEOUT when fewer went out,
// otherwise the transfer's status.
KD_STATUS SendExactly(DeviceEntry& entry, const void* data, std::uint32_t size, std::uint32_t* pSent = nullptr);
// Receives n bytes: KD_TIMEOUT when fewer arrived, otherwise the status.
KD_STATUS ReceiveExactly(DeviceEntry& entry, void* buffer, std::uint32_t size, std::uint32_t* pReceived = nullptr);
// Receives a response header. With `following` (room for the data the
// response should carry), a channel that can takes in the same read as
// much of that data as came with the header: *pFollowing bytes of it (0 on
// USB); the rest is still to be received.
KD_STATUS ReceiveResponse(DeviceEntry& entry, PacketHeader* header, std::span<std::uint8_t> following = {},
                          std::uint32_t* pFollowing = nullptr);
// Traces the header, drops what has arrived on the main channel, returns status.
KD_STATUS FailureTail(DeviceEntry& entry, const PacketHeader& response, KD_STATUS status);

// The command functions (KD_RX_NoDataCommand, ...), checks included but
// the handle's.
KD_STATUS NoDataCommand(DeviceEntry& entry, std::uint32_t command, std::uint32_t param16);
KD_STATUS SendDataCommand(DeviceEntry& entry, std::uint32_t command, std::uint32_t param32, const void* data,
                          std::uint32_t size, std::uint32_t* pSent, std::uint32_t param16);
KD_STATUS ReceiveDataCommand(DeviceEntry& entry, std::uint32_t command, std::uint32_t param32, void* buffer,
                             std::uint32_t size, std::uint32_t* pReceived, std::uint32_t param16);
KD_STATUS SendReceiveDataCommand(DeviceEntry& entry, std::uint32_t command, std::uint32_t param32, void* buffer,
                                 std::uint32_t size, std::uint32_t* pSent, std::uint32_t* pReceived,
                                 std::uint32_t param16);

// The basic commands, checks included but the handle's. Memory writes and
// reads with bit 0 of access set travel as byte-swapped words where the
// channel asks for it.
KD_STATUS GetFirmwareVersion(DeviceEntry& entry, std::uint32_t* pVersion);
KD_STATUS GetOperationMode(DeviceEntry& entry, std::uint16_t* pMode);
KD_STATUS GetHardwareStatus(DeviceEntry& entry, std::uint32_t* pStatus);
KD_STATUS Initialize(DeviceEntry& entry, std::uint32_t value);
KD_STATUS WriteData(DeviceEntry& entry, std::uint32_t address, const void* data, std::uint32_t size,
                    std::uint32_t access);
KD_STATUS ReadData(DeviceEntry& entry, std::uint32_t address, void* buffer, std::uint32_t size, std::uint32_t access);
KD_STATUS Abort(DeviceEntry& entry);

}  // namespace protocol

// Compares Version, ID and Command in that order: 17, 4, 4, or KD_OK.
KD_STATUS CheckResponse(const PacketHeader& request, const PacketHeader& response);

}  // namespace kdrx
