"""`make package` with a certificate: the programs that setup ships are signed before they are
packed, the uninstaller as NSIS writes it, and the setup program last. Every signature verifies
against the certificate's root, covers its whole file and carries a timestamp; the signed setup
program installs files that are the signed ones and they run under Wine as before; a signing that
fails leaves no setup program and no half-signed layout; the password travels only in its file.

The certificates are made for the run (harness/throwaway_certificates.py) and the timestamps come
from a stand-in server on loopback. The signed build is made once, over a copy of the layout, so
every other test runs the programs as built."""

from contextlib import closing

import pytest

from harness.http import Client
from harness.pe_file import PeFile, is_pe
from harness.setup_program import UNINSTALLER, sha256_of
from harness.signed_package import CORE, SIGNED_BEFORE_PACKING, has_rfc3161_timestamp, verify
from harness.timestamp_server import StandInTimestampServer

# One signature, and one timestamp, each: the programs, the uninstaller and the setup program.
SIGNATURES = len(SIGNED_BEFORE_PACKING) + 2


def assert_verifies(path, certificates):
    checked = verify(path, certificates)
    assert checked.returncode == 0, f"{path}:\n{checked.stdout}{checked.stderr}"


def test_the_package_signs_its_programs_before_packing_and_then_the_setup_program(
        signed_package, tmp_path):
    certificates = signed_package.certificates
    for path in (*(signed_package.layout / name for name in SIGNED_BEFORE_PACKING),
                 signed_package.setup_program):
        assert_verifies(path, certificates)
        assert has_rfc3161_timestamp(path, tmp_path), path
    assert signed_package.timestamps == SIGNATURES
    # Another maker's program, which the user interface knows by the digest of the file as built.
    assert sha256_of(signed_package.layout / CORE) == signed_package.built_digests[CORE]
    assert verify(signed_package.layout / CORE, certificates).returncode != 0
    # Signed in place, with nothing left beside them.
    assert signed_package.layout_files() == {*signed_package.built_files,
                                             signed_package.setup_program.name}


def test_the_signed_setup_program_installs_the_signed_files_and_they_run(
        signed_package, signed_setup_program, installation, window_probe):
    assert signed_setup_program.install(installation.windows_path()) == 0

    installed = installation.digests()
    assert installed.pop(UNINSTALLER, None), "no uninstaller"
    assert installed == signed_setup_program.layout_digests()
    programs = {name for name in installation.files() if is_pe(installation.path / name)}
    assert programs == {*SIGNED_BEFORE_PACKING, CORE, UNINSTALLER}
    for name in programs - {CORE}:
        assert_verifies(installation.path / name, signed_package.certificates)

    # The signed helper runs as the service, the signed host with its signed libraries starts, and
    # the signed uninstaller removes it all.
    with closing(Client("http1.1")) as client:
        assert client.get("/logs").status == 200
    installation.host(window_probe).start_primary().end()
    assert installation.uninstall_and_wait() == 0
    assert installation.service_registration() is None


@pytest.mark.parametrize("changed, where", [
    pytest.param("helper/helper.exe", "code", id="a-byte-of-the-helpers-code"),
    pytest.param("setup", "appended", id="a-byte-of-the-files-packed-in-the-setup-program"),
])
def test_a_changed_byte_fails_verification(signed_package, tmp_path, changed, where):
    source = signed_package.setup_program if changed == "setup" else signed_package.layout / changed
    program = PeFile(source)
    copy = tmp_path / source.name
    copy.write_bytes(program.data)
    assert_verifies(copy, signed_package.certificates)

    offset = program.code_byte() if where == "code" else program.appended_byte()
    data = bytearray(program.data)
    data[offset] ^= 0x01
    copy.write_bytes(data)
    assert verify(copy, signed_package.certificates).returncode != 0


def test_the_password_stays_off_command_lines_out_of_the_log_and_the_files(signed_package):
    password = signed_package.certificates.password
    run = signed_package.run
    signings = [line for line in run.command_lines if line.startswith("osslsigncode sign ")]
    assert len(signings) == SIGNATURES
    assert any(line.startswith("makensis ") for line in run.command_lines)
    for line in run.command_lines:
        assert password not in line
    assert password not in run.output
    for path in signed_package.layout.rglob("*"):
        if path.is_file():
            assert password.encode() not in path.read_bytes(), path


# How far the signing gets when the timestamp server fails after so many answers: at the first
# program, at the uninstaller (the programs are signed), at the setup program (the uninstaller too).
AT_THE_FIRST_PROGRAM = 0
AT_THE_UNINSTALLER = len(SIGNED_BEFORE_PACKING)
AT_THE_SETUP_PROGRAM = len(SIGNED_BEFORE_PACKING) + 1


@pytest.mark.parametrize("cause, timestamps, tool_says, programs_signed", [
    pytest.param("wrong-password", None, "PKCS#12", False, id="a-wrong-password"),
    # One of the last: those before it have been signed by then, into copies.
    pytest.param("damaged-library", None, "file type", False,
                 id="a-library-that-cannot-be-signed"),
    pytest.param(None, AT_THE_FIRST_PROGRAM, "timestamping failed", False,
                 id="no-timestamp-for-the-first-program"),
    pytest.param(None, AT_THE_UNINSTALLER, "timestamping failed", True,
                 id="no-timestamp-for-the-uninstaller"),
    pytest.param(None, AT_THE_SETUP_PROGRAM, "timestamping failed", True,
                 id="no-timestamp-for-the-setup-program"),
])
def test_a_signing_failure_fails_the_package_with_the_tools_message_and_ships_nothing(
        signed_package, package_builder, tmp_path, cause, timestamps, tool_says, programs_signed):
    certificates = signed_package.certificates
    layout = package_builder.copy_layout(tmp_path / "layout")
    password_file = None
    if cause == "wrong-password":
        password_file = tmp_path / "wrong.password"
        password_file.write_text("not the password\n")
    elif cause == "damaged-library":
        (layout / SIGNED_BEFORE_PACKING[-2]).write_bytes(b"not a library\n")
    before = {name: sha256_of(layout / name) for name in SIGNED_BEFORE_PACKING}
    files_before = {p.relative_to(layout) for p in layout.rglob("*")}

    with StandInTimestampServer(certificates, answers=timestamps) as server:
        run = package_builder.run(layout, certificates, tmp_path / "work",
                                  timestamp_url=server.url, password_file=password_file)

    assert run.status != 0, run.output
    assert tool_says in run.output, run.output
    assert run.setup_programs == []
    assert {p.relative_to(layout) for p in layout.rglob("*")} == files_before
    if programs_signed:
        for name in SIGNED_BEFORE_PACKING:
            assert_verifies(layout / name, certificates)
    else:
        assert {name: sha256_of(layout / name) for name in SIGNED_BEFORE_PACKING} == before
