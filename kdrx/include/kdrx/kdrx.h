/*
 * kdrx - access to Brindlemar RX boards over USB and TCP/IP.
 *
 * Every function that returns a KD_STATUS returns KD_OK (0) on success or
 * one of the KD_* status codes below. A KD_HANDLE is the address of an entry
 * of the library's device table; it stays a valid value after the device is
 * closed (KD_RX_CheckHandle still gives 1) but operations on a closed handle
 * fail with KD_INVALID_HANDLE.
 *
 * Text: the W forms take UTF-16 (char16_t); the A forms take 8-bit text in
 * the charset of the user's locale (LC_ALL / LC_CTYPE / LANG), convert it
 * and call the W form. The library never changes the process's locale.
 *
 * Thread safety: different handles may be used from different threads at
 * once; one handle must not run two operations at the same time.
 */
#ifndef KDRX_KDRX_H
#define KDRX_KDRX_H

#include <stdint.h>
#include <stddef.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#if defined(KDRX_BUILDING)
#define KDRX_API __attribute__((visibility("default")))
#else
#define KDRX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *KD_HANDLE;
typedef uint32_t KD_STATUS;

/* ---- Status codes ------------------------------------------------------ */
#define KD_OK                     0x00000000u /* success */
#define KD_INVALID_HANDLE         0x00000001u /* handle outside the table, closed entry, bad KDU index */
#define KD_DEVICE_NOT_FOUND       0x00000002u /* no device matched; address not resolved */
#define KD_DEVICE_NOT_OPENED      0x00000003u /* driver channel or thread could not be started */
#define KD_IO_ERROR               0x00000004u /* transfer failed; response with another ID or command */
#define KD_INSUFFICIENT_RESOURCES 0x00000005u /* device table or channel table full */
#define KD_INVALID_PARAMETER      0x00000006u /* bad pointer/pipe/flags at channel level; wrong direction bit */
#define KD_EEPROM_WRITE_FAILED    0x0000000Cu /* EEPROM read back differently twice */
#define KD_INVALID_ARGS           0x00000010u /* missing buffer or pointer, size over its limit, bad text */
#define KD_NOT_SUPPORTED          0x00000011u /* other protocol version; unsupported request */
#define KD_OTHER_ERROR            0x00000012u /* unexpected data, wrong device mode, unknown peer */
#define KD_TIMEOUT                0xFFFF0001u /* not completed in time; fewer bytes than asked */
#define KD_BUSY                   0xFFFF0002u /* a receive wait is already pending */
#define KD_MEMORY_ERROR           0xFFFF0003u /* memory could not be allocated */
#define KD_BLANK                  0xFFFF0004u /* the area read is blank */
#define KD_SOCKET_ERROR           0xFFFF0005u /* a socket operation failed */
#define KD_AUTH_REJECTED          0xFFFF0006u /* LAN authentication refused */
#define KD_NOT_USER_BOOT          0xFFFF0007u /* the device was not opened in user-boot mode */
#define KD_CHECKSUM_ERROR         0xFFFF0206u /* checksum of transferred data did not match */
#define KD_ACCEPTED_LANQ          0x0000FFFFu /* not an error: a LANQ-series device was accepted */
#define KD_DEVICE_ERROR_UNKNOWN   0xFFFFFFFFu /* the device reported an unmapped error code */

/* The status's name ("KD_TIMEOUT") and one English sentence describing it,
 * for messages and logs; never NULL. A device error code the library does
 * not name gives "KD_DEVICE_ERROR_0x0203" and a text with that code; any
 * other unknown number "KD_STATUS_0x12345678" and a text with the number.
 * Known statuses give static strings; a generic one lives in a buffer of
 * the calling thread until that thread's next call for another unknown
 * number. Needs no loaded state and may be called from any thread. */
KDRX_API const char *KD_RX_StatusName(KD_STATUS status);
KDRX_API const char *KD_RX_StatusText(KD_STATUS status);

/* ---- Interface flags and device modes ---------------------------------- */
#define KD_IF_USB        0x20000000u /* device on USB */
#define KD_IF_LAN        0x40000000u /* device on TCP/IP */
#define KD_USER_BOOT     0x00800000u /* device opened in user-boot mode */
#define KD_UPDATE_LIST   0x00000001u /* refresh the LAN device list before a LAN open */

#define KD_MODE_NORMAL    0x1001u
#define KD_MODE_FLASH     0x1002u
#define KD_MODE_USER_BOOT 0x100Fu

#define KD_MISC_AREA_SIZE 256

/* ---- Library frame ----------------------------------------------------- */

/* 1 when the handle lies at the start of a device table entry (open or
 * closed), else 0. */
KDRX_API int32_t KD_RX_CheckHandle(KD_HANDLE handle);

/* The entry's interface flags (KD_IF_USB or KD_IF_LAN, possibly with
 * KD_USER_BOOT); 0 for an invalid handle or a closed entry. */
KDRX_API uint32_t KD_RX_GetInterfaceType(KD_HANDLE handle);

/* The KDU channel index (1..256) of a USB device's main channel; 0 for an
 * invalid handle or a device that is not on USB. */
KDRX_API uint32_t KD_RX_GetKDUHandle(KD_HANDLE handle);

/* Copies size bytes into the entry's 256-byte application area.
 * KD_OK; KD_INVALID_HANDLE; KD_INVALID_ARGS when size > 256 (nothing copied)
 * or data is NULL with a non-zero size. */
KDRX_API KD_STATUS KD_RX_SetMisc(KD_HANDLE handle, const void *data, uint32_t size);

/* Stores the address of the entry's 256-byte application area in *pMisc; it
 * stays valid until the device is closed. KD_OK; KD_INVALID_HANDLE;
 * KD_INVALID_ARGS when pMisc is NULL. */
KDRX_API KD_STATUS KD_RX_GetMisc(KD_HANDLE handle, void **pMisc);

/* Sets the TCP port used when an address names none; 0 restores the
 * PortNumber setting. Always KD_OK. */
KDRX_API KD_STATUS KD_RX_SetPortNumber(uint32_t port);

/* The current TCP port number. */
KDRX_API uint32_t KD_RX_GetPortNumber(void);

/* Closes every open device and logs it. Always KD_OK. */
KDRX_API KD_STATUS KD_RX_CloseAll(void);

/* Records the module (dlopen handle) of the LabVIEW run time, whose
 * PostLVUserEvent delivers device events; returns its argument. */
KDRX_API void *SetLVRTModule(void *module);

