"""The setup program end to end under Wine: silent installs into folders named either way on the
command line, upgrades over a running host and service (also while another program holds the
service), uninstalls over a running host and after the service's process died, the folders and
drives that a first install refuses, folders changed between setup's check and their use, and the
failures after which the machine must be as it was, or keep a working helper.

Wine keeps no access lists. It reports a file's owner and rights from its Linux owner and mode, and
enforces none of them: a folder that another Linux account owns is reported as owned by an account
that is not an administrator (ANONYMOUS LOGON, with full control), one that everyone may write to
as one from which everyone may delete, and a Linux symbolic link as a reparse point by name (a
handle opened on it is its target's, whose path shows the link). Every other folder is reported as
owned by the account setup runs as, for which setup lets that account stand for Administrators
under Wine; the setup program built for the tests can be told not to. Setup reads those reports as
it reads Windows' own, so the tests make such folders to show its decisions. That Windows then
holds everyone else to the access list setup gives the install folder cannot be shown here."""

import os
import pathlib
import shutil
import signal
import subprocess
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


@pytest.mark.parametrize("quoted, under_drive_root, made_before", [
    pytest.param(False, False, False, id="unquoted-new-folder-in-program-files"),
    pytest.param(True, True, True, id="quoted-empty-folder-an-administrator-made-in-c"),
])
def test_silent_install_into_a_path_with_a_space(setup_program, installation, window_probe, probe,
                                                 sandbox, quoted, under_drive_root, made_before):
    if under_drive_root:
        installation.place_under(sandbox.drive_c)
    folder = installation.windows_path()
    assert " " in folder
    if made_before:
        # Setup takes it over, removes it and makes it anew: whoever opened it before would keep
        # the access he opened it with.
        installation.path.mkdir()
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
    pytest.param("users-folder", id="an-empty-folder-a-standard-user-made"),
])
def test_first_install_refuses_a_folder_that_others_could_redirect_or_swap(
        setup_program, installation, sandbox, scratch, where):
    elsewhere = scratch("Elsewhere ")
    folder = None
    if where == "users-folder":
        # Until setup had made it the administrators' own, its owner could rewrite its access
        # list whatever the list says, and keep a handle to it.
        owned_by_a_standard_user(installation.path)
        named = f"Setup does not install into {installation.windows_path()}: it belongs to"
    elif where == "junction-inside":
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
    if where == "users-folder":
        assert installation.path.stat().st_uid == STANDARD_USER
        assert list(installation.path.iterdir()) == []
    elif where != "junction-inside":
        assert not installation.path.exists()


@pytest.fixture
def network_drive(sandbox):
    """N: as a network drive for a folder outside the prefix (Wine reads a drive's type from
    HKLM\\Software\\Wine\\Drives when its server starts); removed at the end."""
    share = pathlib.Path(tempfile.mkdtemp(prefix="share-", dir=sandbox.root))
    link = sandbox.prefix / "dosdevices" / "n:"
    link.symlink_to(share, target_is_directory=True)
    drives = ["reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", "n:", "/t", "REG_SZ", "/d",
              "network", "/f"]
    try:
        assert sandbox.run(drives, stdin=subprocess.DEVNULL, capture_output=True).returncode == 0
        sandbox.restart()
        yield "N:", share
    finally:
        sandbox.run(["reg", "delete", "HKLM\\Software\\Wine\\Drives", "/v", "n:", "/f"],
                    stdin=subprocess.DEVNULL, capture_output=True)
        link.unlink()
        shutil.rmtree(share, ignore_errors=True)


@pytest.fixture
def subst_drive(probe, sandbox, scratch):
    """T: as `subst` makes it, for a folder on C: (the service manager's account would not see
    it); removed at the end."""
    target = scratch("Target ")
    probe.define_drive("T:", sandbox.windows_path(target))
    try:
        yield "T:", target
    finally:
        probe.remove_drive("T:")


# What Wine shows: a drive its registry calls "network" has the type DRIVE_REMOTE, as a mapped
# network drive has on Windows; a drive letter that DefineDosDeviceW made (what `subst` does)
# names its folder as "\??\C:\...", as on Windows, though Wine gives its type as "no root
# folder". (A drive letter that Wine's own dosdevices folder links to a folder is a disk of its own
# to Wine: "\Device\HarddiskVolumeN", a fixed drive; nothing tells it from a real one.)
@pytest.mark.parametrize("drive, named", [
    pytest.param("network_drive", "N: is a network drive.", id="a-network-drive"),
    pytest.param("subst_drive", "T: is a drive letter for the folder C:\\", id="a-subst-drive"),
])
def test_first_install_refuses_a_drive_the_service_would_not_see(setup_program, installation,
                                                                  request, drive, named):
    letter, behind = request.getfixturevalue(drive)
    assert setup_program.install(letter + "\\Velmora") == FAILED
    log = setup_program.log()
    assert named in log and "Nothing was changed." in log
    assert list(behind.iterdir()) == []
    assert installation.entry() is None and installation.service_registration() is None


def test_a_folder_that_the_installing_account_owns_is_refused(testing_setup_program, installation,
                                                              probe):
    """Its programs that run without elevation have the same SID, so they could replace what the
    folder holds. Under Wine that account owns every folder the prefix's own Linux user made, and
    stands for Administrators; this build, told so, trusts it no more than Windows does."""
    installation.path.mkdir()
    folder = installation.windows_path()
    assert probe.owner(folder) == probe.user()
    as_on_windows = {"VELMORA_SETUP_AS_ON_WINDOWS": "1"}
    assert testing_setup_program.install(folder, extra_env=as_on_windows) == FAILED
    assert f"Setup does not install into {folder}: it belongs to" in testing_setup_program.log()
    assert list(installation.path.iterdir()) == []
    assert installation.entry() is None and installation.service_registration() is None


