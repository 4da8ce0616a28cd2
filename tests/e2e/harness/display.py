"""An X display of one pytest process's own (Xvfb), for the Windows GUI programs under Wine."""

import os
import select
import subprocess
import time

# Tall enough for the host window at 144 DPI (15 + 1155 pixels).
SCREEN = "1280x1600x24"


class XvfbDisplay:
    """Xvfb picks a free display number itself (-displayfd), so workers never collide. Start it
    inside the worker's network namespace: X clients reach it through an abstract socket, which is
    private to the namespace."""

    def __init__(self):
        self.process = None
        self.name = None

    def start(self, timeout=30):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = self._read_display_number(read_end, timeout)
        finally:
            if write_end is not None:
                os.close(write_end)
            os.close(read_end)
        self.name = f":{number}"
        return self.name

    def _read_display_number(self, read_end, timeout):
        deadline = time.monotonic() + timeout
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                self.stop()
                raise TimeoutError(f"Xvfb did not report its display within {timeout} s")
            chunk = os.read(read_end, 64)
            if not chunk:
                status = self.process.wait(timeout=10)
                raise RuntimeError(f"Xvfb ended with status {status} before it had a display")
            text += chunk
        return int(text)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def screenshot(self, png_path):
        """The whole screen as a PNG, for looking at a failure."""
        subprocess.run(f"xwd -root -silent -display {self.name} | convert xwd:- '{png_path}'",
                       shell=True, check=True, timeout=60)
