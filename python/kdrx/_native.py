"""Loading libkdrx and declaring the functions the package calls."""

from __future__ import annotations

import ctypes
import ctypes.util
import os

KD_OK = 0x00000000
KD_INVALID_ARGS = 0x00000010
KD_TIMEOUT = 0xFFFF0001
KD_BLANK = 0xFFFF0004

KD_IF_USB = 0x20000000
KD_IF_LAN = 0x40000000
KD_USER_BOOT = 0x00800000
KD_UPDATE_LIST = 0x00000001

KD_MODE_NORMAL = 0x1001
KD_MODE_FLASH = 0x1002
KD_MODE_USER_BOOT = 0x100F

KD_INFINITE = 0xFFFFFFFF

u32 = ctypes.c_uint32
i32 = ctypes.c_int32
p = ctypes.c_void_p
handle_t = ctypes.c_void_p


class KD_MESSAGE(ctypes.Structure):
    _fields_ = [("message", u32), ("wParam", u32), ("lParam", u32)]


class KD_EVENT_PARAM(ctypes.Structure):
    _fields_ = [("targetWindow", u32), ("targetThread", u32), ("reserved", u32), ("eventMessage", u32),
                ("enableMask", u32), ("table1", u32 * 8), ("table2", u32 * 8), ("ad", i32 * 4),
                ("adCmp", i32 * 4)]


PROGRESS = ctypes.CFUNCTYPE(None, p, u32, u32, u32)

# name: (result type, argument types)
_PROTOTYPES = {
    "KD_RX_StatusName": (ctypes.c_char_p, [u32]),
    "KD_RX_StatusText": (ctypes.c_char_p, [u32]),
    "KD_RX_SetPasswordA": (u32, [ctypes.c_char_p]),
    "KD_RX_OpenByAddrA": (u32, [ctypes.POINTER(handle_t), ctypes.c_char_p, u32]),
    "KD_RX_OpenByPIA": (u32, [ctypes.POINTER(handle_t), ctypes.c_char_p, u32, u32]),
    "KD_RX_Close": (u32, [handle_t]),
    "KD_RX_GetInterfaceType": (u32, [handle_t]),
    "KD_RX_GetKDUHandle": (u32, [handle_t]),
    "KD_RX_SetTimeouts": (u32, [handle_t, u32, u32]),
    "KD_RX_ListDevicesA": (u32, [ctypes.POINTER(u32), ctypes.c_char_p, ctypes.POINTER(u32), u32]),
    "KD_RX_GetFirmwareVersion": (u32, [handle_t, ctypes.POINTER(u32)]),
    "KD_RX_GetOperationMode": (u32, [handle_t, ctypes.POINTER(ctypes.c_uint16)]),
    "KD_RX_GetHardwareStatus": (u32, [handle_t, ctypes.POINTER(u32)]),
    "KD_RX_NoDataCommand": (u32, [handle_t, u32, u32]),
    "KD_RX_SendDataCommand": (u32, [handle_t, u32, u32, p, u32, ctypes.POINTER(u32), u32]),
    "KD_RX_ReceiveDataCommand": (u32, [handle_t, u32, u32, p, u32, ctypes.POINTER(u32), u32]),
    "KD_RX_WriteData": (u32, [handle_t, u32, p, u32, u32]),
    "KD_RX_ReadData": (u32, [handle_t, u32, p, u32, u32]),
    "KD_RX_FLASH_Start": (u32, [handle_t]),
    "KD_RX_FLASH_Finish": (u32, [handle_t]),
    "KD_RX_FLASH_WriteDataWithProgress": (u32, [handle_t, u32, p, i32, PROGRESS, p]),
    "KD_RX_FLASH_ReadDataWithProgress": (u32, [handle_t, u32, p, i32, PROGRESS, p]),
    "KD_RX_FLASH_Erase": (u32, [handle_t, i32, i32, i32]),
    "KD_RX_WriteDataIntoDataFlash": (u32, [handle_t, u32, p, u32]),
    "KD_RX_ReadDataFromDataFlash": (u32, [handle_t, u32, p, u32]),
    "KD_RX_EraseDataFlash": (u32, [handle_t, i32, i32]),
    "KD_RX_CheckBlankInDataFlash": (u32, [handle_t, u32, ctypes.POINTER(ctypes.c_uint16)]),
    "KD_RX_DFlashSysRead": (u32, [handle_t, i32, i32, p]),
    "KD_MQ_Create": (u32, [ctypes.POINTER(u32)]),
    "KD_MQ_Destroy": (u32, [u32]),
    "KD_MQ_Take": (u32, [u32, ctypes.POINTER(KD_MESSAGE), u32]),
    "KD_RX_EVENT_SetMonitoring": (u32, [handle_t, ctypes.POINTER(KD_EVENT_PARAM), ctypes.POINTER(u32)]),
    "KD_USB_ReadSerialA": (u32, [u32, ctypes.c_char_p]),
}


def _load() -> ctypes.CDLL:
    """KDRX_LIBRARY names the library file; otherwise the system's search
    (ldconfig's cache, LD_LIBRARY_PATH) finds libkdrx.so.0."""
    explicit = os.environ.get("KDRX_LIBRARY")
    candidates = [explicit] if explicit else ["libkdrx.so.0", ctypes.util.find_library("kdrx")]
    errors = []
    for name in candidates:
        if not name:
            continue
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("cannot load libkdrx (install it, or name the file in KDRX_LIBRARY): " + "; ".join(errors))


lib = _load()
for _name, (_result, _arguments) in _PROTOTYPES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments
