"""Windows programs under Wine, driven through pipes: line-wise standard output with deadlines."""

import pathlib
import queue
import subprocess
import threading
import time


class WindowsProcess:
    """A program started with `wine` with piped standard streams. Standard output is read line by
    line on a thread; standard error is collected whole."""

    def __init__(self, sandbox, args, cwd=None, extra_env=None):
        self.process = sandbox.popen(args, extra_env=extra_env, cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._lines = queue.Queue()
        self._stderr = bytearray()
        self._readers = [
            threading.Thread(target=self._read_lines, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _read_lines(self):
        for raw in self.process.stdout:
            self._lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self._lines.put(None)

    def _read_stderr(self):
        for chunk in iter(lambda: self.process.stderr.read1(65536), b""):
            self._stderr += chunk

    def next_line(self, timeout):
        """The next line of standard output, or None once it has ended. Raises TimeoutError."""
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no output line within {timeout} s") from None

    def expect_line(self, expected, timeout=30):
        line = self.next_line(timeout)
        if line != expected:
            status = "running"
            if line is None:  # the program ended: report how, with all it wrote
                try:
                    status = f"exit status {self.wait(timeout=10)}"
                    self._readers[1].join(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            raise AssertionError(f"expected {expected!r} on standard output, got {line!r} "
                                 f"({status}); standard error: {self.stderr_text()!r}")

    def stderr_text(self):
        return bytes(self._stderr).decode("utf-8", "replace")

    def close_stdin(self):
        if not self.process.stdin.closed:
            self.process.stdin.close()

    def wait(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def finish(self, timeout=30):
        """Ends standard input and waits for the exit status; kills the program if it hangs."""
        self.close_stdin()
        try:
            return self.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def running(self):
        return self.process.poll() is None


def wait_until(condition, timeout=15, interval=0.05, what="condition"):
    """Polls `condition` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"{what} not reached within {timeout} s")
        time.sleep(interval)


# The kernel's flag for a process that has forked but not yet run a program of its own.
PF_FORKNOEXEC = 0x40


def forked_without_exec(proc):
    stat = (proc / "stat").read_text()
    # The fields after the name in parentheses; the flags word is the ninth field of the line.
    flags = int(stat[stat.rindex(")") + 2:].split()[6])
    return bool(flags & PF_FORKNOEXEC)


def processes_started_from(windows_path):
    """Linux PIDs of the running programs whose command line holds `windows_path` (Wine keeps the
    Windows path of the image in the command line), compared without regard to case.

    A Wine process starts another by forking twice and then running Wine's loader. Until then the
    fork is a copy of the starting program, command line included, and is not counted. A console
    program started without a console (the Core, started by the service) starts its console host
    so, shortly after it began."""
    needle = str(windows_path).encode().lower()
    found = []
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            cmdline = (proc / "cmdline").read_bytes().replace(b"\0", b" ").lower()
            if needle in cmdline and not forked_without_exec(proc):
                found.append(int(proc.name))
        except OSError:
            continue
    return found


def has_file_open(pid, path):
    """Whether the Linux process `pid` holds `path` open. A Windows handle to a file is a Unix
    descriptor in the Wine process that reads through it, from its first read until the handle is
    closed: so this shows, for instance, that the hub is hashing the Core."""
    target = str(pathlib.Path(path).resolve())
    try:
        descriptors = list(pathlib.Path(f"/proc/{pid}/fd").iterdir())
    except OSError:
        return False
    for descriptor in descriptors:
        try:
            if str(descriptor.resolve()) == target:
                return True
        except OSError:
            continue
    return False


def private_bytes(pid):
    """The private memory of a process as the kernel counts it (private clean and dirty pages):
    Wine reports no commit charge for other processes, and this is the same figure."""
    total = 0
    for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith(("Private_Clean:", "Private_Dirty:")):
            total += int(line.split()[1]) * 1024
    return total
