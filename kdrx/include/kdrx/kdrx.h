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
