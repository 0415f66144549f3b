"""The Python package against rxsim on the LAN (loopback)."""

import os
import subprocess
import sys
import threading
import time

import pytest

import kdrx
from rxsim import Rxsim

CODE_FLASH = 0xFFF80000


@pytest.fixture
def board():
    with Rxsim("--firmware-version", "0x00020003", "--device-number", "9") as b:
        yield b


def test_open_close_as_context_manager_and_queries(board):
    with kdrx.open(board.target, timeout_ms=2000) as opened:
        assert opened.interface == "lan" and not opened.user_boot
        assert opened.firmware_version() == 0x00020003
        assert opened.operation_mode() == kdrx.KD_MODE_NORMAL
        assert opened.product_info()["device_number"] == 9
        # A command of the protocol by its code: 0x0001 answers the firmware version.
        assert opened.receive_data_command(0x0001, 4) == bytes.fromhex("00020003")
    assert "close conn=" in "\n".join(board.control("received"))
    with pytest.raises(ValueError):
        opened.firmware_version()


def test_flash_round_trip_with_progress(board):
    image = os.urandom(4096)
    calls = []
    with kdrx.open(board.target) as opened:
        opened.flash_start()
        opened.flash_erase(0)  # EB37, where 0xFFF80000 lies
        opened.flash_write(CODE_FLASH, image, progress=lambda done, total: calls.append((done, total)))
        assert opened.flash_read(CODE_FLASH, len(image)) == image
        opened.flash_finish()
    assert calls == [(256 * i, 4096) for i in range(1, 17)]
    assert board.read(CODE_FLASH, 4096) == image


def test_an_exception_in_the_progress_callable_reaches_the_caller(board):
    def fail(done, total):
        raise RuntimeError("stop")

    with kdrx.open(board.target) as opened, pytest.raises(RuntimeError, match="stop"):
        opened.flash_write(CODE_FLASH, bytes(512), progress=fail)


def test_errors_carry_status_and_name(board):
    with kdrx.open(board.target) as opened:
        with pytest.raises(kdrx.KdrxError) as caught:
            opened.flash_write(CODE_FLASH, bytes(100))  # not a multiple of 256
        assert (caught.value.status, caught.value.name) == (0x10, "KD_INVALID_ARGS")
        board.control_ok("fault 0x0001 1 error 0xFF01")
        with pytest.raises(kdrx.KdrxError) as caught:
            opened.firmware_version()
        assert caught.value.name == "KD_TIMEOUT" and "in time" in str(caught.value)

    with Rxsim("--password", "secret") as guarded:
        with pytest.raises(kdrx.KdrxError) as caught:
            kdrx.open(guarded.target)
        assert caught.value.name == "KD_AUTH_REJECTED"
        with kdrx.open(guarded.target, password="secret") as opened:
            assert opened.firmware_version() == 0x00010000
    with pytest.raises(ValueError):
        kdrx.open("serial:1")
    assert kdrx.status_name(0xFFFF0203) == "KD_DEVICE_ERROR_0x0203"


def test_events_through_the_iterator(board):
    with kdrx.open(board.target) as opened:
        def send_when_on():
            deadline = time.monotonic() + 10
            while "notify=on" not in board.control_ok("state") and time.monotonic() < deadline:
                time.sleep(0.02)
            board.control_ok("event 0 7 1000 3 10")

        sender = threading.Thread(target=send_when_on)
        sender.start()
        events = list(opened.events(mask=0x1, timeout=1.0))
        sender.join()
        assert events == [kdrx.Event(0x8001, 7, 1000), kdrx.Event(0x8001, 7, 1010), kdrx.Event(0x8001, 7, 1020)]
        assert "notify=off" in board.control_ok("state")  # the iteration's end stopped monitoring
        assert opened.firmware_version()  # and the board goes on answering


USB_SCRIPT = (
    "import kdrx\n"
    "print([b.target for b in kdrx.list_boards(usb=True, lan=False)])\n"
    "with kdrx.open('usb:RX000002') as board:\n"
    "    print(board.interface, board.operation_mode() == kdrx.KD_MODE_NORMAL)\n")


def run_on_usb(tmp_path):
    """Runs USB_SCRIPT where the boards' USB side is: umockdev's test bed."""
    script = tmp_path / "usb.py"
    script.write_text(USB_SCRIPT)
    with Rxsim("--usb", "serial=RX000001", "--usb-board", "serial=RX000002") as board:
        env = dict(os.environ, UMOCKDEV_DIR=board.control_ok("usb"))
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        return subprocess.run(["umockdev-wrapper", sys.executable, str(script)], env=env, capture_output=True,
                              text=True, timeout=60)


def test_list_boards_and_open_on_usb(tmp_path):
    run = run_on_usb(tmp_path)
    assert run.stdout.splitlines() == ["['usb:RX000001', 'usb:RX000002']", "usb True"], run.stderr


# The unload at process exit closes USB channels and stops the backend after
# the C++ static destructors have run: nothing it needs may be one of them.
def test_the_interpreter_ends_cleanly_after_usb(tmp_path):
    assert run_on_usb(tmp_path).returncode == 0
