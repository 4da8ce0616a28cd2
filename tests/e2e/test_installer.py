"""The setup program end to end under Wine: silent installs into folders named either way on the
command line, upgrades over a running host and service, an uninstall, the folders that a first
install refuses, and the failures after which the machine must be as it was, or keep a working
helper.

Wine keeps no access lists. It reports a file's owner and rights from its Linux owner and mode, and
enforces none of them: a folder that another Linux account owns is reported as owned by an account
that is not an administrator (ANONYMOUS LOGON, with full control), one that everyone may write to
as one from which everyone may delete, and a Linux symbolic link as a reparse point. Setup reads
those reports as it reads Windows' own, so the tests make such folders to show its decisions. That
Windows then holds everyone else to the access list setup gives the install folder cannot be shown
here."""

import os
import pathlib
import shutil
import tempfile
from contextlib import closing

import pytest

from harness.api import start_core
from harness.http import Client, port_is_closed, take_hub_port
from harness.probe import ADMINISTRATORS
from harness.processes import wait_until
from harness.setup_program import CORE, FAILED, HELPER, PREVIOUS, SERVICE_NAME
from harness.window_probe import WM_CLOSE

# The stand-in Core notes each start in this file beside it.
CORE_CALLS = "helper/NimbrelCore.calls"
# A Linux account other than the one Wine runs as: to Windows programs, a user who is not an
# administrator.
STANDARD_USER = 1001


def logs_answer():
    with closing(Client("http1.1")) as client:
        return client.get("/logs").status == 200


def leftovers(installation):
    """What of an installation is still there: nothing once it is gone."""
    left = {}
    if installation.path.exists():
        left["folder"] = sorted(p.name for p in installation.path.rglob("*"))
    for name, found in (("entry", installation.entry()),
                        ("service", installation.service_registration())):
        if found is not None:
            left[name] = found
    if installation.shortcut.exists():
        left["shortcut"] = str(installation.shortcut)
    return left


def assert_installed_as_built(installation, setup_program, written_at_run_time=()):
    """Every installed file is the one the build made, and besides them there is only the
    uninstaller (and what programs wrote while they ran, and the previous version's files that
    wait for a restart)."""
    installed = {name: digest for name, digest in installation.digests().items()
                 if not name.startswith(PREVIOUS + "/")}
    assert installed.pop("uninstall.exe", None), "no uninstaller"
    for name in written_at_run_time:
        installed.pop(name, None)
    assert installed == setup_program.layout_digests()


def assert_estimated_size_is_the_installed_files(installation):
    """The entry's size is that of the installed files, not counting the previous version's."""
    size_kib = installation.size_kib()
    assert 0.9 * size_kib <= installation.estimated_size_kib() <= 1.1 * size_kib + 4


def owned_by_a_standard_user(path, mode=0o755):
    path.mkdir(mode=mode)
    os.chown(path, STANDARD_USER, STANDARD_USER)
    return path


@pytest.fixture
def scratch(sandbox):
    """Makes folders on the prefix's drive C: (`scratch("Shared ")`), removed at the end."""
    made = []

    def make(prefix, parent=None):
        made.append(pathlib.Path(tempfile.mkdtemp(prefix=prefix, dir=parent or sandbox.drive_c)))
        return made[-1]
    yield make
    for path in made:
        if path.is_symlink():
            path.unlink()
        else:
            shutil.rmtree(path, ignore_errors=True)


def start_a_core():
    with closing(Client("http1.1")) as client:
        reply, _, _ = start_core(client)
    assert reply.status == 200, reply


@pytest.mark.parametrize("quoted, under_drive_root, made_by_a_user", [
    pytest.param(False, False, False, id="unquoted-new-folder-in-program-files"),
    pytest.param(True, True, True, id="quoted-empty-folder-a-user-made-in-c"),
])
def test_silent_install_into_a_path_with_a_space(setup_program, installation, window_probe, probe,
                                                 sandbox, quoted, under_drive_root, made_by_a_user):
    if under_drive_root:
        installation.place_under(sandbox.drive_c)
    folder = installation.windows_path()
    assert " " in folder
    if made_by_a_user:
        # Its owner could rewrite its access list whatever the list says.
        owned_by_a_standard_user(installation.path)
        assert probe.owner(folder) not in (ADMINISTRATORS, probe.user())
    assert setup_program.install(folder, quoted=quoted) == 0

    assert_installed_as_built(installation, setup_program)
    # Administrators on Windows. Under Wine, the owner of the folder that setup made in place of
    # the user's is the Linux account Wine runs as: setup's own.
    assert probe.owner(folder) in (ADMINISTRATORS, probe.user())
    assert installation.service_registration()["ImagePath"] == f'"{folder}\\{HELPER}"'
    assert logs_answer()

    assert_estimated_size_is_the_installed_files(installation)
    entry = installation.entry()
    del entry["EstimatedSize"]
    assert entry == {
        "DisplayName": "Velmora",
        "DisplayVersion": setup_program.version,
        "Publisher": "Velmora",
        "InstallLocation": folder,
        "DisplayIcon": f"{folder}\\tamsel.exe,0",
        "UninstallString": f'"{folder}\\uninstall.exe"',
        "QuietUninstallString": f'"{folder}\\uninstall.exe" /S',
        "NoModify": "0x1",
        "NoRepair": "0x1",
    }
    # The link holds its target as a list of names, one for each folder on the way.
    link = installation.shortcut.read_bytes()
    for name in (installation.path.name, "tamsel.exe"):
        assert name.encode("utf-16-le") in link, name

    host = installation.host(window_probe).start_primary()
    host.end()


