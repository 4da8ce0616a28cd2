"""Callers that are real Windows programs, for a Wine that reports connection owners (the Wine 10
stage): the host's folder "C:\\Program Files\\Velmora <random>" with the helper's programs in
`helper\\` below it, as the setup program lays them out, and copies of the loopback relay
(helper/tests/loopback_relay) under the names and folders whose caller the hub is to see. A
connection made to a relay's port reaches the hub over a connection of the relay's own."""

import pathlib
import re
import shutil
import tempfile

from .http import Http1Connection
from .install import InstallFolder
from .processes import WindowsProcess

RELAY = "loopback-relay.exe"
ELEVATED_RELAY = "loopback-relay-elevated.exe"  # its manifest asks for requireAdministrator
HOST = "tamsel.exe"
RELAY_READY = re.compile(r"relay on (\d+)$")


class Relay:
    """One running copy of the relay, started as `start_as` (a Windows path)."""

    def __init__(self, sandbox, start_as, cwd, timeout=30):
        self.start_as = start_as
        self.process = WindowsProcess(sandbox, [start_as], cwd=cwd)
        line = self.process.next_line(timeout)
        ready = RELAY_READY.match(line or "")
        if not ready:
            raise AssertionError(f"{start_as} printed {line!r}, not its port: "
                                 f"{self.process.stderr_text()!r}")
        self.address = ("127.0.0.1", int(ready.group(1)))

    def http1(self, timeout=30):
        return Http1Connection("1.1", timeout=timeout, address=self.address)

    def finish(self):
        if self.process.running():
            self.process.finish(timeout=30)


class OwnersLayout:
    def __init__(self, sandbox, programs_dir, tools_dir):
        self.sandbox = sandbox
        self.tools_dir = pathlib.Path(tools_dir)
        program_files = sandbox.drive_c / "Program Files"
        program_files.mkdir(parents=True, exist_ok=True)
        self.path = pathlib.Path(tempfile.mkdtemp(prefix="Velmora ", dir=program_files))
        self.helper = InstallFolder(sandbox, programs_dir, tools_dir, folder=self.path / "helper")
        self._relays = []
        self._copies = []

    def windows_path(self, name=""):
        base = self.sandbox.windows_path(self.path)
        return base + "\\" + name if name else base

    def start_relay(self, image, elevated=False, start_as=None):
        """A relay copied to `image` (a Linux path in the prefix) and started, by default by the
        copy's own Windows path."""
        image = pathlib.Path(image)
        if not image.exists():
            image.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(self.tools_dir / (ELEVATED_RELAY if elevated else RELAY), image)
            if not image.is_relative_to(self.path):
                self._copies.append(image)
        relay = Relay(self.sandbox, start_as or self.sandbox.windows_path(image), image.parent)
        self._relays.append(relay)
        return relay

    def share(self, server, name):
        """A Linux folder that Wine reaches as \\\\server\\name: a link in the prefix's
        dosdevices/unc, as a share of another machine would be reached."""
        folder = self.sandbox.prefix / f"share-{server}-{name}"
        folder.mkdir(exist_ok=True)
        link = self.sandbox.prefix / "dosdevices" / "unc" / server / name
        link.parent.mkdir(parents=True, exist_ok=True)
        if not link.is_symlink():
            link.symlink_to(folder)
        self._copies.append(link)
        return folder

    def start_host(self, start_as=None):
        """The relay as the installed host, `tamsel.exe` in the host's folder."""
        return self.start_relay(self.path / HOST, start_as=start_as)

    def stop_programs(self):
        for relay in self._relays:
            try:
                relay.finish()
            except Exception:
                pass
        self.helper.stop_programs()

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
        for copy in self._copies:
            copy.unlink(missing_ok=True)
