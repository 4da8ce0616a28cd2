"""`helper install` registers the service only from a place that no one but administrators can
change: helper.exe, the Core, their folder and the folders above it. Under Wine the account that
runs the tests stands for Administrators (Wine reports it as the owner of every file of its Linux
user), and Linux's "other" bits are Everyone's rights, so `chmod o+w` makes a place that everyone
may change. Each row runs under Wine 8 and under Wine 10, which may report access lists apart.

What Wine cannot show (owners other than the running account, deny and inherit-only entries,
object entry types, removable drives) is shown through the place check's call table in the unit
tests (helper/src/service/place)."""

import pathlib
import shutil
import subprocess
import tempfile
from contextlib import closing

import pytest

from harness.helper_service import (EVENT_SOURCE_KEY, registration, remove_service, run_helper,
                                    service_processes, service_status)
from harness.http import Client, port_is_closed
from harness.install import InstallFolder
from harness.setup_program import registry_values

from conftest import DIST, MINGW_BUILD

WINES = [pytest.param("wine8", id="wine8"),
         pytest.param("wine10", id="wine10", marks=pytest.mark.owners)]
ADVICE = (": install Velmora with its setup program, or move it into a folder that only "
          "administrators can change, such as one under Program Files")
# Wine's "modify" for `chmod o+w` (0x1301FF): what of it changes helper.exe, the Core or their
# folder, and what of it replaces a folder above.
CHANGES = ("create files / write data, create folders / append data, write extended attributes, "
           "delete subfolders and files, write attributes, delete")
REPLACES = "delete subfolders and files, delete"


@pytest.fixture
def portable(sandbox):
    """The helper's programs in `C:\\Portable <random>\\Velmora\\helper`, as an application
    unpacked from an archive lies: a folder that no setup program made."""
    top = pathlib.Path(tempfile.mkdtemp(prefix="Portable ", dir=sandbox.drive_c))
    top.chmod(0o755)
    install = InstallFolder(sandbox, DIST / "helper", MINGW_BUILD / "helper",
                            folder=top / "Velmora" / "helper")
    yield install
    remove_service(install)
    install.stop_programs()
    shutil.rmtree(top, ignore_errors=True)


def nothing_registered(sandbox):
    return (registration(sandbox) is None and registry_values(sandbox, EVENT_SOURCE_KEY) is None
            and port_is_closed())


@pytest.mark.parametrize("wine", WINES)
@pytest.mark.parametrize("made_writable, rights", [
    pytest.param("folder", CHANGES, id="the-helpers-folder"),
    pytest.param("helper.exe", CHANGES, id="helper.exe"),
    pytest.param("NimbrelCore.exe", CHANGES, id="the-core"),
    pytest.param("parent", REPLACES, id="a-folder-above"),
])
def test_install_refuses_a_place_that_everyone_may_change(portable, made_writable, rights, wine):
    target = {"folder": portable.path, "parent": portable.path.parent}.get(
        made_writable, portable.path / made_writable)
    target.chmod(target.stat().st_mode | 0o002)

    status, out, err = run_helper(portable, "install")
    assert (status, out) == (1, b"")
    named = portable.sandbox.windows_path(target)
    assert err.decode() == (
        f"Error: not installing the helper service from {portable.windows_path()}{ADVICE}\n"
        f"\nCaused by:\n    {named}: Everyone may change or replace it ({rights})\n")
    assert nothing_registered(portable.sandbox)
    assert not service_processes(portable)


@pytest.mark.parametrize("wine", WINES)
def test_install_refuses_a_place_reached_through_a_link(portable, wine):
    """The folder above the helper's is a link to a folder elsewhere (Wine shows a Linux symbolic
    link so): whoever may change the link sends the service elsewhere."""
    velmora = portable.path.parent
    elsewhere = velmora.with_name("Elsewhere")
    velmora.rename(elsewhere)
    velmora.symlink_to(elsewhere, target_is_directory=True)
    # Through the link, which the sandbox's own paths resolve.
    linked = portable.sandbox.windows_path(velmora.parent) + "\\" + velmora.name
    done = portable.sandbox.run([linked + "\\helper\\helper.exe", "install"],
                                capture_output=True, stdin=subprocess.DEVNULL)
    assert (done.returncode, done.stdout) == (1, b"")
    assert done.stderr.decode().endswith(
        f"\nCaused by:\n    {linked}: it leads to {portable.sandbox.windows_path(elsewhere)} "
        f"(a link on the way)\n")
    assert nothing_registered(portable.sandbox)


@pytest.mark.parametrize("wine", WINES)
def test_a_protected_place_is_installed_serves_and_is_uninstalled(portable, wine):
    assert run_helper(portable, "install") == (0, b"", b"")
    assert service_status(portable.sandbox)["STATE"] == 4
    assert registration(portable.sandbox)["ImagePath"] == (
        '"' + portable.windows_path("helper.exe") + '"')
    with closing(Client("http1.1")) as client:
        reply = client.get("/ping?coreSha256=" + portable.core_sha256())
    # Wine 10 reports connection owners, and a Linux client is no caller the hub admits.
    assert reply.status == (403 if wine == "wine10" else 200), reply

    assert run_helper(portable, "uninstall") == (0, b"", b"")
    assert nothing_registered(portable.sandbox)