/* ---- Commands -------------------------------------------------------------
 * One request (16-byte header, optional data) and one response. Codes with
 * bit 15 set carry data to the device. Results: KD_OK; KD_INVALID_HANDLE;
 * KD_INVALID_PARAMETER (wrong direction bit, nothing sent); KD_INVALID_ARGS
 * (size over 65535 or missing buffer, nothing sent); KD_TIMEOUT or
 * KD_SOCKET_ERROR / KD_IO_ERROR from the transport; KD_NOT_SUPPORTED (other
 * protocol version), KD_IO_ERROR (other ID or command), KD_OTHER_ERROR
 * (unexpected data) or the device's mapped error code, after which the
 * received data is purged. */
KDRX_API KD_STATUS KD_RX_NoDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param16);
/* *pSent (optional) receives the data bytes sent. */
KDRX_API KD_STATUS KD_RX_SendDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param32, const void *data,
                                         uint32_t size, uint32_t *pSent, uint32_t param16);
/* Stores at most size bytes of the answer; *pReceived (optional) gets the
 * count. Answer bytes beyond size stay on the channel. */
KDRX_API KD_STATUS KD_RX_ReceiveDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param32, void *buffer,
                                            uint32_t size, uint32_t *pReceived, uint32_t param16);
/* Sends size bytes from buffer and stores the answer there: at most size
 * bytes, the rest of a longer answer is read and dropped. */
KDRX_API KD_STATUS KD_RX_SendReceiveDataCommand(KD_HANDLE handle, uint32_t command, uint32_t param32, void *buffer,
                                                uint32_t size, uint32_t *pSent, uint32_t *pReceived,
                                                uint32_t param16);

/* ---- Raw transfers on the main channel ---------------------------------- */
#define KD_PURGE_RX 1u /* drop received data */
#define KD_PURGE_TX 2u /* drop data waiting to be sent (USB) */

/* Sends size bytes within the write time-out. KD_OK; KD_INVALID_ARGS (no
 * data); KD_TIMEOUT with *pWritten = the bytes sent; KD_SOCKET_ERROR or
 * KD_IO_ERROR. On USB pWritten is required (KD_INVALID_PARAMETER). */
KDRX_API KD_STATUS KD_RX_Send(KD_HANDLE handle, const void *data, uint32_t size, uint32_t *pWritten);
/* Receives exactly size bytes within the read time-out; KD_TIMEOUT with
 * *pRead = the bytes received (also when the peer closed the connection). */
KDRX_API KD_STATUS KD_RX_Receive(KD_HANDLE handle, void *buffer, uint32_t size, uint32_t *pRead);
/* Number of received bytes waiting. KD_INVALID_ARGS without pCount. */
KDRX_API KD_STATUS KD_RX_GetQueueStatus(KD_HANDLE handle, uint32_t *pCount);
/* Drops what has been received (KD_PURGE_RX) or is waiting to be sent. */
KDRX_API KD_STATUS KD_RX_Purge(KD_HANDLE handle, uint32_t flags);
/* Transfer time-outs in ms (5000 at open). USB: 0 keeps a value. LAN: both
 * set, each at most 0xF0000000; KD_DEVICE_NOT_FOUND if no entry matches. */
KDRX_API KD_STATUS KD_RX_SetTimeouts(KD_HANDLE handle, uint32_t readMs, uint32_t writeMs);

/* ---- Basic device commands -------------------------------------------------
 * KD_INVALID_ARGS for a missing output pointer; otherwise the command's
 * status (see Commands). */
KDRX_API KD_STATUS KD_RX_GetFirmwareVersion(KD_HANDLE handle, uint32_t *pVersion);
/* KD_MODE_NORMAL, KD_MODE_FLASH or KD_MODE_USER_BOOT. */
KDRX_API KD_STATUS KD_RX_GetOperationMode(KD_HANDLE handle, uint16_t *pMode);
KDRX_API KD_STATUS KD_RX_GetHardwareStatus(KD_HANDLE handle, uint32_t *pStatus);
/* Drops received data, then sends the 32-bit initialisation value. */
KDRX_API KD_STATUS KD_RX_Initialize(KD_HANDLE handle, uint32_t value);
/* Memory write and read at a device address; access is passed to the
 * device, and on USB bit 0 exchanges the bytes of every 16-bit word (an odd
 * size then travels as whole words). Size 0: KD_OK, nothing sent. */
KDRX_API KD_STATUS KD_RX_WriteData(KD_HANDLE handle, uint32_t address, const void *data, uint32_t size,
                                   uint32_t access);
KDRX_API KD_STATUS KD_RX_ReadData(KD_HANDLE handle, uint32_t address, void *buffer, uint32_t size, uint32_t access);
KDRX_API KD_STATUS KD_RX_Abort(KD_HANDLE handle);

/* ---- Open, close, authentication ------------------------------------------ */

/* Sets the LAN authentication key from a password of at most 32 bytes (in
 * the locale's charset); NULL or empty restores the default key.
 * KD_OK; KD_INVALID_ARGS when longer (the key stays). */
KDRX_API KD_STATUS KD_RX_SetPasswordW(const char16_t *password);
KDRX_API KD_STATUS KD_RX_SetPasswordA(const char *password);

/* Opens a device by USB serial number or LAN address ("host" or
 * "host:port", decimal port); NULL or empty: the first usable device (LAN:
 * from the device list). flags: KD_IF_USB and/or KD_IF_LAN (USB tried
 * first), KD_USER_BOOT, KD_UPDATE_LIST. A LAN device must authenticate and
 * run in normal or flash mode.
 * With KD_IF_LAN | KD_USER_BOOT the board is one that waits in its boot
 * firmware for an address: the library answers its BOOTP request (server
 * name "Brindlemar_Bootp") on every local interface of the target network
 * for up to 3 s, giving it the address of id ("a.b.c.d", "a.b.c.d/nn" or
 * "a.b.c.d/m.m.m.m"; mask 255.255.255.0 by default), or, with no id, one
 * leased from the network's DHCP server in the board's name (given back
 * at KD_RX_Close). It then connects to the board without authentication,
 * requires user-boot mode (else KD_OTHER_ERROR) and starts programming.
 * This needs UDP ports 67 and 68: root or CAP_NET_BIND_SERVICE (kernels
 * before 5.7 also want CAP_NET_RAW to tie a socket to an interface). KD_INVALID_ARGS for a bad
 * address or mask text; KD_DEVICE_NOT_FOUND when no local address is on the
 * target network or no board asked within 3 s (with no id). KD_OK and *pHandle; KD_INVALID_ARGS (no
 * pHandle); KD_DEVICE_NOT_FOUND (also with no interface flag);
 * KD_AUTH_REJECTED; KD_INSUFFICIENT_RESOURCES (table full); KD_OTHER_ERROR
 * (user-boot or unknown mode); transport statuses. */
