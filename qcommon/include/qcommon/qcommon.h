/*
 * qcommon - the support library of the Q4170 tools (qwrite, qupdate): the
 * per-user profile with the connection settings and their dialogs, the
 * flash-mode connection to a board over USB or the LAN, the settings-variable
 * area and the product information of a board.
 *
 * Text: the W forms take UTF-16 (char16_t); the A forms take 8-bit text in
 * the charset of the user's locale (LC_ALL / LC_CTYPE / LANG), convert it
 * and call the W form. The library never changes the process's locale.
 *
 * Profile: values by section and name, each a 32-bit number or a text, in
 * the per-user file $XDG_CONFIG_HOME/Brindlemar/qcommon/settings.conf
 * (XDG_CONFIG_HOME defaults to ~/.config). The folder is opened (created
 * when missing) when the library loads; when that fails the store stays
 * closed. Writes are atomic and safe against other processes; a damaged
 * file reads as absent values and is repaired by the next write.
 *
 * Results of the profile functions:
 *   Q4170_PROFILE_OK          0  done
 *   Q4170_PROFILE_FAILED      1  the store refused: value absent (ENOENT),
 *                                buffer too small (ERANGE), value too long
 *                                for a number (EOVERFLOW), text not valid in
 *                                the locale's charset (EILSEQ), missing
 *                                argument (EINVAL), or a file error; errno
 *                                holds the reason
 *   Q4170_PROFILE_NOT_OPEN    2  the store could not be opened at load
 *   Q4170_PROFILE_WRONG_KIND  3  the value exists with the other kind (reads)
 */
#ifndef QCOMMON_QCOMMON_H
#define QCOMMON_QCOMMON_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "qcommon/usbq4170.h"

#if defined(QCOMMON_BUILDING)
#define Q4170_API __attribute__((visibility("default")))
#else
#define Q4170_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define Q4170_PROFILE_OK         0
#define Q4170_PROFILE_FAILED     1
#define Q4170_PROFILE_NOT_OPEN   2
#define Q4170_PROFILE_WRONG_KIND 3

/* ---- Profile --------------------------------------------------------------- */

/* Stores `number` as a number. */
Q4170_API int32_t Q4170_WriteProfileIntW(const char16_t *section, const char16_t *name, int32_t number);
Q4170_API int32_t Q4170_WriteProfileIntA(const char *section, const char *name, int32_t number);

/* Reads a number into *number. A text value of up to 4 bytes (UTF-16 with its
 * terminating zero: the empty text or one character) gives
 * Q4170_PROFILE_WRONG_KIND and leaves its bytes, little-endian, in the first
 * bytes of *number; a longer text gives Q4170_PROFILE_FAILED. */
Q4170_API int32_t Q4170_ReadProfileIntW(const char16_t *section, const char16_t *name, int32_t *number);
Q4170_API int32_t Q4170_ReadProfileIntA(const char *section, const char *name, int32_t *number);

/* Stores `text` as a text (with its terminating zero). */
Q4170_API int32_t Q4170_WriteProfileStringW(const char16_t *section, const char16_t *name, const char16_t *text);
Q4170_API int32_t Q4170_WriteProfileStringA(const char *section, const char *name, const char *text);

/* Reads a text into `buffer` of `bufferBytes` bytes with its terminating
 * zero. A text that needs more bytes gives Q4170_PROFILE_FAILED (buffer
 * untouched); a number value gives Q4170_PROFILE_WRONG_KIND and an empty
 * buffer. */
Q4170_API int32_t Q4170_ReadProfileStringW(const char16_t *section, const char16_t *name, char16_t *buffer,
                                           uint32_t bufferBytes);
/* The A form reads at most bufferBytes bytes of the stored UTF-16 text (that
 * is, bufferBytes / 2 characters with the terminating zero), converts it and
 * copies it cut to bufferBytes - 1 bytes (never inside a character) and a
 * terminating zero. Its result is the W form's; on failure the buffer is
 * emptied. */
Q4170_API int32_t Q4170_ReadProfileStringA(const char *section, const char *name, char *buffer,
                                           uint32_t bufferBytes);

/* ---- Tool options (section "Option") --------------------------------------- */

