"""The kdrx tool run as a process against boards played by rxsim: on the
LAN over loopback, and on USB in umockdev's test bed."""

import json
import os
import signal
import socket
import subprocess
import time

import pytest

from rxsim import Rxsim

KDRX = os.environ["KDRX_TOOL"]
CODE_FLASH = 0xFFF80000
PRODUCT_TYPE = "12345678-9abc-def0-1122-334455667788"


def kdrx(*arguments, env=None, timeout=60):
    return subprocess.run([KDRX, *map(str, arguments)], capture_output=True, text=True, env=env, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def under_testbed(board, *arguments):
    """Runs the tool where the board's USB side is: umockdev's test bed."""
    folder = board.control_ok("usb")
    env = dict(os.environ, UMOCKDEV_DIR=folder)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return subprocess.run(["umockdev-wrapper", KDRX, *map(str, arguments)], capture_output=True, text=True, env=env,
                          timeout=60, stdin=subprocess.DEVNULL)


def text_fields(output):
    """'key   value' lines of the text output as a dict."""
    fields = {}
    for line in output.splitlines():
        key, _, value = line.partition("  ")
        fields[key.strip()] = value.strip()
    return fields


def srec_file(path, data, address):
    """An S3 file made by srec_cat, independent of the loader under test."""
    raw = path.with_suffix(".raw")
    raw.write_bytes(data)
    subprocess.run(["srec_cat", str(raw), "-binary", "-offset", hex(address), "-o", str(path), "-motorola",
                    "-address-length=4"], check=True, capture_output=True)
    return path


@pytest.fixture
def board():
    with Rxsim("--device-number", "7", "--product-type", PRODUCT_TYPE, "--firmware-version", "0x01020304") as b:
        yield b


def test_info_in_text_and_json(board):
    shown = kdrx("info", board.target)
    assert shown.returncode == 0, shown.stderr
    fields = text_fields(shown.stdout)
    assert fields["interface"] == "LAN"
    assert fields["firmware version"] == "0x01020304"
    assert fields["mode"].startswith("normal")
    assert fields["product type"] == PRODUCT_TYPE
    assert fields["device number"] == "7"

    board.control_ok("mode flash")
    info = json.loads(kdrx("info", board.target, "--json").stdout)
    assert info["interface"] == "lan" and info["user_boot"] is False
    assert info["firmware_version"] == 0x01020304
    assert (info["mode"], info["mode_code"]) == ("flash", 0x1002)
    assert info["product_info"] == {"product_type": PRODUCT_TYPE, "device_number": 7}


def test_list_and_info_on_usb():
    with Rxsim("--usb", "serial=RX000001", "--usb-board", "serial=RX000002,mode=user-boot") as board:
        listed = under_testbed(board, "list", "--usb", "--json")
        assert listed.returncode == 0, listed.stderr
        assert json.loads(listed.stdout)["boards"] == [
            {"interface": "usb", "serial": "RX000001", "target": "usb:RX000001"},
            {"interface": "usb", "serial": "RX000002", "target": "usb:RX000002"},
        ]
        text = under_testbed(board, "list", "--usb")
        assert text.stdout.split() == ["usb", "RX000001", "usb", "RX000002"]

        info = under_testbed(board, "info", "usb:RX000001", "--json")
        assert info.returncode == 0, info.stderr
        info = json.loads(info.stdout)
        assert (info["interface"], info["serial"], info["mode"]) == ("usb", "RX000001", "normal")


def test_list_on_usb_leaves_out_other_devices():
    with Rxsim("--usb", "serial=RX000001", "--usb-device", "1234:5678") as board:
        listed = under_testbed(board, "list", "--usb", "--json")
        assert [b["serial"] for b in json.loads(listed.stdout)["boards"]] == ["RX000001"]


def test_flash_write_erases_only_touched_blocks_and_reads_back(board, tmp_path):
    image = os.urandom(512 * 1024 - 0x8000)  # all but the top 32 KiB (EB00..EB07)
    path = srec_file(tmp_path / "program.mot", image, CODE_FLASH)
    board.control_ok("write 0xFFFFF000 a5a5a5a5")  # EB00, which the image does not touch

    written = kdrx("flash", "write", board.target, path)
    assert written.returncode == 0, written.stderr
    assert written.stderr == ""  # no progress on a pipe
    assert written.stdout.count("\n") == 1 and "verified" in written.stdout
    assert board.read(CODE_FLASH, 4096) == image[:4096]
    assert board.read(0xFFFFF000, 4) == bytes.fromhex("a5a5a5a5")

    back = tmp_path / "back.bin"
    read = kdrx("flash", "read", board.target, back, "--address", CODE_FLASH, "--size", len(image))
    assert read.returncode == 0, read.stderr
    assert back.read_bytes() == image


def test_flash_write_of_a_binary_image_and_progress_as_json(board, tmp_path):
    path = tmp_path / "image.bin"
    path.write_bytes(bytes(range(256)) * 5 + b"\x42")  # 1281 bytes: the last unit is padded with 0xFF
    result = kdrx("flash", "write", board.target, path, "--address", 0xFFFFF000, "--progress", "json")
    assert result.returncode == 0, result.stderr
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    phases = [line["phase"] for line in lines if "phase" in line]
    assert phases[0] == "erase" and "write" in phases and phases[-1] == "verify"
    writes = [line for line in lines if line.get("phase") == "write"]
    assert writes[-1]["finished"] and writes[-1]["done"] == writes[-1]["total"] == 6 * 256
    assert lines[-1]["result"] == "ok" and lines[-1]["units"] == 6
    assert board.read(0xFFFFF500, 2) == b"\x42\xff"


def test_verify_catches_a_unit_that_reads_back_changed(board, tmp_path):
    path = srec_file(tmp_path / "p.mot", bytes(1024), CODE_FLASH + 0x400)
    board.control_ok("fault 0x0104 1 corrupt")
    result = kdrx("flash", "write", board.target, path)
    assert result.returncode == 1
    assert "verify failed at 0xFFF80400: wrote 0x00, read back 0xFF" in result.stderr
    skipped = kdrx("flash", "write", board.target, path, "--no-verify")  # the fault is used up; no read at all
    assert skipped.returncode == 0 and "not verified" in skipped.stdout


def test_failures_name_the_status_and_hint(tmp_path):
    with Rxsim("--password", "secret") as board:
        refused = kdrx("info", board.target)
        assert refused.returncode == 1
        assert "KD_AUTH_REJECTED" in refused.stderr and "hint:" in refused.stderr
        env = dict(os.environ, KDRX_PASSWORD="secret")
        assert kdrx("info", board.target, env=env).returncode == 0
        password_file = tmp_path / "password"
        password_file.write_text("secret\n")
        assert kdrx("info", board.target, "--password-file", password_file).returncode == 0

    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    unreachable = kdrx("info", f"lan:127.0.0.1:{port}")
    assert unreachable.returncode == 1
    assert "KD_SOCKET_ERROR" in unreachable.stderr and "Connection refused" in unreachable.stderr


def record(kind, address, data):
    """One S-record line with a correct checksum."""
    width = {"0": 2, "1": 2, "2": 3, "3": 4, "9": 2}[kind]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + data
    return f"S{kind}{body.hex().upper()}{(~sum(body)) & 0xFF:02X}"


GOOD = record("3", CODE_FLASH, bytes(range(8)))


@pytest.mark.parametrize("lines, message", [
    (None, "no such file"),
    ([record("0", 0, b"hdr"), record("9", 0, b"")], "holds no data records"),
    ([GOOD, "S3 oops"], "p.mot:2: not an S-record line"),
    ([GOOD, GOOD[:-2] + "00"], "p.mot:2: S-record checksum does not match"),
    ([GOOD, record("1", 0, b"")[:6]], "p.mot:2: not an S-record line"),
    ([record("3", 0x1000, bytes(8))], "has data outside code flash"),
])
def test_program_files_that_cannot_be_written(board, tmp_path, lines, message):
    path = tmp_path / "p.mot"
    if lines is not None:
        path.write_text("\r\n".join(lines) + "\r\n")
    result = kdrx("flash", "write", board.target, path)
    assert (result.returncode, message in result.stderr) == (1, True), result.stderr
    assert board.read(CODE_FLASH, 8) == b"\xff" * 8  # nothing was written


def test_s_format_up_to_the_last_byte_of_the_address_space(board, tmp_path):
    path = tmp_path / "top.mot"
    path.write_text(record("3", 0xFFFFFFF0, bytes(range(1, 17))) + "\n")
    result = kdrx("flash", "write", board.target, path)
    assert result.returncode == 0, result.stderr
    assert board.read(0xFFFFFFF0, 16) == bytes(range(1, 17))


@pytest.mark.parametrize("arguments, message", [
    (["info"], "TARGET is required"),
    (["info", "serial:1"], "bad target"),
    (["info", "pi:x/seven"], "decimal"),
    (["frobnicate"], ""),
    (["flash", "write", "lan:127.0.0.1:1", "x.mot", "--erase", "some"], "--erase"),
    (["flash", "read", "lan:127.0.0.1:1", "out.bin", "--address", "0x1000"], "outside code flash"),
    (["flash", "read", "lan:127.0.0.1:1", "out.bin", "--size", "0x20x"], "bad --size"),
    (["mem", "write", "lan:127.0.0.1:1", "--address", "0", "--hex", "abc"], "--hex"),
])
def test_bad_usage_exits_with_2(arguments, message):
    result = kdrx(*arguments)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr


def test_a_failed_read_leaves_no_file(board, tmp_path):
    out = tmp_path / "flash.bin"
    out.write_bytes(b"old contents")
    board.control_ok("fault 0x0104 1 error 0x0010")
    result = kdrx("flash", "read", board.target, out, "--size", 4096)
    assert result.returncode == 1 and "KD_INVALID_ARGS" in result.stderr
    assert out.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["flash.bin"]  # no temporary file left


def test_data_flash_and_memory_round_trips(board, tmp_path):
    record = bytes(range(128)) * 3
    path = tmp_path / "record.bin"
    path.write_bytes(record)
    written = kdrx("dflash", "write", board.target, path, "--address", 0x00100800)
    assert written.returncode == 0, written.stderr
    assert board.read(0x00100800, len(record)) == record
    blank = json.loads(kdrx("dflash", "blank", board.target, "--address", 0x00100800, "--size", 0x800, "--json").stdout)
    assert blank["programmed_units"] == [0x00100800, 0x00100880, 0x00100900]

    product_info = board.read(0x00105000, 128)  # DB10, where the board keeps its own records
    path.write_bytes(b"\x55" * 128)
    refused = kdrx("dflash", "write", board.target, path, "--address", 0x00105000)
    assert refused.returncode == 1 and "DB10" in refused.stderr
    assert board.read(0x00105000, 128) == product_info  # neither erased nor written

    assert kdrx("mem", "write", board.target, "--address", 0x100, "--hex", "DEADBEEF").returncode == 0
    shown = json.loads(kdrx("mem", "read", board.target, "--address", 0x100, "--size", 4, "--json").stdout)
    assert shown["hex"] == "deadbeef"


def wait_for_notification(board, on):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if (f"notify={'on' if on else 'off'}") in board.control_ok("state"):
            return
        time.sleep(0.05)
    raise AssertionError("the board's event notification did not change")


def test_events_as_json_lines_and_ctrl_c(board):
    watch = subprocess.Popen([KDRX, "events", board.target, "--json", "--count", "3"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        wait_for_notification(board, True)
        board.control_ok("event 0 5 100 3 1")
        out, err = watch.communicate(timeout=20)
    finally:
        watch.kill()
    assert watch.returncode == 0, err
    events = [json.loads(line) for line in out.splitlines()]
    assert [(e["message"], e["wparam"], e["lparam"]) for e in events] == [(0x8001, 5, 100), (0x8001, 5, 101),
                                                                        (0x8001, 5, 102)]
    wait_for_notification(board, False)

    watch = subprocess.Popen([KDRX, "events", board.target], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_notification(board, True)
        board.control_ok("event 0x9000 1 2")
        first = watch.stdout.readline()
        watch.send_signal(signal.SIGINT)
        watch.wait(20)
    finally:
        watch.kill()
    assert "message=0x9000" in first and "wparam=0x00000001" in first
    assert watch.returncode == 0
    wait_for_notification(board, False)  # monitoring was switched off before the exit


def test_settings_file_time_out_and_user_log(board, tmp_path):
    settings = tmp_path / "KD_RX.ini"
    settings.write_text(f"[LAN]\nPortNumber={board.port}\n")
    by_setting = kdrx("info", "lan:127.0.0.1", "--ini", settings, "--json")  # the port comes from the file
    assert by_setting.returncode == 0, by_setting.stderr
    assert json.loads(by_setting.stdout)["firmware_version"] == 0x01020304
    assert kdrx("info", "lan:127.0.0.1", "--ini", tmp_path / "missing.ini").returncode == 1

    logged = kdrx("-v", "info", board.target)
    assert "LANデバイスをオープンしました" in logged.stderr  # the library's log, from UTF-16

    board.control_ok("fault 0x0001 1 delay 1500")
    late = kdrx("info", board.target, "--timeout", 300)
    assert late.returncode == 1 and "KD_TIMEOUT" in late.stderr