KDRX_API KD_STATUS KD_RX_OpenByAddrW(KD_HANDLE *pHandle, const char16_t *id, uint32_t flags);
KDRX_API KD_STATUS KD_RX_OpenByAddrA(KD_HANDLE *pHandle, const char *id, uint32_t flags);
/* After a failed open, errno holds the last failure: EACCES when a USB
 * board was found that the system did not let this user open (install the
 * udev rule, see docs/kdrx.md), ENODEV when no USB board was found. A USB
 * board that is open already (on any handle of the process) is passed over
 * by every search, logged as one that cannot be opened, and sent nothing. */
/* Opens the first device whose product type (UUID text; NULL or empty: any)
 * and device number (0: any) match. Statuses as above, plus
 * KD_NOT_SUPPORTED with KD_USER_BOOT and KD_INVALID_ARGS for a bad UUID. */
KDRX_API KD_STATUS KD_RX_OpenByPIW(KD_HANDLE *pHandle, const char16_t *productType, uint32_t deviceNumber,
                                   uint32_t flags);
KDRX_API KD_STATUS KD_RX_OpenByPIA(KD_HANDLE *pHandle, const char *productType, uint32_t deviceNumber,
                                   uint32_t flags);
/* Closes the device and frees its entry: the status of closing its main
 * channel; KD_INVALID_HANDLE for an invalid or already closed handle. */
KDRX_API KD_STATUS KD_RX_Close(KD_HANDLE handle);
/* Authenticates a device that connected to the PC on `socket` and
 * registers it. KD_OK and *pHandle; KD_INVALID_HANDLE without pHandle (the
 * socket is left alone); otherwise the socket is closed and the status is
 * KD_AUTH_REJECTED, KD_INSUFFICIENT_RESOURCES or a transport status. */
KDRX_API KD_STATUS KD_RX_AuthClient(KD_HANDLE *pHandle, int socket);

/* ---- Boards that connect to the PC ------------------------------------------
 * A board can connect to a PC that listens: open a listen socket, call
 * KD_RX_Accept until it gives KD_OK (an RX board: pass the socket to
 * KD_RX_AuthClient, which then owns it) or KD_ACCEPTED_LANQ (a device of
 * the LANQ line: the socket is the application's), then close the listen
 * socket. Sockets are descriptors; -1 is the invalid value. */

/* Opens a listen socket on localAddress (dotted IPv4 of at most 15
 * characters; NULL or empty: every local address) and port (0: the
 * ListenPortNumber setting, 50176 by default); reuse = 1 sets SO_REUSEADDR.
 * KD_OK and *pListenSocket; KD_INVALID_ARGS (no pListenSocket, address text
 * too long); KD_SOCKET_ERROR (socket, option, bind or listen failed; also
 * for an address text that is no dotted address) with *pListenSocket = -1. */
KDRX_API KD_STATUS KD_RX_OpenListenSocketW(int *pListenSocket, const char16_t *localAddress, uint32_t port,
                                           uint32_t reuse);
KDRX_API KD_STATUS KD_RX_OpenListenSocketA(int *pListenSocket, const char *localAddress, uint32_t port,
                                           uint32_t reuse);
/* KD_OK; KD_SOCKET_ERROR when the close fails. */
KDRX_API KD_STATUS KD_RX_CloseListenSocket(int listenSocket);
/* Waits at most AcceptTimeout ms (5 by default) for one connection, then
 * at most 5000 ms for its 8-byte hello. KD_OK ("KDLA" board) or
 * KD_ACCEPTED_LANQ with *pSocket; KD_INVALID_ARGS (listenSocket -1 or no
 * pSocket); KD_DEVICE_NOT_FOUND (nobody connected in time);
 * KD_SOCKET_ERROR; the read's status when no hello came (KD_TIMEOUT);
 * KD_OTHER_ERROR for another hello. Without KD_OK or KD_ACCEPTED_LANQ the
 * connection is closed; the listen socket stays open in every case. */
KDRX_API KD_STATUS KD_RX_Accept(int *pSocket, int listenSocket);
/* The socket of a LAN device handle; -1 for an invalid handle or a USB
 * device. The socket stays the library's. */
KDRX_API int KD_RX_GetSocket(KD_HANDLE handle);

/* ---- Listing ----------------------------------------------------------------
 * Lists the boards on one interface as text: flags KD_IF_USB (serial
 * numbers of the boards not open already: listing opens each board's
 * channel; wins when both bits are set) or KD_IF_LAN (addresses of the
 * boards the last LAN search found; with KD_UPDATE_LIST a new search runs
 * first: a UDP broadcast on every local network, listening at least one
 * second). The text is the entries separated by spaces and ended by a NUL,
 * e.g. "192.168.0.10 192.168.0.11". *pCount (optional) receives the number
 * of boards. *pLength (optional) gives the buffer's capacity in characters
 * and receives the characters written; without buffer, or with a capacity
 * of 0, it receives the size needed (9 characters per USB board, 16 per LAN
 * board). A listing that does not fit is cut, ends in a NUL in the last
 * position and reports that needed size. KD_OK (also when nothing is
 * found); KD_INVALID_ARGS without an interface bit; KD_MEMORY_ERROR;
 * KD_SOCKET_ERROR when the host's addresses cannot be read. The A form
 * writes the locale's charset. */
KDRX_API KD_STATUS KD_RX_ListDevicesW(uint32_t *pCount, char16_t *buffer, uint32_t *pLength, uint32_t flags);
KDRX_API KD_STATUS KD_RX_ListDevicesA(uint32_t *pCount, char *buffer, uint32_t *pLength, uint32_t flags);

/* ---- Flash programming -----------------------------------------------------
 * Code flash: start addresses 0xFFF80000..0xFFFFFF00, in 256-byte units.
 * Data flash: start addresses 0x00100000..0x00107FFF, in 128-byte units, on a
 * device opened with KD_USER_BOOT only (else KD_NOT_USER_BOOT).
 * Block numbers: 0..37 code flash (block n is erase block EB(37 - n)),
 * 38..53 data flash (block n is DB(n - 38), 2 KiB at 0x00100000 +
 * (n - 38) * 0x800). Every refusal happens before anything is sent. */

/* Opens (Start) and closes (Finish) programming on a device; a user-boot
 * open sends Start itself. The command's status (see Commands). */
KDRX_API KD_STATUS KD_RX_FLASH_Start(KD_HANDLE handle);
KDRX_API KD_STATUS KD_RX_FLASH_Finish(KD_HANDLE handle);