/* The connection settings as programs exchange them: 24 bytes. */
typedef struct Q4170_TOOL_OPTION {
  uint32_t ConnectUSB;   /* 1: look for USB boards; 0: off */
  uint32_t ConnectLAN;   /* 1: look for LAN boards; 0: off */
  uint32_t DHCP;         /* 1: a LAN board takes its address by DHCP; 0: from the range */
  uint32_t IPAddress;    /* first address of the range, network byte order */
  uint32_t IPAddressEnd; /* last address of the range, network byte order */
  uint32_t Subnetmask;   /* network byte order */
} Q4170_TOOL_OPTION;

#define Q4170_TOOL_OPTION_OK            0
#define Q4170_TOOL_OPTION_NO_RECORD     4
#define Q4170_TOOL_OPTION_SIZE_MISMATCH 5

/* Fills the record from the store. Absent or unreadable values take their
 * defaults: the three numbers 1 (also for a value of the wrong kind), the
 * first address 192.168.0.10, the last address the first, the mask
 * 255.255.255.0; an empty text counts as absent and a text that is not a
 * dotted address gives 255.255.255.255.
 * `size` (optional): the caller's record size. Only min(size, 24) bytes
 * are copied when it holds 0-24 (taken as unsigned), else 24; *size then
 * receives the count copied, and the result is
 * Q4170_TOOL_OPTION_SIZE_MISMATCH when the old value (signed) was larger.
 * Results: 0, Q4170_TOOL_OPTION_NO_RECORD, Q4170_TOOL_OPTION_SIZE_MISMATCH. */
Q4170_API int32_t Q4170_ReadToolOption(Q4170_TOOL_OPTION *record, int32_t *size);

/* Stores the three numbers, and the three addresses as dotted texts only
 * when DHCP is 0 (with DHCP on, the stored addresses stay). A `size` above
 * 24 (taken as unsigned) gives Q4170_TOOL_OPTION_SIZE_MISMATCH and writes
 * nothing; any smaller size still writes the whole record, so it must
 * always be complete. Failures of the single writes are not reported. */
Q4170_API int32_t Q4170_WriteToolOption(const Q4170_TOOL_OPTION *record, const int32_t *size);

/* ---- Settings variables ----------------------------------------------------
 * A variable lives in one of the 4096-byte flash blocks 1-3 (at block x
 * 4096) of a board opened in flash mode, as a log of "VARW" records of
 * 128-byte units; the last record holds the current value:
 *   0  "VARW"   4  state (1; 0 and 1 valid)   5  length in 128-byte units
 *   6  identifier, big-endian   8  data length, big-endian   10  data, then 0xFF
 * A block holds records of one identifier only. */

#define Q4170_VARW_BAD_ARGUMENT  0x00000010u /* no data/buffer/size place, size < 1, block not 1-3 */
#define Q4170_VARW_BAD_STATE     0x00000011u /* read: a record's state is above 1 */
#define Q4170_VARW_NOT_FOUND     0xFFFF0004u /* read: no valid record of this identifier */
#define Q4170_VARW_TOO_LONG      0xFFFF0210u /* write: the record would exceed 4096 bytes (data > 4086) */
#define Q4170_VARW_BLOCK_INVALID 0xFFFF0212u /* write: the block holds something other than this variable */
#define Q4170_VARW_VERIFY_FAILED 0xFFFF0204u /* write: the bytes read back differ */
/* Any other non-zero result is the driver library's, passed on. A record
 * whose length field is 0 or runs past the block makes the block invalid
 * (Q4170_VARW_BLOCK_INVALID for a write, Q4170_VARW_NOT_FOUND for a read). */

/* Appends a record with `dataLength` bytes of `data` to block `block`;
 * when it does not fit, the block is erased and the record starts it
 * afresh. A length of 0 writes nothing and gives 0. */
Q4170_API uint32_t Q4170_VarwWrite(USBQ_HANDLE handle, int32_t block, uint16_t identifier, const void *data,
                                   uint32_t dataLength);

/* Copies the current value, at most *size bytes, into `buffer`; *size
 * receives the count copied. */
Q4170_API uint32_t Q4170_VarwRead(USBQ_HANDLE handle, int32_t block, uint16_t identifier, void *buffer,
                                  int32_t *size);

