"""window-probe.exe: finds, inspects and pokes top-level windows in the worker's Wine session, and
stands in for a host window in a process of any image name (fake-host)."""

import json
import pathlib
import shutil
import subprocess

from .processes import WindowsProcess

PRODUCT_TITLE = "Velmora"

WM_CLOSE = 0x0010
WM_APP = 0x8000
WM_HOST_ACTIVATE = 0x8011
WM_HOST_NETWORK_CHANGED = 0x8052

WS_MAXIMIZEBOX = 0x00010000
WS_MINIMIZEBOX = 0x00020000
WS_THICKFRAME = 0x00040000
WS_SYSMENU = 0x00080000
WS_CAPTION = 0x00C00000
WS_EX_TOOLWINDOW = 0x00000080
WS_EX_APPWINDOW = 0x00040000


class WindowProbe:
    def __init__(self, sandbox, exe):
        self.sandbox = sandbox
        self.exe = pathlib.Path(exe)

    def run(self, *args, timeout=30):
        """One command; its JSON answer."""
        done = self.sandbox.run([self.sandbox.program_path(self.exe), *map(str, args)],
                               timeout=timeout, stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            raise AssertionError(f"window-probe {' '.join(map(str, args))} exited with "
                                 f"{done.returncode}: {done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout.decode().splitlines()[-1])

    def host_windows(self):
        """Every top-level window of the host's class: dicts with hwnd, pid, title and image (the
        Windows path of the owning process's program)."""
        return self.run("find")["windows"]

    def windows_of(self, image):
        """The host-class windows of the processes whose program is `image` (a Windows path)."""
        return [w for w in self.host_windows() if w["image"].lower() == image.lower()]

    def info(self, hwnd):
        return self.run("info", hwnd)

    def resources(self, program):
        """Icon group 101's images, the version record and manifest 1 of a program (Windows path)."""
        return self.run("resources", program)

    def post(self, hwnd, message, wparam=None, lparam=None):
        extra = [] if wparam is None else [wparam, lparam or 0]
        return self.run("post", hwnd, hex(message), *extra)

    def post_burst(self, hwnd, message, count):
        return self.run("post-burst", hwnd, hex(message), count)

    def close(self, hwnd):
        return self.post(hwnd, WM_CLOSE)

    def minimize_hide_tool(self, hwnd):
        return self.run("minimize-hide-tool", hwnd)

    def set_title(self, hwnd, title):
        return self.run("set-title", hwnd, title)

    def dpi(self):
        return self.run("dpi")["dpi"]

    def adapters(self):
        """The adapters as the system reports them (name, type, up, IPv6 addresses)."""
        return self.run("adapters")["adapters"]

    def start_fake_host(self, folder, image_name, title=PRODUCT_TITLE, timeout=30,
                        ignore_close=False, cwd=None):
        """A copy of the probe named `image_name` in `folder` showing a host-class window; with
        `ignore_close`, one that reports WM_CLOSE and stays."""
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.exe, folder / image_name)
        return FakeHost(self.sandbox, folder / image_name, title, timeout, ignore_close, cwd)


class FakeHost:
    """A host-class window in a process of its own; it reports the private messages it receives
    and closes when its standard input ends."""

    def __init__(self, sandbox, exe, title, timeout, ignore_close=False, cwd=None):
        self.image = sandbox.windows_path(exe)
        args = [self.image, "fake-host", title] + (["ignore-close"] if ignore_close else [])
        self.process = WindowsProcess(sandbox, args, cwd=cwd)
        line = self.process.next_line(timeout)
        if line is None:
            raise AssertionError(f"fake host ended early: {self.process.stderr_text()}")
        self.hwnd = json.loads(line)["hwnd"]

    def next_message(self, timeout):
        """The next private message number the window received, or None when it has ended."""
        line = self.process.next_line(timeout)
        return None if line is None else json.loads(line)["message"]

    def finish(self):
        return self.process.finish(timeout=30)