/* Writes size bytes from pData at address, one unit per request carrying
 * the unit's checksum; a unit the device reports a checksum error for is
 * sent again, at most three times in all. Size 0 or negative: KD_OK,
 * nothing sent. KD_OK; KD_INVALID_HANDLE; KD_INVALID_ARGS (pData NULL,
 * address outside both areas or not aligned to its unit, size not a
 * multiple of the unit, or a transfer past 0xFFFFFFFF); KD_NOT_USER_BOOT;
 * KD_CHECKSUM_ERROR (a unit refused three times); KD_OTHER_ERROR (answer
 * with data); KD_NOT_SUPPORTED / KD_IO_ERROR (answer of another version,
 * ID or command); KD_TIMEOUT and transport statuses; the device's mapped
 * error. The transfer stops at the first failing unit; the units before
 * it stay written. */
KDRX_API KD_STATUS KD_RX_FLASH_WriteData(KD_HANDLE handle, uint32_t address, const void *pData, int32_t size);
/* Reads size bytes at address into pData, one unit per request; a unit
 * whose data does not match the checksum in its answer is asked for again,
 * at most three times in all (then KD_CHECKSUM_ERROR). Results as
 * KD_RX_FLASH_WriteData, KD_OTHER_ERROR meaning an answer of another size.
 * A failing unit leaves its part of pData untouched. */
KDRX_API KD_STATUS KD_RX_FLASH_ReadData(KD_HANDLE handle, uint32_t address, void *pData, int32_t size);

/* Progress of a flash write or read: called on the calling thread after
 * each unit that was written or read, with the unit's address, the bytes
 * done so far and the transfer's size. It must not use the handle. */
typedef void (*KD_FLASH_PROGRESS)(void *context, uint32_t unitAddress, uint32_t bytesDone, uint32_t bytesTotal);
/* KD_RX_FLASH_WriteData and KD_RX_FLASH_ReadData with a progress callback
 * (NULL: none) and its context; same checks, traffic and results. */
KDRX_API KD_STATUS KD_RX_FLASH_WriteDataWithProgress(KD_HANDLE handle, uint32_t address, const void *pData,
                                                     int32_t size, KD_FLASH_PROGRESS progress, void *context);
KDRX_API KD_STATUS KD_RX_FLASH_ReadDataWithProgress(KD_HANDLE handle, uint32_t address, void *pData, int32_t size,
                                                    KD_FLASH_PROGRESS progress, void *context);

/* Erases count blocks. area 0, code flash: block 0..37 and count at most
 * block + 1, erased from block downwards (EB(37 - block) upwards). area 1,
 * data flash (KD_USER_BOOT required): block 38..53 with the run inside
 * data flash, erased upwards. Count 0 or less erases nothing. KD_OK;
 * KD_INVALID_HANDLE; KD_INVALID_ARGS (area or block numbers);
 * KD_NOT_USER_BOOT; the status of the first block that failed (blocks
 * erased before it stay erased). */
KDRX_API KD_STATUS KD_RX_FLASH_Erase(KD_HANDLE handle, int32_t area, int32_t block, int32_t count);
/* Stores in *pAddress the address the device reports for data-flash block
 * 38..53 (KD_USER_BOOT required). KD_OK; KD_INVALID_HANDLE;
 * KD_INVALID_ARGS (no pAddress, other block); KD_NOT_USER_BOOT; the
 * command's status. */
KDRX_API KD_STATUS KD_RX_FLASH_GetBlankAddress(KD_HANDLE handle, int32_t block, uint32_t *pAddress);

/* ---- Data flash of a running board --------------------------------------------
 * 128-byte units; no user-boot mode needed. An application may write and
 * erase DB00..DB05 (blocks 38..43, 0x00100000..0x00102FFF) and DB08..DB09
 * (blocks 46..47, 0x00104000..0x00104FFF); all of data flash may be read
 * and blank-tested. Refusals send nothing. */

/* Writes nData bytes (a multiple of 128) at address (a multiple of 128),
 * all inside one writable area. KD_OK; KD_INVALID_HANDLE; KD_INVALID_ARGS
 * (pData NULL, unit or range error); the status of the first failing unit. */
KDRX_API KD_STATUS KD_RX_WriteDataIntoDataFlash(KD_HANDLE handle, uint32_t address, const void *pData,
                                                uint32_t nData);
/* Reads nData bytes (a multiple of 128) from a start address inside data
 * flash; an erased unit reads as 128 bytes of 0xFF. Results as the write. */
KDRX_API KD_STATUS KD_RX_ReadDataFromDataFlash(KD_HANDLE handle, uint32_t address, void *pData, uint32_t nData);
/* Erases count blocks from block upwards, all within 38..43 or 46..47.
 * KD_OK; KD_INVALID_HANDLE; KD_INVALID_ARGS; the first failing block's status. */
KDRX_API KD_STATUS KD_RX_EraseDataFlash(KD_HANDLE handle, int32_t block, int32_t count);
/* Stores the device's blank test of the unit at address in *pResult: 1
 * blank, 0 holds data. KD_INVALID_ARGS: no pResult, address not a multiple
 * of 128 or outside data flash. */
KDRX_API KD_STATUS KD_RX_CheckBlankInDataFlash(KD_HANDLE handle, uint32_t address, uint16_t *pResult);

/* A record log over count (1..15) blocks from block: records of 128 bytes
 * fill the run from its start; the newest is the last unit that is not
 * blank. SysRead (block >= 38, run within 38..53) copies the newest record
 * into pData; KD_BLANK when the run holds none (pData untouched).
 * SysWrite (block >= 44) appends the record at pData in the first blank
 * unit; on a full run it erases the run's blocks first and writes the
 * first unit, losing the older records. Writes and erases keep to the
 * writable blocks, so in practice a log is written in DB08..DB09 (block 46,
 * count 2). KD_OK; KD_INVALID_ARGS (count, run or pData); otherwise the
 * status of the blank test, erase, read or write that failed
 * (KD_INVALID_HANDLE for a bad handle). */
KDRX_API KD_STATUS KD_RX_DFlashSysRead(KD_HANDLE handle, int32_t block, int32_t count, void *pData);
KDRX_API KD_STATUS KD_RX_DFlashSysWrite(KD_HANDLE handle, int32_t block, int32_t count, const void *pData);

/* ---- 16-bit timer and PWM -------------------------------------------------
 * Channel masks name timer channels with the bits of 0xC7C7 (the device
 * sees the low 16 bits); a mask without any of them gives KD_INVALID_ARGS
 * and sends nothing. Otherwise the command's status (see Commands). */

/* Sets the channels' mode word (mode in bits 15..8, count clock 7..4,
 * output pin 3..0), sent as given. */