/* ---- Connection settings dialogs -------------------------------------------
 * Modal Qt dialogs. A program without a QApplication gets one for the length
 * of the call. Both store the settings (section "Option") only when "OK"
 * passes their checks; a check that fails says why in a box titled "qcommon"
 * and keeps the dialog open. */

/* Dialog 18000 "接続設定": USB and/or LAN boards, DHCP or a fixed address
 * range with its subnet mask. */
Q4170_API void Q4170_OptionDlg1(void);
/* Dialog 18001 "接続設定": DHCP or the fixed address range only;
 * "ConnectUSB" and "ConnectLAN" are left as they are. */
Q4170_API void Q4170_OptionDlg2(void);

/* ---- Flash-mode connection ---------------------------------------------------
 * The process keeps one LAN record (all zero at load), filled by every LAN
 * open and used by the closes when the caller gives none, and an address
 * cursor: with a fixed range, successive LAN opens give the board the
 * range's addresses in turn, starting again at the first after the last
 * (and at the first when the cursor lies outside a changed range). Not
 * guarded: one connection at a time. */

/* Opens the first board in flash mode as the settings allow: over USB when
 * `interfaceFlags` holds USBQ_IF_USB or USBQ_IF_USB_HS and "ConnectUSB" is
 * set (USBQ_OpenA with those bits and USBQ_OPEN_FLASH_MODE); else over the
 * LAN when it holds USBQ_IF_LAN and "ConnectLAN" is set
 * (Q4170_LanqFlashModeOpen). Neither: the warning box
 * "デバイスが見つかりませんでした。" titled "接続エラー". `record` (optional)
 * receives a copy of the LAN record after a LAN open.
 * Result: the driver's handle, which the caller owns until
 * Q4170_FlashModeClose; 0 when none was opened (the user has been told). */
Q4170_API USBQ_HANDLE Q4170_FlashModeOpen(uint32_t interfaceFlags, USBQ_LAN_RECORD *record);

/* Closes a handle of Q4170_FlashModeOpen: USBQ_FlshCloseLan (with `record`,
 * or the process's record when NULL) for a LAN board, else USBQ_Close.
 * Result: the driver's. */
Q4170_API USBQ_STATUS Q4170_FlashModeClose(USBQ_HANDLE handle, USBQ_LAN_RECORD *record);

/* Opens the first LAN board in flash mode with an address by DHCP or the
 * next one of the range. On failure the connection-error dialog (18002)
 * offers to save the driver's error log as a text file ("errlog.txt" by
 * default, CR LF line ends). Result: the handle, or 0. */
Q4170_API USBQ_HANDLE Q4170_LanqFlashModeOpen(USBQ_LAN_RECORD *record);

/* USBQ_FlshCloseLan with `record`, or the process's record when NULL. */
Q4170_API USBQ_STATUS Q4170_LanqFlashModeClose(USBQ_HANDLE handle, USBQ_LAN_RECORD *record);

/* Removes the host's ARP entry of `address`, which must be a dotted IPv4
 * address ("192.168.0.10"): the system's arp tool ("arp -d"), or ip ("ip
 * neigh flush to") where there is no arp, started from /usr/sbin, /sbin,
 * /usr/bin or /bin with an argument vector (never a shell), and waited for
 * up to 2000 ms. Result: 0 started, 1 not started (not an address, no
 * tool, the start failed). */
Q4170_API int32_t Q4170_DeleteArpEntryW(const char16_t *address);
Q4170_API int32_t Q4170_DeleteArpEntryA(const char *address);

/* ---- Product information ----------------------------------------------------- */

#define Q4170_PRODUCT_INFO_READ_FAILED 6

/* Reads the board's product-information records (128 bytes each at 0x7000 +
 * 128 k, the highest valid one wins) and shows them in dialog 135
 * "製品情報" (empty fields when there is none). Result: 0 after the dialog
 * was closed; Q4170_PRODUCT_INFO_READ_FAILED when a read failed (nothing is
 * shown). */
Q4170_API int32_t Q4170_ShowProductInfo(USBQ_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* QCOMMON_QCOMMON_H */