def test_upgrade_replaces_an_older_version_over_the_running_host_and_service(
        setup_program, installation, window_probe):
    assert setup_program.install(installation.windows_path()) == 0
    host = installation.host(window_probe).start_primary()
    # Hidden to the tray, under the title the user interface gave it.
    window_probe.minimize_hide_tool(host.window())
    window_probe.set_title(host.window(), "Velmora - connected")
    start_a_core()
    old_service = installation.service_processes()
    old_cores = installation.running_cores()
    assert len(old_service) == 1 and len(old_cores) == 1

    # A newer installed version is left alone, running as it is.
    installation.set_entry_version("2099.1.1.1")
    assert setup_program.install() == FAILED
    assert host.running()
    assert installation.service_processes() == old_service
    assert installation.entry()["DisplayVersion"] == "2099.1.1.1"

    # An older one is replaced, in the folder it was installed in.
    installation.set_entry_version("2026.1.1.1")
    (installation.path / "data" / "app.so").write_bytes(b"the previous version's\n")
    assert setup_program.install() == 0

    # The host was asked to close through its window and shut its engine down in order: a killed
    # host would not have.
    assert host.wait_exit() == 0
    assert host.outbox.events("engine-destroyed")
    assert not (installation.path / PREVIOUS).exists()
    new_service = installation.service_processes()
    assert len(new_service) == 1 and new_service != old_service
    assert installation.service_registration()["ImagePath"] == f'"{installation.windows_path(HELPER)}"'
    wait_until(lambda: not set(old_cores) & set(installation.running_cores()), timeout=30,
               what="the previous service's Core ending")
    assert logs_answer()
    assert_installed_as_built(installation, setup_program, written_at_run_time=[CORE_CALLS])
    assert installation.entry()["DisplayVersion"] == setup_program.version
    assert_estimated_size_is_the_installed_files(installation)


@pytest.mark.slow
def test_upgrade_goes_on_when_the_host_does_not_close(setup_program, installation, window_probe):
    assert setup_program.install(installation.windows_path()) == 0
    # A host that does not close when asked (it asks the user something, or hangs), working in
    # data\: Windows refuses to rename a folder that a program works in.
    host = window_probe.start_fake_host(installation.path, "tamsel.exe", title="Velmora - saving",
                                        ignore_close=True, cwd=installation.path / "data")
    try:
        assert setup_program.install() == 0
        assert host.next_message(timeout=10) == WM_CLOSE
        assert host.process.running()
        assert "did not close within 10 s" in setup_program.log()

        assert_installed_as_built(installation, setup_program)
        assert logs_answer()
        # The running program moved aside, and goes when Windows restarts.
        old_image = installation.windows_path(PREVIOUS + "\\tamsel.exe")
        assert (installation.path / PREVIOUS / "tamsel.exe").exists()
        assert old_image.lower() in {p.lower() for p in installation.removed_at_restart()}
        assert_estimated_size_is_the_installed_files(installation)
    finally:
        host.finish()


def test_uninstall_leaves_no_service_files_entry_or_shortcut(setup_program, installation):
    assert setup_program.install(installation.windows_path()) == 0
    start_a_core()
    assert installation.shortcut.exists()

    installation.uninstall()
    wait_until(lambda: not leftovers(installation), timeout=60, what="the uninstall finishing")
    assert port_is_closed()
    assert not installation.service_processes() and not installation.running_cores()


def test_install_whose_service_does_not_start_is_rolled_back(setup_program, installation):
    taken = take_hub_port()  # the new service stops during its startup
    try:
        status = setup_program.install(installation.windows_path())
    finally:
        taken.close()
    assert status == FAILED
    assert leftovers(installation) == {}
    assert not installation.service_processes()


