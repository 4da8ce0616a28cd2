"""An X display of one pytest process's own (Xvfb), for the Windows GUI programs under Wine."""

import pathlib
import socket
import subprocess
import tempfile
import time

# Tall enough for the host window at 144 DPI (15 + 1155 pixels).
SCREEN = "1280x1600x24"


class XvfbDisplay:
    """Xvfb on a display number that no other server holds. The worker's Xvfb runs inside its
    network namespace, where X clients reach it through an abstract socket private to that
    namespace. -displayfd is of no use there: it skips the lock file and takes the first number
    whose socket is free, and every namespace's sockets look free. So the number is chosen here
    and the server's lock file settles a race: a server that finds its number taken ends at once,
    and the next number is tried."""

    FIRST_NUMBER = 100
    ATTEMPTS = 200

    def __init__(self):
        self.process = None
        self.name = None
        self.log = tempfile.TemporaryFile()

    def start(self, timeout=30):
        number = self.FIRST_NUMBER
        for _ in range(self.ATTEMPTS):
            while pathlib.Path(f"/tmp/.X{number}-lock").exists():
                number += 1
            if self._try_start(number, timeout):
                self.name = f":{number}"
                return self.name
            number += 1
        raise RuntimeError(f"no free X display from :{self.FIRST_NUMBER} on: {self._log_text()}")

    def _try_start(self, number, timeout):
        """True once Xvfb serves display `number`; False when it ended (the number was taken)."""
        self.process = subprocess.Popen(
            ["Xvfb", f":{number}", "-screen", "0", SCREEN, "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if accepts_clients(number):
                return True
            if time.monotonic() > deadline:
                log = self._log_text()
                self.stop()
                raise TimeoutError(f"Xvfb did not start within {timeout} s: {log}")
            time.sleep(0.02)
        return False

    def _log_text(self):
        self.log.seek(0)
        return self.log.read()[-2000:].decode(errors="replace")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def accepts_clients(number):
    """Whether an X server of this network namespace listens on display `number`."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(f"\0/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False
