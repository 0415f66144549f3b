/*
 * usbq4170 - the driver library of the Q4170 boards (USBQ4170, USBQ4170-S(L),
 * USBQ4170-HS(L), USBQ4170F, LANQ4170, LANQ4170-S(L)), as qcommon, qwrite,
 * qupdate and appforge call it.
 *
 * The library shipped with this project is a stand-in that simulates
 * boards; each board is a folder (see usbq4170-board --help):
 *
 *   USBQ4170_SIM_DIR      the folder whose sub-folders are the boards; when
 *                         unset, $XDG_STATE_HOME/brindlemar/usbq4170 (default
 *                         ~/.local/state/...), where a default USB board is
 *                         created on first use when it holds none.
 *
 * Boards are tried in the order of their folder names. The variable is read
 * at every open, so a program sees boards added while it runs.
 *
 * A board is named by an opaque non-zero 32-bit handle. Every function
 * returns 0 (USBQ_OK) on success or one of the USBQ_* codes below, unless
 * its description says otherwise. Handles may be used from any thread; the
 * library serialises the calls on one board.
 *
 * Flash: 0x80000 bytes in 16 erase blocks:
 *   blocks 0-7    4 KiB each   0x00000-0x07FFF
 *   block  8     32 KiB        0x08000-0x0FFFF
 *   blocks 9-15  64 KiB each   0x10000-0x7FFFF  (12-15: the user-firmware area)
 * Erased flash reads 0xFF; programming only clears bits, as real flash does,
 * so writing over unerased data gives the AND of old and new bytes.
 */
#ifndef QCOMMON_USBQ4170_H
#define QCOMMON_USBQ4170_H

#include <stdint.h>

#if defined(USBQ4170_BUILDING)
#define USBQ_API __attribute__((visibility("default")))
#else
#define USBQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t USBQ_HANDLE;
typedef uint32_t USBQ_STATUS;

/* ---- Results ------------------------------------------------------------ */
#define USBQ_OK                 0x00000000u
#define USBQ_INVALID_HANDLE     0x00000001u /* no open board has this handle */
#define USBQ_DEVICE_NOT_FOUND   0x00000002u /* no board answered */
#define USBQ_IO_ERROR           0x00000004u /* the board failed the request (a read fault) */
#define USBQ_INVALID_PARAMETER  0x00000006u /* missing pointer, address or length outside the flash */
#define USBQ_WRONG_MODE         0x00000012u /* a flash-mode call on a board not opened in flash mode */
#define USBQ_NOT_SUPPORTED      0x00000011u /* not offered by this library */
#define USBQ_TIMEOUT            0xFFFF0001u /* the board did not answer */

/* ---- Interface types and open flags ------------------------------------- */
#define USBQ_IF_USB             0x80000000u /* USB board, first interface type */
#define USBQ_IF_LAN             0x40000000u /* LAN board */
#define USBQ_IF_USB_HS          0x20000000u /* USB board, second interface type (high-speed models) */
#define USBQ_OPEN_FLASH_MODE    0x00800000u /* open the board in flash mode */

/* ---- Flash layout -------------------------------------------------------- */
#define USBQ_FLASH_SIZE         0x80000u
#define USBQ_FLASH_READ_UNIT    128u      /* bytes of one USBQ_FlshRead */
#define USBQ_ERASE_BLOCK_COUNT  16u
#define USBQ_SMALL_BLOCK_SIZE   4096u     /* blocks 0-7, the only ones USBQ_FlashEraseBlk takes */
#define USBQ_RW_AREA_SIZE       128u
#define USBQ_LAN_ERROR_LOG_SIZE 16376u    /* bytes of the error-log buffer of USBQ_FlshOpenLan */

/* The 24-byte address record of a LAN open: six 32-bit words. */
typedef struct USBQ_LAN_RECORD {
  uint32_t address;    /* IPv4 address for the board, network byte order; 0: the board uses DHCP */
  uint32_t reserved1;
  uint32_t subnetMask; /* network byte order */
  uint32_t reserved2[3];
} USBQ_LAN_RECORD;

/* ---- Open and close ------------------------------------------------------ */

