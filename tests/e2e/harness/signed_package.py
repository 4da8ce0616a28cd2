"""`make package` with a certificate, as the tests run it: scripts/package.sh over a copy of the
built layout, signing with the throwaway certificates and timestamps from the stand-in server, with
every osslsigncode and makensis command line it runs recorded (through wrappers first on PATH)."""

import fcntl
import json
import os
import pathlib
import shlex
import shutil
import subprocess

from .host import HOST_FILES
from .setup_program import sha256_of
from .throwaway_certificates import ThrowawayCertificates
from .timestamp_server import StandInTimestampServer

# What scripts/package.sh signs before packing; the Core stays as its maker ships it.
SIGNED_BEFORE_PACKING = (*HOST_FILES, "helper/helper.exe")
CORE = "helper/NimbrelCore.exe"
RECORDED_TOOLS = ("osslsigncode", "makensis")


def verify(path, certificates):
    """`osslsigncode verify` against the test root (for the signature and its timestamp)."""
    return subprocess.run(["osslsigncode", "verify", "-CAfile", certificates.root,
                           "-TSA-CAfile", certificates.root, "-in", path],
                          capture_output=True, text=True)


def has_rfc3161_timestamp(path, work):
    """Whether the signature carries an RFC 3161 timestamp (Microsoft's countersignature
    attribute 1.3.6.1.4.1.311.3.3.1)."""
    signature = pathlib.Path(work) / (pathlib.Path(path).name + ".pem")
    signature.unlink(missing_ok=True)
    # PEM: without it, some versions of osslsigncode write the certificate table's entry header too.
    subprocess.run(["osslsigncode", "extract-signature", "-pem", "-in", path, "-out", signature],
                   capture_output=True, check=True)
    listing = subprocess.run(["openssl", "asn1parse", "-in", signature],
                             capture_output=True, text=True, check=True).stdout
    return ":1.3.6.1.4.1.311.3.3.1" in listing and "id-smime-ct-TSTInfo" in listing


class PackageRun:
    """One run of scripts/package.sh over `layout`: its exit status, its output (the build log),
    and the command lines of the tools it ran."""

    def __init__(self, layout, status, output, command_lines):
        self.layout = pathlib.Path(layout)
        self.status = status
        self.output = output
        self.command_lines = command_lines

    @property
    def setup_programs(self):
        return sorted(self.layout.glob("Velmora-Setup-*.exe"))


class PackageBuilder:
    """scripts/package.sh of the tree `repo`, over copies of the layout that `make build` left in
    `dist`, with the version header of `mingw_build`."""

    def __init__(self, repo, dist, mingw_build):
        self.repo = pathlib.Path(repo)
        self.dist = pathlib.Path(dist)
        self.mingw_build = pathlib.Path(mingw_build)

    def copy_layout(self, folder):
        """The built layout, without its setup program."""
        shutil.copytree(self.dist, folder, ignore=shutil.ignore_patterns("Velmora-Setup-*.exe"))
        return pathlib.Path(folder)

    def run(self, layout, certificates, work, timestamp_url=None, password_file=None):
        """scripts/package.sh with the certificate named through the environment, as a builder
        names it."""
        work = pathlib.Path(work)
        tools = work / "tools"
        tools.mkdir(parents=True, exist_ok=True)
        record = work / "command-lines"
        for tool in RECORDED_TOOLS:
            wrapper = tools / tool
            # The tool found on the builder's own PATH where it runs (package.sh runs it in the
            # Debian root); what it starts still finds the other wrapper.
            wrapper.write_text(f'#!/bin/sh\nprintf "%s\\n" "{tool} $*" >>"{record}"\n'
                               f'exec "$(PATH={shlex.quote(os.environ["PATH"])} command -v {tool})" "$@"\n')
            wrapper.chmod(0o755)
        env = dict(os.environ, DIST=str(layout), MINGW_BUILD=str(self.mingw_build),
                   VELMORA_SIGN_PFX=str(certificates.pfx),
                   VELMORA_SIGN_PASSWORD_FILE=str(password_file or certificates.password_file),
                   PATH=f"{tools}:{os.environ['PATH']}")
        env.pop("VELMORA_SIGN_TIMESTAMP_URL", None)
        if timestamp_url:
            env["VELMORA_SIGN_TIMESTAMP_URL"] = timestamp_url
        done = subprocess.run(["scripts/package.sh"], cwd=self.repo, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=300)
        lines = record.read_text().splitlines() if record.exists() else []
        return PackageRun(layout, done.returncode, done.stdout, lines)


class SignedPackage:
    """A signed build made once in `folder` and shared by every test (and xdist worker) that reads
    it: the signed layout, the certificates, the build's output, the tools' command lines and how
    many timestamps the server gave."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.certificates = ThrowawayCertificates(self.folder / "certificates")
        record = json.loads((self.folder / "run.json").read_text())
        self.run = PackageRun(self.folder / "layout", record["status"], record["output"],
                              record["command_lines"])
        self.timestamps = record["timestamps"]
        self.built_digests = record["built_digests"]
        self.built_files = set(record["built_files"])

    @property
    def layout(self):
        return self.run.layout

    def layout_files(self):
        """Every file in the layout, as relative paths with forward slashes."""
        return {p.relative_to(self.layout).as_posix() for p in self.layout.rglob("*")
                if p.is_file()}

    @property
    def setup_program(self):
        programs = self.run.setup_programs
        assert len(programs) == 1, programs
        return programs[0]

    @classmethod
    def shared(cls, folder, builder):
        """The package in `folder`, built by the first worker that asks; the others wait for it."""
        folder = pathlib.Path(folder)
        folder.parent.mkdir(parents=True, exist_ok=True)
        with open(folder.parent / (folder.name + ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not (folder / "run.json").exists():
                shutil.rmtree(folder, ignore_errors=True)
                certificates = ThrowawayCertificates(folder / "certificates").make()
                layout = builder.copy_layout(folder / "layout")
                built_files = sorted(p.relative_to(layout).as_posix() for p in layout.rglob("*")
                                     if p.is_file())
                built_digests = {name: sha256_of(layout / name)
                                 for name in (*SIGNED_BEFORE_PACKING, CORE)}
                with StandInTimestampServer(certificates) as server:
                    run = builder.run(layout, certificates, folder / "work",
                                      timestamp_url=server.url)
                    timestamps = server.answered
                (folder / "run.json").write_text(json.dumps({
                    "status": run.status, "output": run.output,
                    "command_lines": run.command_lines, "timestamps": timestamps,
                    "built_digests": built_digests, "built_files": built_files}))
        return cls(folder)
