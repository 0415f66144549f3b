"""Brindlemar RX boards from Python, through libkdrx (ctypes).

    import kdrx

    with kdrx.open("lan:192.168.0.10") as board:
        print(hex(board.firmware_version()))
        board.flash_write(0xFFF80000, image, progress=lambda done, total: print(done, total))

Targets are those of the ``kdrx`` tool: ``lan:ADDR[:PORT]``, ``lan``,
``usb:SERIAL``, ``usb``, ``pi:UUID/NUMBER``, ``boot:ADDR[/MASK]``,
``boot:dhcp``, ``boot-usb``. Every failure raises :class:`KdrxError`.
"""

from __future__ import annotations

import ctypes
import time
from dataclasses import dataclass
from typing import Callable, Iterator, List, Optional

from . import _native as n
from ._native import KD_MODE_FLASH, KD_MODE_NORMAL, KD_MODE_USER_BOOT  # noqa: F401 (re-exported)

__all__ = ["open", "list_boards", "status_name", "status_text", "Board", "BoardEntry", "Event", "KdrxError",
           "KD_MODE_NORMAL", "KD_MODE_FLASH", "KD_MODE_USER_BOOT"]

Progress = Callable[[int, int], None]
"""Called as progress(bytes_done, bytes_total) after every flash unit."""


def status_name(status: int) -> str:
    """The status's name, e.g. ``"KD_TIMEOUT"``."""
    return n.lib.KD_RX_StatusName(status).decode()


def status_text(status: int) -> str:
    """One English sentence describing the status."""
    return n.lib.KD_RX_StatusText(status).decode()


class KdrxError(Exception):
    """A libkdrx call failed: ``.status`` is the status code, ``.name`` its
    name (``"KD_AUTH_REJECTED"``), ``.text`` its description and
    ``.operation`` what was being done."""

    def __init__(self, status: int, operation: str):
        self.status = status
        self.name = status_name(status)
        self.text = status_text(status)
        self.operation = operation
        super().__init__(f"{operation}: {self.name} ({self.text})")


def _check(status: int, operation: str) -> None:
    if status != n.KD_OK:
        raise KdrxError(status, operation)


@dataclass(frozen=True)
class BoardEntry:
    """A board that list_boards found."""
    interface: str  # "usb" or "lan"
    id: str         # serial number or IPv4 address
    target: str     # what open() takes, e.g. "usb:RX000001"


def list_boards(usb: bool = True, lan: bool = True) -> List[BoardEntry]:
    """The boards on USB (serial numbers) and on the LAN (addresses; this
    broadcasts a search on every local network and takes a second)."""
    found = []
    for wanted, flags, kind in ((usb, n.KD_IF_USB, "usb"), (lan, n.KD_IF_LAN | n.KD_UPDATE_LIST, "lan")):
        if not wanted:
            continue
        count, length = n.u32(), n.u32(0)
        _check(n.lib.KD_RX_ListDevicesA(ctypes.byref(count), None, ctypes.byref(length), flags), f"list {kind}")
        if length.value == 0:
            continue
        buffer = ctypes.create_string_buffer(length.value)
        _check(n.lib.KD_RX_ListDevicesA(ctypes.byref(count), buffer, ctypes.byref(length), flags & ~n.KD_UPDATE_LIST),
               f"list {kind}")
        found += [BoardEntry(kind, word, f"{kind}:{word}") for word in buffer.value.decode().split()]
    return found


@dataclass(frozen=True)
class Event:
    """An event record the board sent: message number, wParam, lParam."""
    message: int
    wparam: int
    lparam: int


def _open_handle(target: str) -> ctypes.c_void_p:
    handle = n.handle_t()
    scheme, colon, rest = target.partition(":")
    if target in ("lan", "usb", "boot-usb"):
        flags = {"lan": n.KD_IF_LAN | n.KD_UPDATE_LIST, "usb": n.KD_IF_USB,
                 "boot-usb": n.KD_IF_USB | n.KD_USER_BOOT}[target]
        status = n.lib.KD_RX_OpenByAddrA(ctypes.byref(handle), None, flags)
    elif colon and scheme in ("lan", "usb") and rest:
        status = n.lib.KD_RX_OpenByAddrA(ctypes.byref(handle), rest.encode(),
                                         n.KD_IF_LAN if scheme == "lan" else n.KD_IF_USB)
    elif colon and scheme == "boot" and rest:
        status = n.lib.KD_RX_OpenByAddrA(ctypes.byref(handle), None if rest == "dhcp" else rest.encode(),
                                         n.KD_IF_LAN | n.KD_USER_BOOT)
    elif colon and scheme == "pi":
        product, _, number = rest.partition("/")
        if number and not number.isdigit():
            raise ValueError(f"bad target {target!r}: the device number must be decimal")
        status = n.lib.KD_RX_OpenByPIA(ctypes.byref(handle), product.encode() or None, int(number or 0),
                                       n.KD_IF_USB | n.KD_IF_LAN | n.KD_UPDATE_LIST)
    else:
        raise ValueError(f"bad target {target!r}: use lan:ADDR[:PORT], lan, usb:SERIAL, usb, pi:UUID/NUMBER, "
                         "boot:ADDR[/MASK], boot:dhcp or boot-usb")
    _check(status, f"open {target}")
    return handle


