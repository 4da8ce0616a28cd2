"""A private network namespace and Wine prefix for one pytest process (one xdist worker)."""

import ctypes
import os
import pathlib
import shutil
import subprocess

CLONE_NEWNET = 0x40000000
ADDR_NO_RANDOMIZE = 0x0040000

# As scripts/wine_prefix.sh: no Gecko or Mono, and shortcuts stay inside the prefix.
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}


def enter_private_network():
    """Moves the calling thread (and every process and thread it starts later) into a network
    namespace of its own with the loopback up, so port 47890 is private to it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "unshare(CLONE_NEWNET) needs root: " + os.strerror(err))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def fix_address_layout():
    """Turns address randomisation off for every program this process starts from now on. Linux
    otherwise starts a program's brk heap anywhere in the 1 GiB above Wine's loader, and about one
    Wine start in two thousand puts it over the page of shared user data at 0x7ffe0000: the
    program dies before it runs (as scripts/wine_prefix.sh explains)."""
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        err = ctypes.get_errno()
        raise OSError(err, "personality(ADDR_NO_RANDOMIZE): " + os.strerror(err))


def make_template_prefix(prefix, repo):
    """A fresh prefix made by the same script as `make test` uses."""
    subprocess.run(
        ["bash", "-c", '. scripts/wine_prefix.sh && make_template_prefix "$1"', "-", str(prefix)],
        cwd=repo, check=True, stdin=subprocess.DEVNULL)


class WineSandbox:
    """A copy of the run's template prefix with a persistent, primed wineserver of its own. The
    server must be started inside the private network namespace so Windows sockets land there."""

    def __init__(self, template, root):
        self.template = pathlib.Path(template)
        self.root = pathlib.Path(root)
        self.prefix = self.root / "prefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), **WINE_ENV)

    def start(self):
        if self.prefix.exists():
            shutil.rmtree(self.prefix)
        self.root.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cp", "-a", str(self.template), str(self.prefix)], check=True)
        # The copied link names the template's server; this prefix gets its own.
        (self.prefix / "wineserver").unlink(missing_ok=True)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # The first program starts the prefix's services, which keep its output open: start them
        # now, with nothing to hold, so later programs' pipes end when the programs end.
        subprocess.run(["wine", "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)

    def restart(self):
        """A new wineserver for the same prefix, started from this process (so inside its network
        namespace): what Wine reads only when it starts, such as the drives' types, is read again.
        Every Windows program of the prefix ends."""
        self.stop()
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        subprocess.run(["wine", "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    def windows_path(self, path):
        """The Windows form of a Linux path: C: for the prefix's own drive, Z: for the rest."""
        path = pathlib.Path(path).resolve()
        try:
            rest = path.relative_to(self.drive_c.resolve())
            return "C:\\" + "\\".join(rest.parts)
        except ValueError:
            return "Z:" + str(path).replace("/", "\\")

    def popen(self, args, extra_env=None, **kwargs):
        return subprocess.Popen(["wine", *args], env=dict(self.env, **(extra_env or {})), **kwargs)

    def run(self, args, timeout=60, extra_env=None, **kwargs):
        return subprocess.run(["wine", *args], env=dict(self.env, **(extra_env or {})),
                              timeout=timeout, **kwargs)
