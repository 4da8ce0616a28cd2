"""A private network namespace and Wine prefix for one pytest process (one xdist worker)."""

import ctypes
import os
import pathlib
import shutil
import subprocess
import tempfile

CLONE_NEWNET = 0x40000000
ADDR_NO_RANDOMIZE = 0x0040000

# As scripts/wine_prefix.sh: no Gecko or Mono, and shortcuts stay inside the prefix.
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}

REPO = pathlib.Path(__file__).resolve().parents[3]
# Set to the root that scripts/wine10_root.sh makes, the sandbox's Wine is that root's Wine 10,
# which reports the real owner of every Windows program's connection; otherwise it is the
# machine's Wine 8, which reports none.
WINE10_ROOT = os.environ.get("VELMORA_WINE10_ROOT") or None
IN_WINE10_ROOT = str(REPO / "scripts" / "in_wine10_root.sh")


def wine_command(args):
    """`args` (wine, wineserver, ...) as they run in this run's Wine."""
    return [IN_WINE10_ROOT, *args] if WINE10_ROOT else list(args)


def owners_are_reported():
    return WINE10_ROOT is not None


def check_visible_in_wine10_root(path):
    """The Wine 10 root sees the machine's temporary folder and nothing else of it."""
    tmp = pathlib.Path(tempfile.gettempdir()).resolve()
    if WINE10_ROOT and not pathlib.Path(path).resolve().is_relative_to(tmp):
        raise RuntimeError(f"{path} is outside {tmp}, so Wine 10 in its root cannot see it: "
                           f"set VELMORA_E2E_DIR to a folder under {tmp}")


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
    """A fresh prefix made by the same script as `make test` uses (in the Wine 10 root when the
    run's Wine is that one)."""
    check_visible_in_wine10_root(prefix)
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
        check_visible_in_wine10_root(self.root)
        if self.prefix.exists():
            shutil.rmtree(self.prefix)
        self.root.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cp", "-a", str(self.template), str(self.prefix)], check=True)
        # The copied link names the template's server; this prefix gets its own.
        (self.prefix / "wineserver").unlink(missing_ok=True)
        subprocess.run(wine_command(["wineserver", "-p"]), env=self.env, check=True)
        # The first program starts the prefix's services, which keep its output open: start them
        # now, with nothing to hold, so later programs' pipes end when the programs end.
        subprocess.run(wine_command(["wine", "wineboot"]), env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        subprocess.run(wine_command(["wineserver", "-k"]), env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(wine_command(["wineserver", "-w"]), env=self.env, stderr=subprocess.DEVNULL,
                       timeout=60)

    def restart(self):
        """A new wineserver for the same prefix, started from this process (so inside its network
        namespace): what Wine reads only when it starts, such as the drives' types, is read again.
        Every Windows program of the prefix ends."""
        self.stop()
        subprocess.run(wine_command(["wineserver", "-p"]), env=self.env, check=True)
        subprocess.run(wine_command(["wine", "wineboot"]), env=self.env, stdin=subprocess.DEVNULL,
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

    def program_path(self, program):
        """The Windows path of a program of the build, as the sandbox's Wine can start it: the
        Wine 10 root sees no folder of the build, so there it runs from a copy in the prefix."""
        program = pathlib.Path(program)
        if not WINE10_ROOT:
            return self.windows_path(program)
        copy = self.drive_c / "test-tools" / program.parent.name / program.name
        if not copy.exists():
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(program, copy)
        return self.windows_path(copy)

    def popen(self, args, extra_env=None, **kwargs):
        return subprocess.Popen(wine_command(["wine", *args]),
                                env=dict(self.env, **(extra_env or {})), **kwargs)

    def run(self, args, timeout=60, extra_env=None, **kwargs):
        return subprocess.run(wine_command(["wine", *args]),
                              env=dict(self.env, **(extra_env or {})), timeout=timeout, **kwargs)
