"""The setup program that `make package` builds (Velmora-Setup-<version>.exe), run silently, and
what an installation leaves on the machine: the install folder, the helper service, the entry
under installed apps and the Start-menu shortcut."""

import base64
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

from .host import HOST_FILES, HostInstall
from .processes import processes_started_from

PRODUCT = "Velmora"
SERVICE_NAME = "NimbrelHelperService"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE_NAME
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
SESSION_MANAGER_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
SHORTCUT = ("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", PRODUCT + ".lnk")
HELPER = "helper\\helper.exe"
CORE = "helper\\NimbrelCore.exe"
UNINSTALLER = "uninstall.exe"
# Where an upgrade keeps the previous version while it runs, and what waits there for a restart.
PREVIOUS = "setup-previous"
LOG_NAME = PRODUCT + "-Setup.log"
UNINSTALL_LOG_NAME = PRODUCT + "-Uninstall.log"

# Setup's exit status when it failed (NSIS: 1 is a cancel by the user).
FAILED = 2


def product_version(repo):
    """The version in the tree's VERSION file, e.g. "2026.12.5.1"."""
    return (pathlib.Path(repo) / "VERSION").read_text().strip()


def setup_program_name(version):
    return f"{PRODUCT}-Setup-{version}.exe"


def sha256_of(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def run_command_line(sandbox, line, timeout, extra_env=None):
    """Runs a Windows command line as written. NSIS reads `/D=` and `_?=` only unquoted at the end
    of its command line, while `wine` quotes every argument that holds a space; `cmd /c` hands the
    line on unchanged."""
    return sandbox.run(["cmd", "/c", line], timeout=timeout, extra_env=extra_env,
                       stdin=subprocess.DEVNULL, capture_output=True).returncode


def temp_log(sandbox, name):
    """The text of the log `name` in the temporary folder of the prefix's programs, or None."""
    done = sandbox.run(["cmd", "/c", "echo %TEMP%"], stdin=subprocess.DEVNULL, capture_output=True)
    path = linux_path(sandbox, done.stdout.decode().strip()) / name
    try:
        return path.read_bytes().decode("utf-16")
    except FileNotFoundError:
        return None


def linux_path(sandbox, windows_path):
    """The Linux path of a path on the prefix's drive C:."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    return sandbox.drive_c.joinpath(*windows_path[3:].split("\\"))


def registry_values(sandbox, key, value=None):
    """The values of a registry key as `reg query` shows them (name -> text), or None when the key
    (or the one value asked for) does not exist."""
    query = ["reg", "query", key] + (["/v", value] if value else [])
    done = sandbox.run(query, stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode != 0:
        return None
    values = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


class SetupProgram:
    """The setup program of `version` from the layout folder `make build` filled (`layout`, by
    default the program's own folder), copied into the prefix under a path without a space."""

    def __init__(self, sandbox, exe, version, layout=None):
        self.sandbox = sandbox
        self.version = version
        self.layout = pathlib.Path(layout or pathlib.Path(exe).parent)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="setup-", dir=sandbox.drive_c))
        shutil.copy2(exe, folder / pathlib.Path(exe).name)
        self.path = folder / pathlib.Path(exe).name

    def command_line(self, folder):
        line = self.sandbox.windows_path(self.path) + " /S"
        return line + " /D=" + folder if folder else line

    def install(self, folder=None, quoted=False, timeout=240, extra_env=None):
        """A silent install (into `folder`, a Windows path, when given); the exit status. With
        `quoted`, `/D=` goes as scripts pass it: Wine's command-line builder quotes the argument
        when the folder's name holds a space."""
        if quoted:
            assert folder and " " in folder, folder
            return self.sandbox.run([self.sandbox.windows_path(self.path), "/S", "/D=" + folder],
                                    timeout=timeout, extra_env=extra_env,
                                    stdin=subprocess.DEVNULL, capture_output=True).returncode
        return run_command_line(self.sandbox, self.command_line(folder), timeout, extra_env)

    def start_install(self, folder=None, extra_env=None):
        """The same, without waiting: the running process."""
        return self.sandbox.popen(["cmd", "/c", self.command_line(folder)], extra_env=extra_env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def log(self):
        """The log of the last run (%TEMP%\\Velmora-Setup.log), or None when there is none."""
        return temp_log(self.sandbox, LOG_NAME)

    def judge(self, cases):
        """The testing build's verdicts on security descriptors: `cases` are (what the element is:
        "chain", "files" or "owner"; the descriptor's bytes); the verdicts in their order,
        "passes" or why not."""
        folder = pathlib.Path(tempfile.mkdtemp(prefix="judge-", dir=self.sandbox.drive_c))
        try:
            (folder / "cases.txt").write_text(
                "".join(f"{role} {base64.b64encode(sd).decode()}\r\n" for role, sd in cases))
            env = {"VELMORA_SETUP_JUDGE": self.sandbox.windows_path(folder)}
            done = self.sandbox.run([self.sandbox.windows_path(self.path), "/S"], timeout=60,
                                    extra_env=env, stdin=subprocess.DEVNULL, capture_output=True)
            assert done.returncode == 0, done
            return (folder / "verdicts.txt").read_bytes().decode("utf-16-le").splitlines()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def layout_digests(self):
        """SHA-256 of every file that setup installs from the layout, by relative path (forward
        slashes): all but the uninstaller, which setup writes itself."""
        names = {*HOST_FILES, HELPER.replace("\\", "/"), CORE.replace("\\", "/")}
        names |= {p.relative_to(self.layout).as_posix()
                  for p in (self.layout / "data").rglob("*") if p.is_file()}
        return {name: sha256_of(self.layout / name) for name in names}

    def expected_files(self):
        """What an installation holds (relative paths with forward slashes)."""
        return {*self.layout_digests(), UNINSTALLER}

    def remove(self):
        shutil.rmtree(self.path.parent, ignore_errors=True)


class Installation:
    """An install folder "C:\\Program Files\\Velmora <random>" and what the setup program registers
    for it."""

    def __init__(self, sandbox):
        self.sandbox = sandbox
        self._hosts = []
        self.place_under(sandbox.drive_c / "Program Files")

    def place_under(self, parent):
        """Moves the installation, before anything is installed, to a new name in `parent`."""
        parent.mkdir(parents=True, exist_ok=True)
        # A name only: setup makes the folder.
        self.path = pathlib.Path(tempfile.mkdtemp(prefix=PRODUCT + " ", dir=parent))
        self.path.rmdir()

    def windows_path(self, name=""):
        base = self.sandbox.windows_path(self.path)
        return base + "\\" + name if name else base

    def files(self):
        """Every file below the folder, as relative paths with forward slashes."""
        if not self.path.exists():
            return set()
        return {p.relative_to(self.path).as_posix() for p in self.path.rglob("*") if p.is_file()}

    def digests(self):
        """SHA-256 of every file below the folder, by relative path."""
        return {name: sha256_of(self.path / name) for name in self.files()}

    def entry(self):
        return registry_values(self.sandbox, UNINSTALL_KEY)

    def estimated_size_kib(self):
        return int(self.entry()["EstimatedSize"], 16)

    def size_kib(self, skip=PREVIOUS):
        """The size of the installed files in KiB, without those in the folder `skip`."""
        return sum((self.path / name).stat().st_size for name in self.files()
                   if not name.startswith(skip + "/")) // 1024

    def removed_at_restart(self):
        """The Windows paths of the files and folders below this folder that are to be deleted
        at the next restart (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT)."""
        values = registry_values(self.sandbox, SESSION_MANAGER_KEY, "PendingFileRenameOperations")
        if not values:
            return set()
        # Source and target alternate; an empty target is a deletion. `reg` shows "\0" between.
        entries = values.get("PendingFileRenameOperations", "").split("\\0")
        folder = self.windows_path().lower() + "\\"
        return {source.removeprefix("\\??\\") for source, target in zip(entries[::2], entries[1::2])
                if target == "" and source.removeprefix("\\??\\").lower().startswith(folder)}

    def set_entry_version(self, version):
        done = self.sandbox.run(["reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/t", "REG_SZ",
                                 "/d", version, "/f"], stdin=subprocess.DEVNULL, capture_output=True)
        assert done.returncode == 0, done.stderr

    def service_registration(self):
        return registry_values(self.sandbox, SERVICE_KEY)

    @property
    def shortcut(self):
        return self.sandbox.drive_c.joinpath(*SHORTCUT)

    def service_processes(self):
        """Linux PIDs of the running helper.exe processes started from this folder."""
        return processes_started_from(self.windows_path(HELPER))

    def running_cores(self):
        return processes_started_from(self.windows_path(CORE))

    def uninstall(self):
        """`uninstall.exe /S` as Windows runs it from the entry. The uninstaller hands the work to
        a copy of itself in the temporary folder and returns at once: wait for the effects."""
        done = self.sandbox.run([self.windows_path(UNINSTALLER), "/S"], timeout=60,
                                stdin=subprocess.DEVNULL, capture_output=True)
        assert done.returncode == 0, done.stderr

    def uninstall_log(self):
        """The uninstaller's log of its last run (%TEMP%\\Velmora-Uninstall.log), or None."""
        return temp_log(self.sandbox, UNINSTALL_LOG_NAME)

    def uninstall_and_wait(self, timeout=120):
        """The uninstaller run from a copy outside the folder with `_?=` naming the folder, the way
        to wait for the uninstall and read its exit status; the status."""
        copy = pathlib.Path(tempfile.mkdtemp(prefix="uninstall-", dir=self.sandbox.drive_c))
        try:
            shutil.copy2(self.path / UNINSTALLER, copy / UNINSTALLER)
            line = f"{self.sandbox.windows_path(copy / UNINSTALLER)} /S _?={self.windows_path()}"
            return run_command_line(self.sandbox, line, timeout)
        finally:
            shutil.rmtree(copy, ignore_errors=True)

    def host(self, probe):
        """The installed tamsel.exe, started from this folder by the host tests' harness."""
        host = InstalledHost(self, probe)
        self._hosts.append(host)
        return host

    def remove_leftovers(self):
        """Leaves the worker's prefix as the test found it, whatever the test did: no host, no
        service (port 47890 free for the next test), no entry, no shortcut, no folder."""
        for host in self._hosts:
            host.stop_programs()
            host.remove()
        if self.service_registration() is not None:
            if (self.path / HELPER).exists():
                self.sandbox.run([self.windows_path(HELPER), "uninstall"], timeout=60,
                                 stdin=subprocess.DEVNULL, capture_output=True)
            if self.service_registration() is not None:
                for pid in self.service_processes():
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                self.sandbox.run(["sc", "delete", SERVICE_NAME], stdin=subprocess.DEVNULL,
                                 capture_output=True)
        for pid in processes_started_from(self.windows_path()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.sandbox.run(["reg", "delete", UNINSTALL_KEY, "/f"], stdin=subprocess.DEVNULL,
                         capture_output=True)
        self.shortcut.unlink(missing_ok=True)
        shutil.rmtree(self.path, ignore_errors=True)


class InstalledHost(HostInstall):
    """The host's harness over a folder that the setup program filled: nothing is copied, and the
    folder is the installation's to remove."""

    def __init__(self, installation, probe):
        self.sandbox = installation.sandbox
        self.probe = probe
        self.path = installation.path
        self.files_dir = pathlib.Path(tempfile.mkdtemp(prefix="host-test-", dir=self.sandbox.drive_c))
        self._runs = []
        self._fakes = []

    def remove(self):
        shutil.rmtree(self.files_dir, ignore_errors=True)


class SetupHold:
    """Holds the setup program built for the tests at its hooks (installer/testing/): pass `.env`
    to the install, wait until it reached a hook, change what it is about to use, release it."""

    def __init__(self, sandbox):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="setup-hold-", dir=sandbox.drive_c))
        self.env = {"VELMORA_SETUP_HOLD": sandbox.windows_path(self.folder)}

    def wait_until_reached(self, hook, running, timeout=120):
        """Waits until setup (the process `running`) stands at `hook`."""
        marker = self.folder / (hook + ".reached")
        deadline = time.monotonic() + timeout
        while not marker.exists():
            assert running.poll() is None, f"setup ended ({running.returncode}) before {hook}"
            assert time.monotonic() < deadline, f"setup never reached {hook}"
            time.sleep(0.05)

    def release(self, hook):
        (self.folder / (hook + ".reached")).unlink()

    def pass_through(self, hook, running):
        """Lets setup on past a hook at which it holds, as every hook does, that the test does not
        stand at."""
        self.wait_until_reached(hook, running)
        self.release(hook)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