@pytest.mark.parametrize("race", [
    pytest.param("folder", id="the-install-folder-replaced-by-a-junction"),
    pytest.param("parent", id="a-missing-parent-made-a-junction"),
])
def test_a_folder_changed_between_the_check_and_its_use_is_refused(
        testing_setup_program, installation, setup_hold, sandbox, scratch, race):
    """Setup stops where it has checked the folders and not yet used them; the test, as a user
    racing it, puts a link where a folder was or was missing. Setup takes the existing folder only
    through a handle that shows where it leads, and creates exactly the folders it found missing,
    each failing when anything of its name exists: the other user's folder is left as it was."""
    elsewhere = scratch("Elsewhere ")
    os.chown(elsewhere, STANDARD_USER, STANDARD_USER)
    elsewhere.chmod(0o777)
    before = elsewhere.stat()
    if race == "folder":
        installation.path.mkdir()  # empty, an administrator's: setup may take it over
        raced = installation.path
        named = f"{installation.windows_path()} is a link"
    else:
        raced = scratch("Apps ")
        installation.place_under(raced)
        raced.rmdir()  # setup is to make it
        named = f"{sandbox.windows_path(raced)} appeared while setup was checking the folders"
    try:
        running = testing_setup_program.start_install(installation.windows_path(),
                                                      extra_env=setup_hold.env)
        setup_hold.wait_until_reached("folders_checked", running)
        if raced.exists():
            raced.rmdir()
        raced.symlink_to(elsewhere, target_is_directory=True)
        setup_hold.release("folders_checked")
        assert running.wait(timeout=120) == FAILED
        assert named in testing_setup_program.log()

        after = elsewhere.stat()
        assert (after.st_uid, after.st_mode) == (before.st_uid, before.st_mode)
        assert list(elsewhere.iterdir()) == []
        assert installation.entry() is None and installation.service_registration() is None
    finally:
        if raced.is_symlink():
            raced.unlink()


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


def test_failed_upgrade_brings_back_the_previous_version_and_its_service(setup_program,
                                                                       installation):
    assert setup_program.install(installation.windows_path()) == 0
    previous = b"the previous version's\n"
    (installation.path / "data" / "app.so").write_bytes(previous)
    old_service = installation.service_processes()

    # A folder where the Start-menu shortcut goes: the upgrade fails after its helper replaced the
    # running service, and the previous helper must register its service again.
    installation.shortcut.unlink()
    installation.shortcut.mkdir()
    try:
        assert setup_program.install() == FAILED
    finally:
        installation.shortcut.rmdir()
    assert "Setup could not create the Start-menu shortcut" in setup_program.log()

    assert (installation.path / "data" / "app.so").read_bytes() == previous
    assert installation.files() == setup_program.expected_files()
    assert installation.service_registration()["ImagePath"] == f'"{installation.windows_path(HELPER)}"'
    new_service = installation.service_processes()
    assert len(new_service) == 1 and new_service != old_service
    assert logs_answer()
    assert installation.entry()["DisplayVersion"] == setup_program.version


def test_upgrade_while_another_program_holds_the_service_updates_it_in_place(
        setup_program, installation, install, probe_available):
    """A deleted service stays until every handle to it is closed (an open Services console, Event
    Viewer): an upgrade that deleted it would wait in vain. It updates the registration instead."""
    assert setup_program.install(installation.windows_path()) == 0
    old_service = installation.service_processes()
    holder = install.start_probe("hold-service", SERVICE_NAME, ready="holding")
    try:
        assert setup_program.install() == 0
        new_service = installation.service_processes()
        assert len(new_service) == 1 and new_service != old_service
        assert logs_answer()
    finally:
        assert holder.finish() == 0
    assert installation.service_registration()["ImagePath"] == f'"{installation.windows_path(HELPER)}"'


def test_uninstall_closes_the_running_host(setup_program, installation, window_probe):
    assert setup_program.install(installation.windows_path()) == 0
    host = installation.host(window_probe).start_primary()
    window_probe.minimize_hide_tool(host.window())

    assert installation.uninstall_and_wait() == 0
    # Asked through its window, as the upgrade asks it: it shut its engine down in order.
    assert host.wait_exit() == 0
    assert host.outbox.events("engine-destroyed")
    assert leftovers(installation) == {}


@pytest.mark.slow
def test_silent_uninstall_stops_when_the_host_does_not_close(setup_program, installation,
                                                             window_probe):
    assert setup_program.install(installation.windows_path()) == 0
    host = window_probe.start_fake_host(installation.path, "tamsel.exe", title="Velmora - saving",
                                        ignore_close=True)
    try:
        assert installation.uninstall_and_wait() == FAILED
        assert host.next_message(timeout=10) == WM_CLOSE
        assert host.process.running()
        assert ("Velmora is still running and did not close within 10 s when asked. Close it, "
                "then uninstall again.") in installation.uninstall_log()
        # Stopped before it changed anything: a later uninstall finds it all.
        assert installation.files() == setup_program.expected_files()
        assert installation.entry() is not None
        assert installation.service_registration() is not None
        assert logs_answer()
    finally:
        host.finish()


def test_uninstall_after_the_service_process_was_killed(setup_program, installation):
    """Wine's service manager keeps such a service "running" and fails a stop request with a
    broken pipe; Windows reports it stopped. The uninstall goes on either way."""
    assert setup_program.install(installation.windows_path()) == 0
    start_a_core()
    for pid in installation.service_processes():
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: not installation.service_processes(), timeout=10,
               what="the service process ending")

    assert installation.uninstall_and_wait() == 0
    assert leftovers(installation) == {}
    assert not installation.running_cores()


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