KDRX_API KD_STATUS KD_RX_PTC_SetMode(KD_HANDLE handle, uint32_t mask, uint16_t mode);
/* Programs PWM output from a count clock of `clock` Hz: *pFrequency
 * (required, 0 < f <= 3000000 Hz), *pDuty (0..1, NULL: 0.5) and *pPhase
 * (-1..1, NULL: 0.0). On KD_OK the values the device applied are written
 * back through the pointers given; on failure they stay. KD_INVALID_ARGS
 * for a value out of its range. */
KDRX_API KD_STATUS KD_RX_PTC_SetPWM(KD_HANDLE handle, uint32_t mask, double clock, double *pFrequency, double *pDuty,
                                    double *pPhase);
KDRX_API KD_STATUS KD_RX_PTC_Start(KD_HANDLE handle, uint32_t mask);
KDRX_API KD_STATUS KD_RX_PTC_Stop(KD_HANDLE handle, uint32_t mask);
/* The timer unit's 32-bit status. KD_INVALID_ARGS without pStatus. */
KDRX_API KD_STATUS KD_RX_PTC_ReadStatus(KD_HANDLE handle, uint32_t *pStatus);
/* Counter values: one, or eight with mask 0xC7C7 (all counters).
 * KD_INVALID_ARGS without pCount. GetCount stores nothing on failure. */
KDRX_API KD_STATUS KD_RX_PTC_SetCount(KD_HANDLE handle, uint32_t mask, const uint16_t *pCount);
KDRX_API KD_STATUS KD_RX_PTC_GetCount(KD_HANDLE handle, uint32_t mask, uint16_t *pCount);
/* Pulses a PWM output is to emit (KD_INVALID_ARGS for 0) and those it
 * still has to emit (KD_INVALID_ARGS without pnPulse). */
KDRX_API KD_STATUS KD_RX_PTC_SetNumberOfPulse(KD_HANDLE handle, uint32_t mask, uint32_t nPulse);
KDRX_API KD_STATUS KD_RX_PTC_GetNumberOfPulse(KD_HANDLE handle, uint32_t mask, uint32_t *pnPulse);

/* ---- D/A converter --------------------------------------------------------
 * Mask bit 0 and bit 1 name the two channels; 3 addresses both, and then
 * the data calls carry two values (channel 0 first). A mask without either
 * bit, or a missing pointer, gives KD_INVALID_ARGS and sends nothing.
 * Otherwise the command's status; a failed read stores nothing. */

/* Sets the conversion mode. pFrequency (NULL: 0) in 0..100000 Hz; a
 * non-zero frequency needs a non-zero conversionCount. param4 and param6
 * are passed to the device as they are. On KD_OK *pFrequency receives the
 * frequency the device applied. */
KDRX_API KD_STATUS KD_RX_DAC_SetMode(KD_HANDLE handle, uint32_t mask, double *pFrequency, uint32_t param4,
                                     uint32_t conversionCount, uint32_t param6);
KDRX_API KD_STATUS KD_RX_DAC_WriteData(KD_HANDLE handle, uint32_t mask, const uint16_t *pData);
KDRX_API KD_STATUS KD_RX_DAC_ReadData(KD_HANDLE handle, uint32_t mask, uint16_t *pData);
KDRX_API KD_STATUS KD_RX_DAC_Start(KD_HANDLE handle, uint32_t mask);
KDRX_API KD_STATUS KD_RX_DAC_Stop(KD_HANDLE handle, uint32_t mask);
/* Conversions still to run on the channel. */
KDRX_API KD_STATUS KD_RX_DAC_GetCount(KD_HANDLE handle, uint32_t mask, uint32_t *pCount);

/* ---- Software counters ----------------------------------------------------
 * Mask bits 0..7 name the eight counters; 0xFF addresses all of them, and
 * then the count calls carry eight 32-bit counts. A mask without any of
 * the bits, or a missing pointer, gives KD_INVALID_ARGS and sends nothing. */
KDRX_API KD_STATUS KD_RX_SWC_SetMode(KD_HANDLE handle, uint32_t mask, uint16_t mode);
KDRX_API KD_STATUS KD_RX_SWC_Start(KD_HANDLE handle, uint32_t mask);
KDRX_API KD_STATUS KD_RX_SWC_Stop(KD_HANDLE handle, uint32_t mask);
KDRX_API KD_STATUS KD_RX_SWC_SetCount(KD_HANDLE handle, uint32_t mask, const uint32_t *pCount);
KDRX_API KD_STATUS KD_RX_SWC_GetCount(KD_HANDLE handle, uint32_t mask, uint32_t *pCount);

/* ---- Serial channels (0..6) ------------------------------------------------- */

/* Sets a channel's mode (channel 4 has fixed settings: KD_INVALID_ARGS):
 * mode1 and mode2 as the device defines them, and characterCount (-1, 0, 1
 * or 2) characters from pCharacters (needed when the count is above 0).
 * KD_INVALID_ARGS for any other count; nothing is sent on a refusal. */
KDRX_API KD_STATUS KD_RX_SCI_SetMode(KD_HANDLE handle, uint32_t channel, uint32_t mode1, uint32_t mode2,
                                     const char *pCharacters, int32_t characterCount);
/* The channel's status: its 16-bit value in *pValue and its status byte in
 * *pStatus, each only when given. KD_INVALID_ARGS for another channel. */
KDRX_API KD_STATUS KD_RX_SCI_ReadStatus(KD_HANDLE handle, uint32_t channel, uint8_t *pStatus, uint32_t *pValue);
/* Sends or receives up to 511 bytes through the channel; *pSent /
 * *pReceived (optional) get the count, 0 on a refusal. Size 0: KD_OK,
 * nothing sent. KD_INVALID_ARGS: other channel, no data, size over 511. */
KDRX_API KD_STATUS KD_RX_SCI_SendData(KD_HANDLE handle, uint32_t channel, const void *pData, uint32_t size,
                                      uint32_t *pSent);
KDRX_API KD_STATUS KD_RX_SCI_ReceiveData(KD_HANDLE handle, uint32_t channel, void *pData, uint32_t size,
                                         uint32_t *pReceived);

/* ---- 8-bit ports -------------------------------------------------------------- */

/* Sets the port bits selected by mask to those of value; mask 0 is KD_OK
 * with nothing sent. */
KDRX_API KD_STATUS KD_RX_PORT_Write8Bit(KD_HANDLE handle, uint32_t port, uint8_t value, uint8_t mask);
/* KD_INVALID_ARGS without pValue; nothing stored on failure. */
KDRX_API KD_STATUS KD_RX_PORT_Read8Bit(KD_HANDLE handle, uint32_t port, uint8_t *pValue);