/* Opens the first board that answers and whose interface type is among the
 * interface bits of `flags` (USBQ_IF_*); with USBQ_OPEN_FLASH_MODE the board
 * is opened in flash mode. `boardName` NULL takes the first such board;
 * otherwise only the board of that name (its folder name). *handle receives
 * the handle, or 0 when no board answered (USBQ_DEVICE_NOT_FOUND). */
USBQ_API USBQ_STATUS USBQ_OpenA(USBQ_HANDLE *handle, const char *boardName, uint32_t flags);

/* Releases the handle (any board, any mode). */
USBQ_API USBQ_STATUS USBQ_Close(USBQ_HANDLE handle);

/* The board's interface type: USBQ_IF_USB, USBQ_IF_USB_HS or USBQ_IF_LAN;
 * 0 for a handle that is not open. This is the type, not a status. */
USBQ_API uint32_t USBQ_GetIFType(USBQ_HANDLE handle);

/* Read and write time-outs in milliseconds for the later calls. A board
 * that does not answer fails at once with USBQ_TIMEOUT: the stand-in does
 * not wait the time-out out. */
USBQ_API USBQ_STATUS USBQ_SetTimeouts(USBQ_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);

/* ---- Flash mode ------------------------------------------------------------
 * These calls need a board opened in flash mode (USBQ_WRONG_MODE otherwise)
 * that answers (USBQ_TIMEOUT otherwise). */

/* 0 when the board answers. */
USBQ_API USBQ_STATUS USBQ_FlshEchoTest(USBQ_HANDLE handle);

/* Not a status: the mask of the erase blocks that cover the addresses 0 to
 * imageSize - 1 (bit n = block n); 0 for size 0, 0xFFFF from 0x80000 on. */
USBQ_API uint32_t USBQ_FlshGetEraseBlk(uint32_t imageSize);

/* Erases the blocks of the mask's low 16 bits. */
USBQ_API USBQ_STATUS USBQ_FlshErase(USBQ_HANDLE handle, uint32_t blockMask);

/* Programs `length` bytes at `address`; the range must lie in the flash. */
USBQ_API USBQ_STATUS USBQ_FlshWrite(USBQ_HANDLE handle, uint32_t address, const void *data, uint32_t length);

/* Reads USBQ_FLASH_READ_UNIT (128) bytes at `address` into `buffer`. */
USBQ_API USBQ_STATUS USBQ_FlshRead(USBQ_HANDLE handle, uint32_t address, void *buffer);

/* Reads the 128 bytes of read/write area `area` (0-15). Area 7 holds the
 * board's identity: bytes 0-3 zero, bytes 4-19 its UUID (first three groups
 * least-significant byte first, the last eight bytes in text order); the
 * other bytes, and the other areas, read as 0xFF. */
USBQ_API USBQ_STATUS USBQ_FlshReadRWArea(USBQ_HANDLE handle, uint32_t area, void *buffer);

/* The board's hardware code, which names its model (e.g. 0x80010001
 * USBQ4170, 0x20420005 USBQ4170-HSL). */
USBQ_API USBQ_STATUS USBQ_FlshReadHwVersion(USBQ_HANDLE handle, uint32_t *hardwareCode);

/* Opens the first LAN board that answers, in flash mode, giving it the
 * address of `record` (0: the board takes one by DHCP; the address given
 * is kept in the board folder's "lan-address" file). `reserved` is 0.
 * On failure *handle is 0 and `errorLog` (USBQ_LAN_ERROR_LOG_SIZE bytes,
 * may be NULL) receives the connection log as 0-terminated text:
 * USBQ_DEVICE_NOT_FOUND when no LAN board answered, USBQ_TIMEOUT when
 * the board's LAN open fails. */
USBQ_API USBQ_STATUS USBQ_FlshOpenLan(USBQ_HANDLE *handle, USBQ_LAN_RECORD *record, uint32_t reserved,
                                      char *errorLog);

/* Closes a LAN board opened by USBQ_FlshOpenLan and releases its address
 * (`record` may be NULL). */
USBQ_API USBQ_STATUS USBQ_FlshCloseLan(USBQ_HANDLE handle, USBQ_LAN_RECORD *record);

/* ---- Flash access in either mode ----------------------------------------- */

