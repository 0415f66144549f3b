"""rxsim as a child process for the Python tests (the kdrx tool's and the
package's): started with --port 0, its port read from the first line, its
control commands answered on stdin/stdout, stopped at the end."""

import os
import select
import subprocess
import time

RXSIM = os.environ.get("RXSIM", "rxsim")
REPLY_TIMEOUT = 10.0


class Rxsim:
    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            [RXSIM, "--port", "0", *arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._buffer = b""
        self.port = int(self._line().split()[0])

    def _line(self):
        # Reads the pipe's descriptor directly: a buffered reader would hide
        # lines it has already taken from the pipe from select().
        deadline = time.monotonic() + REPLY_TIMEOUT
        fd = self.process.stdout.fileno()
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TimeoutError("rxsim did not answer")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise RuntimeError("rxsim ended")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode()

    def control(self, command):
        """Sends one control line; returns the reply's lines."""
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        first = self._line()
        lines = [first]
        if first.startswith("ok lines="):
            lines += [self._line() for _ in range(int(first.split("=")[1]))]
        return lines

    def control_ok(self, command):
        reply = self.control(command)
        if not reply[0].startswith("ok"):
            raise RuntimeError(f"rxsim refused {command!r}: {reply[0]}")
        return reply[0][3:]

    def read(self, address, length):
        """Board memory as the board holds it (not through kdrx)."""
        return bytes.fromhex(self.control_ok(f"read {address:#x} {length}").split()[-1])

    @property
    def target(self):
        return f"lan:127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            try:
                self.control("quit")
                self.process.wait(5)
            except Exception:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