/* ---- USB driver channels (KDU) --------------------------------------------
 * A channel is one device of the boards' device class (the USB devices whose
 * vendor and product IDs the [USB] DeviceIDs setting lists, 0x1237:0xF110 by
 * default, in bus order) with two pipe digits: the bulk-OUT pipe written and
 * the bulk-IN pipe read; digit n is the n-th endpoint of interface 0 (the
 * main channel of a board is 0/2, its sub channel 1/3). Channels live in
 * slots 1..256, the KDU index. Received bytes wait in the channel's buffer
 * until read. Results: an index outside 1..256 or a slot without a channel
 * gives KD_INVALID_HANDLE; a missing required pointer KD_INVALID_PARAMETER;
 * a failed driver request KD_IO_ERROR. No lock is taken: opens from several
 * threads must be serialised by the caller; a slot may be read by one thread
 * while another writes. */
#define KDU_LIST_NUMBER_ONLY 0x80000000u

/* The request record of KDU_WaitRx modes 1 and 2. `event` is the caller's
 * eventfd (eventfd(0, EFD_NONBLOCK)): the library writes to it when the
 * wait completes and consumes that signal when it waits on it, so it works
 * as an auto-reset event the caller may also poll. `status` and `bytes`
 * receive the outcome. Keep the record alive while a wait is pending. */
typedef struct KDU_OVERLAPPED {
  int event;
  uint32_t status;
  uint32_t bytes;
} KDU_OVERLAPPED;

/* *pCount = the number of devices of the class. flags must be
 * KDU_LIST_NUMBER_ONLY (else KD_INVALID_PARAMETER); KD_DEVICE_NOT_FOUND
 * when USB cannot be enumerated. `reserved` is not used. */
KDRX_API KD_STATUS KDU_ListDevices(uint32_t *pCount, void *reserved, uint32_t flags);
/* Opens device `member` (0-based) with pipes a, b (0..9) in the first free
 * slot: KD_OK and *pIndex; KD_INVALID_PARAMETER (bad member or pipe);
 * KD_DEVICE_NOT_FOUND (no such member); KD_INSUFFICIENT_RESOURCES (all 256
 * slots in use); KD_DEVICE_NOT_OPENED (the channel cannot be opened: errno
 * is EACCES when the system refused the device, see the udev rule, and
 * EBUSY when pipe a or b belongs to a channel that is open: a channel has
 * its pipes to itself, so no other channel reads the answers meant for it). */
KDRX_API KD_STATUS KDU_OpenByPipe(int32_t member, uint32_t *pIndex, uint32_t a, uint32_t b);
/* KDU_OpenByPipe(member, pIndex, 0, 2), then the receive parameters for
 * the device's speed (KDU_SetRxParam without parameters). */
KDRX_API KD_STATUS KDU_Open(int32_t member, uint32_t *pIndex);
/* Opens a channel by interface path ("usb:<bus>-<ports>:1.0", as
 * KDU_GetDevicePathW reports); results as KDU_OpenByPipe, but
 * KD_INVALID_PARAMETER also when no slot is free. */
KDRX_API KD_STATUS KDU_OpenByDevicePathW(const char16_t *path, uint32_t *pIndex, uint32_t a, uint32_t b);
/* The slot's path (cut to bufferChars - 1 characters; *pLength = copied + 1),
 * pipe digits and channel handle; every given output is cleared first. A
 * free slot gives an empty path. KD_INVALID_HANDLE only for a bad index. */
KDRX_API KD_STATUS KDU_GetDevicePathW(uint32_t index, char16_t *buffer, uint32_t bufferChars, uint32_t *pLength,
                                      uint32_t *pA, uint32_t *pB, void **pHandle);
KDRX_API KD_STATUS KDU_Close(uint32_t index);
/* Reads exactly size bytes within the slot's read time-out (5000 ms at open):
 * KD_OK; KD_TIMEOUT with *pRead = the bytes that did come. */
KDRX_API KD_STATUS KDU_Read(uint32_t index, void *buffer, uint32_t size, uint32_t *pRead);
/* Writes size bytes within the write time-out; KD_TIMEOUT with the count sent. */
KDRX_API KD_STATUS KDU_Write(uint32_t index, const void *data, uint32_t size, uint32_t *pWritten);
KDRX_API KD_STATUS KDU_GetQueueStatus(uint32_t index, uint32_t *pCount);
/* KD_PURGE_RX drops received bytes, then KD_PURGE_TX a write in progress. */
KDRX_API KD_STATUS KDU_Purge(uint32_t index, uint32_t flags);
/* Non-zero values replace the slot's time-outs (ms). */
KDRX_API KD_STATUS KDU_SetTimeouts(uint32_t index, uint32_t readMs, uint32_t writeMs);
KDRX_API KD_STATUS KDU_ResetDevice(uint32_t index);
/* The 18-byte device descriptor; *pLength = bytes stored. */
KDRX_API KD_STATUS KDU_GetDeviceDescriptor(uint32_t index, void *buffer, uint32_t *pLength);
/* The configuration descriptor and what follows it, at most 265 bytes. */
KDRX_API KD_STATUS KDU_GetConfigDescriptor(uint32_t index, void *buffer, uint32_t *pLength);
/* The serial number: at most 8 characters and a 0 (buffer of 9 units);
 * *pLength = bytes delivered, the 0 included. */
KDRX_API KD_STATUS KDU_GetSerialNumber(uint32_t index, char16_t *buffer, uint32_t *pLength);
/* The 64-byte device parameter block: byte 24 is 1 at high speed. */
KDRX_API KD_STATUS KDU_GetDeviceParam(uint32_t index, void *buffer);
/* Receive parameters (four values: buffer bytes, reserved, reserved, bytes
 * per bulk-IN transfer); NULL: 65536, 0, 50, 65536 at high speed and
 * 65536, 0, 20, 4096 at full speed. */
KDRX_API KD_STATUS KDU_SetRxParam(uint32_t index, const uint32_t *parameters);
/* One control transfer: request = 8-byte setup packet (little-endian fields)
 * and the data to send; data received goes to buffer. Waits up to the read
 * time-out. *pReturned = bytes received. */
KDRX_API KD_STATUS KDU_SendControlTransfer(uint32_t index, const void *request, uint32_t requestSize, void *buffer,
                                           uint32_t bufferSize, uint32_t *pReturned);
/* Waits for received data; *pBytes = bytes waiting. mode 0 (no record):
 * up to 1000 ms, else KD_IO_ERROR. mode 1 (record): starts a wait and waits
 * up to timeoutMs for it: KD_TIMEOUT leaves it pending for mode 2, which
 * waits again; KD_BUSY when another wait is pending. */
KDRX_API KD_STATUS KDU_WaitRx(uint32_t index, uint32_t mode, KDU_OVERLAPPED *overlapped, uint32_t timeoutMs,
                              uint32_t *pBytes);