@pytest.mark.parametrize("where", [
    pytest.param("junction-inside", id="a-junction-inside-the-folder"),
    pytest.param("under-a-link", id="under-a-link"),
    pytest.param("user-profile", id="under-a-standard-users-profile"),
    pytest.param("shared", id="under-a-folder-everyone-may-change"),
])
def test_first_install_refuses_a_folder_that_others_could_redirect_or_swap(
        setup_program, installation, sandbox, scratch, where):
    elsewhere = scratch("Elsewhere ")
    folder = None
    if where == "junction-inside":
        installation.path.mkdir()
        (installation.path / "helper").symlink_to(elsewhere, target_is_directory=True)
        named = f"{installation.windows_path()} is not empty"
    elif where == "under-a-link":
        link = scratch("Link ")
        link.rmdir()
        link.symlink_to(elsewhere, target_is_directory=True)
        installation.place_under(link)
        # Named through the link, which the sandbox's own paths resolve.
        link = sandbox.windows_path(link.parent).rstrip("\\") + "\\" + link.name
        folder = f"{link}\\{installation.path.name}"
        named = f"{link} is a link"
    elif where == "user-profile":
        profile = owned_by_a_standard_user(scratch("user ", sandbox.drive_c / "users") / "profile")
        installation.place_under(profile)
        named = f"Setup does not install under {sandbox.windows_path(profile)}:"
    else:
        shared = scratch("Shared ")
        shared.chmod(0o777)
        installation.place_under(shared)
        named = f"Setup does not install under {sandbox.windows_path(shared)}:"

    assert setup_program.install(folder or installation.windows_path()) == FAILED
    assert named in setup_program.log()
    assert list(elsewhere.iterdir()) == []
    assert installation.entry() is None and installation.service_registration() is None
    if where != "junction-inside":
        assert not installation.path.exists()


def test_upgrade_that_cannot_write_a_file_is_rolled_back_to_the_running_version(
        setup_program, installation):
    assert setup_program.install(installation.windows_path()) == 0
    before = installation.digests()
    service = installation.service_processes()

    # Wine matches names without regard to case, Linux keeps both: once the Core has moved aside,
    # this folder holds its name, and the new Core cannot be written.
    (installation.path / "helper" / "NIMBRELCORE.EXE").mkdir()
    assert setup_program.install() == FAILED
    assert f"Setup could not write {installation.windows_path(CORE)}." in setup_program.log()

    assert installation.digests() == before
    assert installation.service_processes() == service
    assert logs_answer()
    assert installation.entry()["DisplayVersion"] == setup_program.version


def test_upgrade_that_cannot_move_a_file_aside_leaves_the_installed_version_running(
        setup_program, installation, install, probe_available):
    assert setup_program.install(installation.windows_path()) == 0
    before = installation.digests()
    service = installation.service_processes()

    # A file open without delete sharing cannot be renamed: the previous version is half moved
    # aside when setup stops, and must be moved back whole, its service never touched.
    held = installation.windows_path("url_launcher_windows_plugin.dll")
    holder = install.start_probe("hold-write", held, ready="holding")
    try:
        assert setup_program.install() == FAILED
    finally:
        assert holder.finish() == 0

    assert installation.digests() == before
    assert installation.service_processes() == service
    assert logs_answer()
    assert installation.entry()["DisplayVersion"] == setup_program.version


@pytest.mark.slow
def test_failed_upgrade_brings_back_the_previous_version_and_its_service(
        setup_program, installation, install, probe_available):
    assert setup_program.install(installation.windows_path()) == 0
    previous = b"the previous version's\n"
    (installation.path / "data" / "app.so").write_bytes(previous)
    old_service = installation.service_processes()

    # While another process holds the service, the deleted registration stays, so the new helper
    # gives up after its 10 s deletion wait. Once setup is undoing the upgrade (its new files are
    # moved aside), the holder lets go, and the previous helper can register its service again.
    holder = install.start_probe("hold-service", SERVICE_NAME, ready="holding")
    upgrade = setup_program.start_install()
    wait_until(lambda: (installation.path / "setup-discard").exists(), timeout=120,
               what="setup undoing the upgrade")
    assert holder.finish() == 0
    assert upgrade.wait(timeout=120) == FAILED

    assert (installation.path / "data" / "app.so").read_bytes() == previous
    assert installation.files() == setup_program.expected_files()
    assert installation.service_registration() is not None
    new_service = installation.service_processes()
    assert len(new_service) == 1 and new_service != old_service
    assert logs_answer()
    assert installation.entry()["DisplayVersion"] == setup_program.version


@pytest.mark.slow
def test_uninstall_that_cannot_remove_the_service_keeps_the_helper_and_the_entry(
        setup_program, installation, install, probe_available):
    assert setup_program.install(installation.windows_path()) == 0
    holder = install.start_probe("hold-service", SERVICE_NAME, ready="holding")
    try:
        assert installation.uninstall_and_wait() == FAILED
        assert installation.files() == {"helper/helper.exe", "helper/NimbrelCore.exe",
                                        "uninstall.exe"}
        assert installation.entry() is not None
    finally:
        assert holder.finish() == 0

    # Once nothing holds the service any more, uninstalling again finishes the job.
    wait_until(lambda: installation.service_registration() is None, timeout=30,
               what="the deleted service leaving the database")
    assert installation.uninstall_and_wait() == 0
    assert leftovers(installation) == {}
