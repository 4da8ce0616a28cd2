"""Certificates made with openssl for one test run, trusted by nothing else: a test root, a
code-signing certificate it issued (as a builder names it: a PKCS#12 file and a file holding its
random password) and a timestamping certificate for the stand-in timestamp server."""

import pathlib
import secrets
import subprocess

DAYS = "7"
CODE_SIGNING = """basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
"""
TIMESTAMPING = """basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""


def openssl(*args, cwd):
    done = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, f"openssl {' '.join(args)}: {done.stderr}"


class ThrowawayCertificates:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.root = self.folder / "root.pem"
        self.pfx = self.folder / "signer.pfx"
        self.password_file = self.folder / "signer.password"
        self.timestamp_certificate = self.folder / "timestamping.pem"
        self.timestamp_key = self.folder / "timestamping.key"

    @property
    def password(self):
        return self.password_file.read_text().strip()

    def make(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        run = dict(cwd=self.folder)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
                "-out", self.root.name, "-days", DAYS, "-subj", "/CN=Velmora Test Root",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", **run)
        self._issue("signer", "/CN=Velmora/O=Velmora", CODE_SIGNING)
        self._issue("timestamping", "/CN=Velmora Test Timestamps", TIMESTAMPING)
        # Written as an editor would, with a line end: the signing must not take it for part of
        # the password.
        self.password_file.write_text(secrets.token_hex(16) + "\n")
        self.password_file.chmod(0o600)
        openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem",
                "-certfile", self.root.name, "-out", self.pfx.name,
                "-passout", f"file:{self.password_file.name}", **run)
        return self

    def _issue(self, name, subject, extensions):
        (self.folder / f"{name}.ext").write_text(extensions)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", subject, cwd=self.folder)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", self.root.name, "-CAkey", "root.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", DAYS,
                "-extfile", f"{name}.ext", cwd=self.folder)