/* ---- USB interface controller (KD_USB) -------------------------------------
 * Vendor requests to the board's USB controller on a KDU channel: its
 * registers and its configuration EEPROM (serial number at 0x1F00, user
 * area at 0x1F10, flags at 0x1F18, IDs at 0x1F1A, power at 0x1F1E). Results
 * are those of KDU_SendControlTransfer unless said otherwise. EEPROM writes
 * are unlocked with the [USB] EepromWriteEnableCode setting, verified by
 * reading back and tried twice: KD_EEPROM_WRITE_FAILED when both differ. */
KDRX_API KD_STATUS KD_USB_ReadSerialW(uint32_t index, char16_t *buffer);  /* 9 units; KD_INVALID_ARGS without buffer */
KDRX_API KD_STATUS KD_USB_ReadSerialA(uint32_t index, char *buffer);      /* 9 bytes */
KDRX_API KD_STATUS KD_USB_ReadIFVersion(uint32_t index, uint8_t *buffer); /* 4 bytes */
KDRX_API KD_STATUS KD_USB_ReadStatus(uint32_t index, uint8_t *buffer);    /* 2 bytes */
KDRX_API KD_STATUS KD_USB_ReadSFR(uint32_t index, uint32_t address, uint8_t *pValue);
KDRX_API KD_STATUS KD_USB_WriteSFR(uint32_t index, uint32_t address, uint32_t data, uint32_t second);
KDRX_API KD_STATUS KD_USB_EEWriteEnable(uint32_t index, uint32_t enable);
KDRX_API KD_STATUS KD_USB_EERead(uint32_t index, uint32_t address, void *buffer, uint32_t count);
KDRX_API KD_STATUS KD_USB_EEByteWrite(uint32_t index, uint32_t address, uint32_t value);
/* 1..32 bytes; more: KD_INVALID_ARGS without any transfer. */
KDRX_API KD_STATUS KD_USB_EEPageWrite(uint32_t index, uint32_t address, const void *data, uint32_t count);
KDRX_API KD_STATUS KD_USB_EEWriteSerialW(uint32_t index, const char16_t *serial); /* 8 units */
KDRX_API KD_STATUS KD_USB_EEWriteSerialA(uint32_t index, const char *text);       /* at most 8 characters */
/* KD_BLANK when the serial area was never programmed. */
KDRX_API KD_STATUS KD_USB_EEReadSerialW(uint32_t index, char16_t *buffer); /* 9 units */
KDRX_API KD_STATUS KD_USB_EEReadSerialA(uint32_t index, char *buffer);     /* 9 bytes */
KDRX_API KD_STATUS KD_USB_EEWriteUA(uint32_t index, const void *data, uint32_t count); /* count <= 8 */
KDRX_API KD_STATUS KD_USB_EEReadUA(uint32_t index, void *buffer, uint32_t count);
/* value <= 250: maximum power in units of 2 mA; above: the standard setting. */
KDRX_API KD_STATUS KD_USB_EESetPowerConfig(uint32_t index, uint32_t value);
/* A vendor ID of 0 or 0xFFFF selects the standard IDs. */
KDRX_API KD_STATUS KD_USB_EESetID(uint32_t index, uint32_t vendorId, uint32_t productId);

/* ---- Message queues -------------------------------------------------------
 * Where the library posts device events for an application, as messages of
 * three 32-bit values. A queue has a 32-bit id (never 0 or 0xFFFFFFFF),
 * which the application names as the target window or target thread of
 * event monitoring. Queues are unbounded: a post never blocks and nothing
 * is dropped. Any thread may use any queue. A post to an id that names no
 * queue is dropped; the library does not look at the result of its posts. */
typedef struct KD_MESSAGE {
  uint32_t message;
  uint32_t wParam;
  uint32_t lParam;
} KD_MESSAGE;

#define KD_INFINITE 0xFFFFFFFFu /* a time-out without limit */

/* Creates an empty queue. KD_OK and *pQueueId; KD_INVALID_ARGS without
 * pQueueId; KD_OTHER_ERROR when the system has no descriptor left. */
KDRX_API KD_STATUS KD_MQ_Create(uint32_t *pQueueId);
/* Drops the queue with what it holds and closes its descriptor once no
 * thread waits in KD_MQ_Take; those return KD_INVALID_HANDLE. Posts to the
 * id are then dropped. Stop watching the descriptor first. KD_OK;
 * KD_INVALID_HANDLE for an unknown id. */
KDRX_API KD_STATUS KD_MQ_Destroy(uint32_t queueId);
/* Appends a message, as the library does for an event. KD_OK;
 * KD_INVALID_HANDLE for an unknown id (nothing else happens). */
KDRX_API KD_STATUS KD_MQ_Post(uint32_t queueId, uint32_t message, uint32_t wParam, uint32_t lParam);
/* Takes the oldest message, waiting up to timeoutMs (0: not at all;
 * KD_INFINITE: without limit). KD_OK and *pMessage; KD_TIMEOUT when none
 * came; KD_INVALID_ARGS without pMessage; KD_INVALID_HANDLE for an unknown
 * or destroyed queue. */
KDRX_API KD_STATUS KD_MQ_Take(uint32_t queueId, KD_MESSAGE *pMessage, uint32_t timeoutMs);
/* A descriptor that polls readable (POLLIN) while the queue holds a
 * message, for an application's own event loop (poll, epoll,
 * QSocketNotifier): on readiness take messages with time-out 0 until
 * KD_TIMEOUT. Only wait on it: do not read or close it. -1 for an unknown
 * id. */
KDRX_API int KD_MQ_GetFd(uint32_t queueId);

/* ---- Sub channel, sub thread and event monitoring -------------------------
 * Besides its command channel a device has a sub channel on which it sends
 * of its own accord: on the LAN a second connection to the board's port
 * (p + 1) | 0xC000, p being the command connection's port; on USB a second
 * driver channel on pipes 1 and 3. One receive thread runs on it: the
 * application's own (KD_RX_StartSubThread) or the library's event monitor
 * (KD_RX_EVENT_SetMonitoring). Commands on the handle go on in parallel.
 * Starting and stopping the thread of one device must not run in two
 * threads at once. KD_RX_Close ends the thread first and waits for it while
 * it holds the library's lock: a receive thread must not open or close
 * devices. */

/* An application's receive thread: called on a new thread with the device
 * handle; the result is not used. It reads with KD_RX_ReadSubData and
 * returns when a read gives anything but KD_OK (KD_TIMEOUT once the thread
 * is asked to end). */
typedef uint32_t (*KD_SUB_THREAD_PROC)(KD_HANDLE handle);

