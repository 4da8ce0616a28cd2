"""The desktop host as installed: tamsel.exe, the engine and plugin libraries and data\\ copied
into a fresh folder whose path holds a space, started from there, and observed through the
stand-in engine's outbox (events and calls, one JSON object a line) and steered through its
inbox (method calls from the Dart side)."""

import json
import pathlib
import shutil
import subprocess
import tempfile

from .processes import WindowsProcess, processes_started_from, wait_until

PROGRAM = "tamsel.exe"
PLUGIN_LIBRARIES = (
    "file_selector_windows_plugin.dll",
    "flutter_udid_plugin.dll",
    "screen_retriever_windows_plugin.dll",
    "tray_manager_plugin.dll",
    "url_launcher_windows_plugin.dll",
    "window_manager_plugin.dll",
)
HOST_FILES = (PROGRAM, "flutter_windows.dll", *PLUGIN_LIBRARIES)
NETWORK_CHANNEL = "com.corlin.zarvel/realm_net"


class Outbox:
    """The engine's outbox file. Only complete lines count: the engine may be writing the next."""

    def __init__(self, path):
        self.path = pathlib.Path(path)

    def entries(self):
        try:
            data = self.path.read_bytes()
        except FileNotFoundError:
            return []
        complete = data[:data.rfind(b"\n") + 1]
        return [json.loads(line) for line in complete.decode("utf-8").splitlines() if line]

    def events(self, name):
        return [e for e in self.entries() if e.get("event") == name]

    def calls(self, channel=NETWORK_CHANNEL, method=None):
        return [e for e in self.entries()
                if e.get("channel") == channel and "method" in e
                and (method is None or e["method"] == method)]

    def replies(self, channel=NETWORK_CHANNEL):
        return [e["reply"] for e in self.entries() if e.get("channel") == channel and "reply" in e]

    def snapshots(self):
        return [c["args"] for c in self.calls(method="snapshot")]

    def window_messages(self):
        return [e["message"] for e in self.events("window-message")]

    def wait_for(self, select, count=1, timeout=30, what=None):
        """Polls until `select(self)` gives at least `count` items; returns them all."""
        def enough():
            items = select(self)
            return items if len(items) >= count else None
        return wait_until(enough, timeout, what=what or f"{count} outbox entries in {self.path.name}")


class Inbox:
    """The engine's inbox file: each line is delivered as a method call from the Dart side."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.path.write_bytes(b"")

    def send(self, method, args=None, channel=NETWORK_CHANNEL):
        line = json.dumps({"channel": channel, "method": method, "args": args},
                          separators=(",", ":")) + "\n"
        with open(self.path, "ab") as f:
            f.write(line.encode("utf-8"))


class HostRun:
    """One start of tamsel.exe from the install folder, with an outbox and inbox of its own."""

    def __init__(self, install, index, args):
        self.install = install
        files = install.files_dir
        self.outbox = Outbox(files / f"outbox-{index}.jsonl")
        self.inbox = Inbox(files / f"inbox-{index}.jsonl")
        sandbox = install.sandbox
        env = {"FLUTTER_STANDIN_OUTBOX": sandbox.windows_path(self.outbox.path),
               "FLUTTER_STANDIN_INBOX": sandbox.windows_path(self.inbox.path),
               # Wine decodes the arguments with the locale's character set.
               "LC_ALL": "C.UTF-8"}
        self.process = WindowsProcess(sandbox, [install.windows_path(PROGRAM), *args],
                                      cwd=install.path, extra_env=env)
        self._hwnd = None

    def window(self, timeout=30):
        """The handle of this install's host window, once it exists."""
        if self._hwnd is None:
            probe = self.install.probe
            found = wait_until(lambda: probe.windows_of(self.install.windows_path(PROGRAM)),
                               timeout, interval=0.1, what="the host window")
            assert len(found) == 1, f"more than one host window: {found}"
            self._hwnd = found[0]["hwnd"]
        return self._hwnd

    def info(self):
        return self.install.probe.info(self.window())

    def wait_visible(self, timeout=30):
        return wait_until(lambda: (i := self.info())["visible"] and i, timeout, interval=0.1,
                          what="the host window visible")

    def engine(self, timeout=30):
        """The engine event: what the host started the engine with."""
        return self.outbox.wait_for(lambda o: o.events("engine"), timeout=timeout,
                                    what="the engine event")[0]

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"tamsel.exe still runs after {timeout} s") from None

    def close(self, timeout=30):
        """WM_CLOSE to the window; the exit status."""
        self.install.probe.close(self.window())
        return self.wait_exit(timeout)

    def end(self):
        """Closes the window and expects exit status 0."""
        status = self.close()
        assert status == 0, f"tamsel.exe exited with {status}: {self.stderr_text()}"

    def running(self):
        return self.process.running()

    def stderr_text(self):
        return self.process.stderr_text()


class HostInstall:
    """A fresh folder "C:\\Program Files\\Velmora <random>" with the host's files and data\\
    copied from the layout folder, plus a folder of its own for the test's outbox/inbox files."""

    def __init__(self, sandbox, dist_dir, probe):
        self.sandbox = sandbox
        self.probe = probe
        program_files = sandbox.drive_c / "Program Files"
        program_files.mkdir(parents=True, exist_ok=True)
        self.path = pathlib.Path(tempfile.mkdtemp(prefix="Velmora ", dir=program_files))
        self.files_dir = pathlib.Path(tempfile.mkdtemp(prefix="host-test-", dir=sandbox.drive_c))
        dist_dir = pathlib.Path(dist_dir)
        for name in HOST_FILES:
            shutil.copy2(dist_dir / name, self.path / name)
        shutil.copytree(dist_dir / "data", self.path / "data")
        self._runs = []
        self._fakes = []

    def windows_path(self, name=""):
        base = self.sandbox.windows_path(self.path)
        return base + "\\" + name if name else base

    def start(self, *args):
        run = HostRun(self, len(self._runs) + 1, args)
        self._runs.append(run)
        return run

    def start_primary(self, *args):
        """A start that must become the running instance: its window is visible after the first
        frame."""
        run = self.start(*args)
        run.outbox.wait_for(lambda o: o.events("first-frame"), what="the first frame")
        run.wait_visible()
        return run

    def start_fake_host(self, image_name, folder="fake", title="Velmora"):
        """A host-class window in a process whose program is `folder`\\`image_name` (in the
        test's own folder)."""
        fake = self.probe.start_fake_host(self.files_dir / folder, image_name, title)
        self._fakes.append(fake)
        return fake

    def unanswered_calls(self):
        """Calls from the Dart side that a host never answered, as its engine reported them on the
        way out: the real Dart side would wait for them for ever."""
        return [e for run in self._runs for e in run.outbox.events("unanswered-call")]

    def remove_data(self, name):
        (self.path / "data" / name).unlink()

    def stop_programs(self):
        """Ends what a test left running: a host window left behind would make the next test's
        start a second instance."""
        if any(run.running() for run in self._runs):
            try:
                for window in self.probe.windows_of(self.windows_path(PROGRAM)):
                    self.probe.close(window["hwnd"])
            except Exception:
                pass
        for run in self._runs:
            try:
                run.wait_exit(timeout=15)
            except AssertionError:
                run.process.process.kill()
                run.process.process.wait()
        for fake in self._fakes:
            try:
                fake.finish()
            except Exception:
                pass
        for pid in processes_started_from(self.windows_path(PROGRAM)):
            subprocess.run(["kill", "-9", str(pid)], check=False)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
        shutil.rmtree(self.files_dir, ignore_errors=True)
