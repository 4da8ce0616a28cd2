"""An install folder: the hub's programs copied into a fresh folder whose path holds a space, and
the files through which the tests steer and observe the stand-in Core."""

import hashlib
import pathlib
import shutil
import tempfile

from .processes import WindowsProcess, processes_started_from, wait_until

HUB_READY_LINE = "helper hub ready on 127.0.0.1:47890"
CORE = "NimbrelCore.exe"
PROGRAMS = ("hub-console.exe", "helper.exe", CORE)


class InstallFolder:
    """By default a fresh folder of its own under Program Files; `folder` (made here) puts the
    programs elsewhere, such as `helper\\` below the host's folder as the setup program does."""

    def __init__(self, sandbox, programs_dir, tools_dir, folder=None):
        self.sandbox = sandbox
        self.tools_dir = pathlib.Path(tools_dir)
        if folder is None:
            program_files = sandbox.drive_c / "Program Files"
            program_files.mkdir(parents=True, exist_ok=True)
            self.path = pathlib.Path(tempfile.mkdtemp(prefix="Velmora Helper ", dir=program_files))
        else:
            self.path = pathlib.Path(folder)
            self.path.mkdir(parents=True)
        self._processes = []
        for name in PROGRAMS:
            shutil.copy2(pathlib.Path(programs_dir) / name, self.path / name)

    def windows_path(self, name=""):
        base = self.sandbox.windows_path(self.path)
        return base + "\\" + name if name else base

    # The stand-in Core -------------------------------------------------------------------------

    @property
    def core(self):
        return self.path / CORE

    def core_sha256(self):
        digest = hashlib.sha256()
        with open(self.core, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        return digest.hexdigest()

    def write_core_script(self, *commands):
        """The stand-in's behaviour for its next starts: `stderr <text>`, `stderr-hex <hex>`,
        `stdout <text>`, `sleep <ms>`, `exit <code>`, `run`, `stderr-every <ms> <text>`, `child`,
        `child-slow-exit <ms>`."""
        (self.path / "NimbrelCore.script").write_text("".join(c + "\n" for c in commands))

    def core_calls(self):
        """(pid, argument) of every Core start so far, oldest first."""
        calls_file = self.path / "NimbrelCore.calls"
        if not calls_file.exists():
            return []
        calls = []
        for line in calls_file.read_text(errors="replace").splitlines():
            pid, _, argument = line.partition(" ")
            calls.append((int(pid), argument))
        return calls

    def wait_for_core_call(self, pid, timeout=15):
        return wait_until(lambda: [c for c in self.core_calls() if c[0] == pid], timeout,
                          what=f"Core {pid} writing its calls line")[0]

    def pad_core(self, size):
        """Makes the Core file `size` bytes long (a sparse tail after the program, which the loader
        ignores), so that hashing it takes a while."""
        with open(self.core, "r+b") as f:
            f.truncate(size)

    def hub_processes(self):
        """Linux PIDs of the hub-console.exe processes started from this folder."""
        return processes_started_from(self.windows_path("hub-console.exe"))

    def running_cores(self):
        """Linux PIDs of the Core processes started from this folder that still run."""
        return processes_started_from(self.windows_path(CORE))

    # Programs ----------------------------------------------------------------------------------

    def start_hub(self, *args, timeout=60, extra_env=None):
        """hub-console.exe from this folder with `args` (and `extra_env`, such as a WINEDEBUG of
        its own), serving once its ready line has come."""
        hub = self._track(WindowsProcess(
            self.sandbox, [self.windows_path("hub-console.exe"), *args], cwd=self.path,
            extra_env=extra_env))
        try:
            hub.expect_line(HUB_READY_LINE, timeout)
        except BaseException:
            if hub.running():
                hub.finish(timeout=10)
            raise
        return hub

    def start_probe(self, *args, ready, timeout=30):
        """The probe test tool, after it has printed its `ready` line."""
        probe = self._track(WindowsProcess(
            self.sandbox, [self.sandbox.program_path(self.tools_dir / "probe.exe"), *args],
            cwd=self.path))
        probe.expect_line(ready, timeout)
        return probe

    def _track(self, process):
        self._processes.append(process)
        return process

    def stop_programs(self):
        """Ends what a failed test left running, so the worker's next test finds the port free."""
        for process in self._processes:
            if process.running():
                try:
                    process.finish(timeout=30)
                except Exception:
                    pass