/* Reads `length` bytes at `address`. */
USBQ_API USBQ_STATUS USBQ_FlashRead(USBQ_HANDLE handle, uint32_t address, void *buffer, uint32_t length);

/* Programs `length` bytes at `address`. 0 means the bytes were sent: a
 * caller that must know reads them back. */
USBQ_API USBQ_STATUS USBQ_FlashWrite(USBQ_HANDLE handle, uint32_t address, const void *data, uint32_t length);

/* Erases one 4096-byte block: `block` 0-7, the 4 KiB erase blocks at
 * block x 4096. Larger numbers name no 4 KiB block and give
 * USBQ_INVALID_PARAMETER (use USBQ_FlshErase for blocks 8-15). */
USBQ_API USBQ_STATUS USBQ_FlashEraseBlk(USBQ_HANDLE handle, uint32_t block);

/* ---- Application (ATF) programs ---------------------------------------------
 * A board holds one ATF program (files program.atf, program-state, outbox.bin
 * in its folder; usbq4170-board show/send). The simulated program answers a
 * user command by sending the command and both parameters as 12
 * little-endian bytes, which the PC reads with USBQ_GetQueueStatus and
 * USBQ_Read. Every ATF call, and the close of a handle opened without
 * USBQ_OPEN_FLASH_MODE, is appended to the folder's atf-calls.log. */
#define USBQ_FILE_ERROR         0x00000021u /* the ATF file cannot be read */
#define USBQ_ATF_INVALID        0x00000022u /* not a well-formed ATF file, unknown type, wrong checksum or key */
#define USBQ_ATF_NOT_RUNNING    0x00000023u /* no program with a command handler runs on the board */
#define USBQ_ATF_INFO_SIZE      96u

/* Fills the 96-byte information record of an ATF file (little-endian):
 * 0 format version, 4 required firmware version, 8 description (32 bytes,
 * NUL-padded, no NUL when all 32 are text), 40 author (likewise), 72 program
 * version, 76 program start address, 80 program end address, 84 command
 * handler, 88 image size, 92 main function. No board is needed.
 * USBQ_FILE_ERROR, USBQ_ATF_INVALID (magic, header size, more than 20
 * segments, sizes that do not match the file's length). */
USBQ_API USBQ_STATUS USBQ_ATFGetInfo(const char *atfPath, void *record96);
/* Checks the file as USBQ_ATFGetInfo does, deciphers type 1 with the
 * built-in key (BRINDLEMAR_ATF_KEY when set), verifies the image checksum of
 * types 0 and 1 (type 2 is stored as it is: the board has the caller's key),
 * stores it as the board's program and runs it: its main function and
 * command handler become the board's addresses, and waiting bytes are
 * dropped. USBQ_FILE_ERROR, USBQ_ATF_INVALID. `reserved` is 0. */
USBQ_API USBQ_STATUS USBQ_ATFDownload(USBQ_HANDLE handle, const char *atfPath, uint32_t reserved);
/* Delivers a command to the program's command handler; the answer (12
 * bytes, see above) waits for USBQ_Read. USBQ_ATF_NOT_RUNNING when the board
 * has no program with a command handler or the handler was set to 0. */
USBQ_API USBQ_STATUS USBQ_ATFUserCommand(USBQ_HANDLE handle, uint32_t command, uint32_t parameter1,
                                         uint32_t parameter2, uint32_t reserved1, uint32_t reserved2);
/* Set the address of the program's main function / command handler; 0
 * stops it. Safe to call before closing, with or without a program. */
USBQ_API USBQ_STATUS USBQ_ATFSetMain(USBQ_HANDLE handle, uint32_t address);
USBQ_API USBQ_STATUS USBQ_ATFSetCommand(USBQ_HANDLE handle, uint32_t address);

/* ---- Bytes sent by the board's program ------------------------------------ */

/* The number of received bytes waiting. */
USBQ_API USBQ_STATUS USBQ_GetQueueStatus(USBQ_HANDLE handle, uint32_t *count);
/* Reads up to `length` waiting bytes, oldest first; *count receives how many. */
USBQ_API USBQ_STATUS USBQ_Read(USBQ_HANDLE handle, void *buffer, uint32_t length, uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* QCOMMON_USBQ4170_H */