def open(target: str, password: Optional[str] = None, timeout_ms: Optional[int] = None) -> "Board":  # noqa: A001
    """Opens a board; use it as a context manager (or call close()).

    password: the LAN board's password (the library's default key without);
    timeout_ms: the time-out of each transfer (5000 ms by default)."""
    if password is not None:
        _check(n.lib.KD_RX_SetPasswordA(password.encode()), "set the password")
    try:
        handle = _open_handle(target)
    finally:
        if password is not None:
            n.lib.KD_RX_SetPasswordA(None)  # the key is the process's: do not leave it for later opens
    board = Board(handle, target)
    if timeout_ms is not None:
        try:
            _check(n.lib.KD_RX_SetTimeouts(handle, timeout_ms, timeout_ms), "set the time-outs")
        except KdrxError:
            board.close()
            raise
    return board


class _ProgressRelay:
    """Carries a Python progress callable through the library's callback;
    an exception it raises is kept and raised once the transfer returns."""

    def __init__(self, progress: Optional[Progress]):
        self.error: Optional[BaseException] = None
        self.progress = progress
        self.callback = n.PROGRESS(self._call) if progress else n.PROGRESS()

    def _call(self, _context, _address, done, total):
        if self.error is None:
            try:
                self.progress(done, total)
            except BaseException as error:  # noqa: BLE001 (re-raised after the call)
                self.error = error

    def reraise(self) -> None:
        if self.error is not None:
            raise self.error


