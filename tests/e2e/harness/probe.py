"""probe.exe's one-shot commands: what Windows reports about files and the probe's own account."""

import subprocess

# The SID of the Administrators group.
ADMINISTRATORS = "S-1-5-32-544"


class Probe:
    def __init__(self, sandbox, exe):
        self.sandbox = sandbox
        self.exe = exe

    def run(self, *args):
        done = self.sandbox.run([self.sandbox.program_path(self.exe), *args], timeout=30,
                                stdin=subprocess.DEVNULL, capture_output=True)
        assert done.returncode == 0, f"probe {' '.join(args)}: {done.stderr.decode(errors='replace')}"
        return done.stdout.decode().strip()

    def owner(self, path):
        """The SID of the owner of a file or folder (a Windows path), as GetNamedSecurityInfoW
        reads it."""
        return self.run("owner", path)

    def user(self):
        """The SID of the account that programs started in the sandbox run as."""
        return self.run("user")

    def rename(self, source, target):
        """Renames a file or folder (Windows paths) as another program would: the Windows error
        code, 0 when it was renamed."""
        said = self.run("rename", source, target)
        return 0 if said == "renamed" else int(said.split()[1])

    def define_drive(self, letter, folder):
        """Makes `letter` ("T:") a drive letter for the Windows path `folder`, as `subst` does."""
        self.run("define-drive", letter, folder)

    def remove_drive(self, letter):
        self.run("remove-drive", letter)

    def short_path(self, path):
        """The Windows path `path` by the short (8.3) name of each part, as GetShortPathNameW
        gives it."""
        return self.run("short-path", path)