/* Opens the sub channel and starts proc on a new thread. KD_OK, also when a
 * receive thread runs already (nothing is started then); KD_INVALID_HANDLE;
 * KD_INVALID_ARGS without proc; KD_OTHER_ERROR when the thread or its exit
 * event cannot be made; LAN: KD_SOCKET_ERROR when the board's sub port
 * cannot be reached; USB: the driver channel's status. */
KDRX_API KD_STATUS KD_RX_StartSubThread(KD_HANDLE handle, KD_SUB_THREAD_PROC proc);
/* Asks the receive thread to end (its pending and later KD_RX_ReadSubData
 * calls return KD_TIMEOUT), waits without limit for it, and closes the sub
 * channel: the status of that close. KD_OK when no thread runs;
 * KD_INVALID_HANDLE. Called by the receive thread itself it does not wait. */
KDRX_API KD_STATUS KD_RX_ExitSubThread(KD_HANDLE handle);
/* 1 while a receive thread (the application's or the event monitor) is
 * registered, otherwise 0. */
KDRX_API int32_t KD_RX_CheckSubThread(KD_HANDLE handle);
/* Reads exactly size bytes from the sub channel within timeoutMs
 * (KD_INFINITE: without limit). KD_OK; KD_TIMEOUT with *pReceived (optional)
 * = the bytes read, when time ran out, the connection ended or the thread is
 * asked to end; KD_INVALID_ARGS without buffer; KD_INVALID_HANDLE (also for a
 * closed device); KD_DEVICE_NOT_OPENED when the device has no sub channel;
 * KD_SOCKET_ERROR; USB: the driver channel's status. */
KDRX_API KD_STATUS KD_RX_ReadSubData(KD_HANDLE handle, void *buffer, uint32_t size, uint32_t *pReceived,
                                     uint32_t timeoutMs);
/* Drops what the sub channel has received (KD_PURGE_RX) or, on USB, what
 * waits to be sent (KD_PURGE_TX). KD_OK; KD_INVALID_HANDLE;
 * KD_DEVICE_NOT_OPENED without sub channel; KD_SOCKET_ERROR; USB: the driver
 * channel's status. */
KDRX_API KD_STATUS KD_RX_PurgeSub(KD_HANDLE handle, uint32_t flags);

/* The event parameter block: host-order 32-bit fields, no gaps. */
typedef struct KD_EVENT_PARAM {
  uint32_t targetWindow; /* queue id for events; 0 or 0xFFFFFFFF: none */
  uint32_t targetThread; /* queue id for events; 0: none */
  uint32_t reserved;     /* not read */
  uint32_t eventMessage; /* message number of a record that carries none; not 0 */
  uint32_t enableMask;   /* 0 stops; bits 4..7 enable A/D compare events 0..3;
                            every bit is passed to the device */
  uint32_t table1[8];    /* passed to the device */
  uint32_t table2[8];    /* passed to the device */
  int32_t ad[4];         /* A/D reference values: -32768..32767 */
  int32_t adCmp[4];      /* A/D compare widths: not 0, ad - adCmp in -32768..32767 */
} KD_EVENT_PARAM;

/* Starts, changes or stops event monitoring. Start (param given, mask not
 * 0, no receive thread yet): switches the device's event notification on,
 * opens the sub channel, starts the monitor thread, registers message
 * number, targets and labviewEventRef, then sends the parameters. While it
 * runs, a further call sends only the new parameters: targets, message
 * number and LabVIEW reference stay as first registered. Every event record
 * becomes the message (record's message number, or eventMessage when the
 * record carries 0; wParam; lParam), posted to each target queue and, with
 * a LabVIEW reference and a module given to SetLVRTModule, to
 * PostLVUserEvent(*labviewEventRef, &12 bytes message, wParam, lParam).
 * Stop (param NULL or mask 0): sends zero parameters, ends the monitor
 * thread, closes the sub channel and switches notification off.
 * With the application's own receive thread running (KD_RX_StartSubThread)
 * a start sends only the parameters: notification is not switched on (the
 * application sends command 0x0081 itself), no monitor thread starts,
 * nothing is registered, and the records arrive on the sub channel for the
 * application's thread to read (KD_RX_ReadSubData). A stop then ends the
 * application's thread as it would the monitor's.
 * Results: KD_OK; KD_INVALID_HANDLE; KD_INVALID_ARGS (nothing sent) when the
 * message number is 0, no target is given, or for an enabled A/D compare
 * event adCmp is 0, ad or ad - adCmp is outside -32768..32767;
 * KD_OTHER_ERROR when the monitor cannot start (notification is switched
 * off again); the status of the commands otherwise (a stop returns that of
 * the zero parameters). labviewEventRef must stay valid while monitoring
 * runs. */
KDRX_API KD_STATUS KD_RX_EVENT_SetMonitoring(KD_HANDLE handle, const KD_EVENT_PARAM *param,
                                             uint32_t *labviewEventRef);

/* ---- User log -----------------------------------------------------------
 * One in-memory text of progress and error lines (CR LF line ends), collected
 * while enabled (off at load). Safe to use from several threads. */
KDRX_API void KD_RX_LogEnable(void);
KDRX_API void KD_RX_LogDisable(void);   /* keeps the text */
KDRX_API void KD_RX_ClearLog(void);

/* Copies the log into buffer: at most *pSize - 1 UTF-16 units and a
 * terminating 0 (nothing when *pSize is 0); then sets *pSize to the length
 * of the whole log + 1. With a buffer but no pSize nothing happens. */
KDRX_API void KD_RX_GetLogW(char16_t *buffer, uint32_t *pSize);
/* The same in the locale's charset; counts are bytes of the converted text
 * and characters the charset lacks become '?'. */
KDRX_API void KD_RX_GetLogA(char *buffer, uint32_t *pSize);

/* ---- Trace channel -------------------------------------------------------
 * Compose a diagnostic text and discard it; with the environment variable
 * KDRX_TRACE set, the text goes to stderr instead. The tag is not used.
 * W forms: printf formats in UTF-16, where %s takes a UTF-16 string. */
KDRX_API void DebugLogA(const char *tag, const char *format, ...);
KDRX_API void DebugLogW(const char16_t *tag, const char16_t *format, ...);
KDRX_API void DebugLogWithErrorA(const char *tag, const char *format, ...);
KDRX_API void DebugLogWithErrorW(const char16_t *tag, const char16_t *format, ...);
KDRX_API void DebugLogWithWSAErrorA(const char *tag, const char *format, ...);
KDRX_API void DebugLogWithWSAErrorW(const char16_t *tag, const char16_t *format, ...);
KDRX_API void DebugLogDump(const void *data, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* KDRX_KDRX_H */