class Board:
    """An open board. Methods raise KdrxError with the library's status."""

    def __init__(self, handle: ctypes.c_void_p, target: str):
        self._handle = handle
        self.target = target

    # -- life ---------------------------------------------------------------------
    def close(self) -> None:
        """Closes the board (stops event monitoring first). Safe to repeat."""
        if self._handle:
            handle, self._handle = self._handle, None
            _check(n.lib.KD_RX_Close(handle), "close")

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # noqa: BLE001 (nothing to report to at collection)
            pass

    @property
    def handle(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the board is closed")
        return self._handle

    @property
    def interface(self) -> str:
        """"usb" or "lan"."""
        return "usb" if n.lib.KD_RX_GetInterfaceType(self.handle) & n.KD_IF_USB else "lan"

    @property
    def user_boot(self) -> bool:
        return bool(n.lib.KD_RX_GetInterfaceType(self.handle) & n.KD_USER_BOOT)

    # -- queries ------------------------------------------------------------------
    def firmware_version(self) -> int:
        value = n.u32()
        _check(n.lib.KD_RX_GetFirmwareVersion(self.handle, ctypes.byref(value)), "firmware version")
        return value.value

    def operation_mode(self) -> int:
        """KD_MODE_NORMAL, KD_MODE_FLASH or KD_MODE_USER_BOOT."""
        value = ctypes.c_uint16()
        _check(n.lib.KD_RX_GetOperationMode(self.handle, ctypes.byref(value)), "operation mode")
        return value.value

    def hardware_status(self) -> int:
        value = n.u32()
        _check(n.lib.KD_RX_GetHardwareStatus(self.handle, ctypes.byref(value)), "hardware status")
        return value.value

    def product_info(self) -> Optional[dict]:
        """{"product_type": UUID text, "device_number": int}, or None when the
        board holds no product information record."""
        record = ctypes.create_string_buffer(128)
        status = n.lib.KD_RX_DFlashSysRead(self.handle, 48, 2, record)
        if status == n.KD_BLANK:
            return None
        _check(status, "product information")
        b = record.raw
        uuid = (b[19:15:-1].hex() + "-" + b[21:19:-1].hex() + "-" + b[23:21:-1].hex() + "-" + b[24:26].hex() + "-" +
                b[26:32].hex())
        return {"product_type": uuid, "device_number": int.from_bytes(b[32:36], "big")}

    # -- commands -----------------------------------------------------------------
    def no_data_command(self, command: int, param16: int = 0) -> None:
        """A command without data either way (bit 15 of command clear)."""
        _check(n.lib.KD_RX_NoDataCommand(self.handle, command, param16), f"command {command:#06x}")

    def send_data_command(self, command: int, data: bytes, param32: int = 0, param16: int = 0) -> None:
        """A command carrying data to the board (bit 15 of command set)."""
        _check(n.lib.KD_RX_SendDataCommand(self.handle, command, param32, data, len(data), None, param16),
               f"command {command:#06x}")

    def receive_data_command(self, command: int, size: int, param32: int = 0, param16: int = 0) -> bytes:
        """A command whose answer carries up to size bytes; returns them."""
        buffer = ctypes.create_string_buffer(size)
        received = n.u32()
        _check(n.lib.KD_RX_ReceiveDataCommand(self.handle, command, param32, buffer, size, ctypes.byref(received),
                                              param16), f"command {command:#06x}")
        return buffer.raw[:received.value]

    # -- memory -------------------------------------------------------------------
    def write_memory(self, address: int, data: bytes, access: int = 0) -> None:
        _check(n.lib.KD_RX_WriteData(self.handle, address, data, len(data), access), f"write memory at {address:#x}")

    def read_memory(self, address: int, size: int, access: int = 0) -> bytes:
        buffer = ctypes.create_string_buffer(size)
        _check(n.lib.KD_RX_ReadData(self.handle, address, buffer, size, access), f"read memory at {address:#x}")
        return buffer.raw

    # -- code flash -----------------------------------------------------------------
    def flash_start(self) -> None:
        """Opens flash programming (a user-boot open has done it)."""
        _check(n.lib.KD_RX_FLASH_Start(self.handle), "flash start")

    def flash_finish(self) -> None:
        _check(n.lib.KD_RX_FLASH_Finish(self.handle), "flash finish")

    def flash_erase(self, block: int, count: int = 1, data_flash: bool = False) -> None:
        """Erases count blocks: code flash block 0..37 downwards, or data
        flash block 38..53 upwards (user-boot mode)."""
        _check(n.lib.KD_RX_FLASH_Erase(self.handle, 1 if data_flash else 0, block, count), f"erase block {block}")

    def flash_write(self, address: int, data: bytes, progress: Optional[Progress] = None) -> None:
        """Writes data (a multiple of 256 bytes in code flash, 128 in data
        flash) at address; progress(done, total) after every unit."""
        relay = _ProgressRelay(progress)
        status = n.lib.KD_RX_FLASH_WriteDataWithProgress(self.handle, address, data, len(data), relay.callback, None)
        relay.reraise()
        _check(status, f"flash write at {address:#x}")

    def flash_read(self, address: int, size: int, progress: Optional[Progress] = None) -> bytes:
        """Reads size bytes of flash at address."""
        buffer = ctypes.create_string_buffer(size)
        relay = _ProgressRelay(progress)
        status = n.lib.KD_RX_FLASH_ReadDataWithProgress(self.handle, address, buffer, size, relay.callback, None)
        relay.reraise()
        _check(status, f"flash read at {address:#x}")
        return buffer.raw

    # -- data flash of a running board ------------------------------------------
    def dflash_write(self, address: int, data: bytes) -> None:
        _check(n.lib.KD_RX_WriteDataIntoDataFlash(self.handle, address, data, len(data)),
               f"data flash write at {address:#x}")

    def dflash_read(self, address: int, size: int) -> bytes:
        buffer = ctypes.create_string_buffer(size)
        _check(n.lib.KD_RX_ReadDataFromDataFlash(self.handle, address, buffer, size), f"data flash read at {address:#x}")
        return buffer.raw

    def dflash_erase(self, block: int, count: int = 1) -> None:
        _check(n.lib.KD_RX_EraseDataFlash(self.handle, block, count), f"data flash erase of block {block}")

    def dflash_blank(self, address: int) -> bool:
        """Whether the 128-byte unit at address is blank."""
        result = ctypes.c_uint16()
        _check(n.lib.KD_RX_CheckBlankInDataFlash(self.handle, address, ctypes.byref(result)),
               f"blank test at {address:#x}")
        return result.value == 1

    # -- events -------------------------------------------------------------------
    def events(self, mask: int = 0x1, timeout: Optional[float] = None, message: int = 0x8001) -> Iterator[Event]:
        """Starts event monitoring and yields each record as it arrives;
        the iteration ends when `timeout` seconds pass without an event
        (None: never), and monitoring stops when it ends (or the generator
        is closed)."""
        queue = n.u32()
        _check(n.lib.KD_MQ_Create(ctypes.byref(queue)), "create a message queue")
        try:
            param = n.KD_EVENT_PARAM(targetThread=queue.value, eventMessage=message, enableMask=mask)
            _check(n.lib.KD_RX_EVENT_SetMonitoring(self.handle, ctypes.byref(param), None), "start event monitoring")
            try:
                yield from self._take(queue.value, timeout)
            finally:
                if self._handle:
                    n.lib.KD_RX_EVENT_SetMonitoring(self._handle, None, None)
        finally:
            n.lib.KD_MQ_Destroy(queue.value)

    @staticmethod
    def _take(queue: int, timeout: Optional[float]) -> Iterator[Event]:
        # Short waits, so that Ctrl-C reaches Python between them.
        slice_ms = 200
        deadline = None if timeout is None else time.monotonic() + timeout
        message = n.KD_MESSAGE()
        while True:
            wait = slice_ms if deadline is None else max(0, min(slice_ms, int((deadline - time.monotonic()) * 1000)))
            status = n.lib.KD_MQ_Take(queue, ctypes.byref(message), wait)
            if status == n.KD_OK:
                yield Event(message.message, message.wParam, message.lParam)
                if deadline is not None:
                    deadline = time.monotonic() + timeout
            elif status == n.KD_TIMEOUT:
                if deadline is not None and time.monotonic() >= deadline:
                    return
            else:
                raise KdrxError(status, "take an event")
