"""The setup program end to end under Wine: silent installs into folders named either way on the
command line, upgrades over a running host and service (also while another program holds the
service), uninstalls over a running host and after the service's process died, the folders and
drives that a first install refuses, folders changed between setup's check and their use, the
folders setup holds while it works, installed trees that an upgrade refuses and an uninstall
removes without following a link, the lock that keeps setups apart, and the failures after which
the machine must be as it was, or keep a working helper.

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
from harness import security_descriptors as sd
from harness.processes import wait_until
from harness.setup_program import CORE, FAILED, HELPER, PREVIOUS, SERVICE_NAME
from harness.window_probe import WM_CLOSE

# The stand-in Core notes each start in this file beside it.
CORE_CALLS = "helper/NimbrelCore.calls"
# A Linux account other than the one Wine runs as: to Windows programs, a user who is not an
# administrator.
STANDARD_USER = 1001
SHARING_VIOLATION = 32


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
    # Read-only (Wine shows a file no one may write so): Windows deletes no such file as it is.
    (installation.path / "data" / "app.so").chmod(0o444)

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


def drive_of_type(sandbox, letter, kind):
    """`letter` as a drive for a folder outside the prefix, of the type `kind` ("network",
    "floppy"), which Wine reads from HKLM\\Software\\Wine\\Drives when its server starts; removed at
    the end."""
    name = letter.lower() + ":"
    share = pathlib.Path(tempfile.mkdtemp(prefix="drive-", dir=sandbox.root))
    link = sandbox.prefix / "dosdevices" / name
    link.symlink_to(share, target_is_directory=True)
    drives = ["reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", name, "/t", "REG_SZ", "/d",
              kind, "/f"]
    try:
        assert sandbox.run(drives, stdin=subprocess.DEVNULL, capture_output=True).returncode == 0
        sandbox.restart()
        yield letter + ":", share
    finally:
        sandbox.run(["reg", "delete", "HKLM\\Software\\Wine\\Drives", "/v", name, "/f"],
                    stdin=subprocess.DEVNULL, capture_output=True)
        link.unlink()
        shutil.rmtree(share, ignore_errors=True)


@pytest.fixture
def network_drive(sandbox):
    """N: as a network drive: DRIVE_REMOTE, as a mapped network drive on Windows."""
    yield from drive_of_type(sandbox, "N", "network")


@pytest.fixture
def removable_drive(sandbox):
    """R: as a removable drive: DRIVE_REMOVABLE, as a USB stick on Windows."""
    yield from drive_of_type(sandbox, "R", "floppy")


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
# network drive has on Windows, and one it calls "floppy" DRIVE_REMOVABLE, as a USB stick has; a
# drive letter that DefineDosDeviceW made (what `subst` does) names its folder as "\??\C:\...", as
# on Windows, though Wine gives its type as "no root folder". (A drive letter that Wine's own
# dosdevices folder links to a folder is a disk of its own to Wine: "\Device\HarddiskVolumeN", a
# fixed drive; nothing tells it from a real one.)
@pytest.mark.parametrize("drive, named", [
    pytest.param("network_drive", "N: is a network drive.", id="a-network-drive"),
    pytest.param("removable_drive", "R: is a removable drive.", id="a-removable-drive"),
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
    # Stopped before its files were moved aside, the previous service runs again.
    restarted = installation.service_processes()
    assert len(restarted) == 1 and restarted != service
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


def test_a_folder_whose_path_holds_a_percent_sign_is_refused(setup_program, installation):
    """The service's image path is expanded by the service manager: `%TEMP%` in it would run
    whatever the variable names then, not the folder setup checked."""
    installation.path = installation.path.with_name(installation.path.name + " %TEMP%")
    folder = installation.windows_path()
    # Quoted by Wine's command-line builder, so that no shell expands it on the way.
    assert setup_program.install(folder, quoted=True) == FAILED
    assert f"{folder} holds %" in setup_program.log()
    assert not installation.path.exists()
    assert installation.entry() is None and installation.service_registration() is None


# What a user could leave in the folder in a gap of an older setup, each refused before the
# running version is touched. Wine shows another Linux account's folder as ANONYMOUS LOGON's, a
# Linux symbolic link as a reparse point in its folder's listing, a Linux hard link as a file
# with two names, and `chmod o+w` as Everyone's right to change a file.
@pytest.mark.parametrize("planted, named", [
    pytest.param("users-helper-folder", "helper: it belongs to", id="a-helper-folder-a-user-owns"),
    pytest.param("link", "data\\assets is a link", id="a-junction-inside"),
    pytest.param("hard-link", "data\\notes.txt has more than one name", id="a-hard-link"),
    pytest.param("writable-helper", "helper\\helper.exe: Everyone may",
                 id="a-helper-everyone-may-change"),
])
def test_upgrade_refuses_an_installed_tree_that_others_could_change(
        setup_program, installation, scratch, planted, named):
    assert setup_program.install(installation.windows_path()) == 0
    service = installation.service_processes()
    elsewhere = scratch("Elsewhere ")
    os.chown(elsewhere, STANDARD_USER, STANDARD_USER)
    (elsewhere / "keep.txt").write_bytes(b"the user's own\n")
    os.chown(elsewhere / "keep.txt", STANDARD_USER, STANDARD_USER)
    (elsewhere / "keep.txt").chmod(0o664)
    if planted == "users-helper-folder":
        os.chown(installation.path / "helper", STANDARD_USER, STANDARD_USER)
    elif planted == "link":
        (installation.path / "data" / "assets").symlink_to(elsewhere, target_is_directory=True)
    elif planted == "hard-link":
        os.link(elsewhere / "keep.txt", installation.path / "data" / "notes.txt")
    else:
        (installation.path / "helper" / "helper.exe").chmod(0o757)
    before = installation.digests()
    kept = (elsewhere / "keep.txt").stat()

    installation.set_entry_version("2026.1.1.1")
    assert setup_program.install() == FAILED
    log = setup_program.log()
    assert f"Setup does not update Velmora in {installation.windows_path()}" in log
    assert f"{installation.windows_path()}\\{named}" in log and "Nothing was changed." in log

    # The running version is untouched, and so is what the link or the second name leads to.
    assert installation.digests() == before
    assert installation.service_processes() == service
    assert installation.entry()["DisplayVersion"] == "2026.1.1.1"
    assert logs_answer()
    after = (elsewhere / "keep.txt").stat()
    assert (after.st_uid, after.st_mode, after.st_nlink) == (kept.st_uid, kept.st_mode,
                                                             kept.st_nlink)
    assert sorted(p.name for p in elsewhere.iterdir()) == ["keep.txt"]


def test_uninstall_deletes_nothing_through_a_link(setup_program, installation, scratch):
    """A link in the folder is not followed: what it leads to stays whole, and so does the file
    behind another name of a file in it. Wine deletes a Linux link's target through any handle
    opened on the link, so the link itself stays too; on Windows, whose handle is the link's
    own, the link goes."""
    assert setup_program.install(installation.windows_path()) == 0
    elsewhere = scratch("Elsewhere ")
    (elsewhere / "inner").mkdir()
    (elsewhere / "inner" / "keep.txt").write_bytes(b"the user's own\n")
    (elsewhere / "notes.txt").write_bytes(b"the user's notes\n")
    (installation.path / "data" / "assets").symlink_to(elsewhere, target_is_directory=True)
    (installation.path / "helper" / "core.txt").symlink_to(elsewhere / "notes.txt")
    os.link(elsewhere / "notes.txt", installation.path / "data" / "notes.txt")

    assert installation.uninstall_and_wait() == 0
    assert (elsewhere / "inner" / "keep.txt").read_bytes() == b"the user's own\n"
    assert (elsewhere / "notes.txt").read_bytes() == b"the user's notes\n"
    assert installation.entry() is None and installation.service_registration() is None
    assert not installation.shortcut.exists()
    # All that stays is the links and the folders that hold them.
    assert sorted(p.relative_to(installation.path).as_posix()
                  for p in installation.path.rglob("*")) == ["data", "data/assets", "helper",
                                                             "helper/core.txt"]


def test_uninstall_does_not_run_a_helper_that_a_user_could_have_replaced(
        setup_program, installation, install):
    """A `helper\\` that a user owns (an older setup's gap) could hold any program: the uninstaller
    runs with administrator rights, so it removes the service itself instead of running it."""
    assert setup_program.install(installation.windows_path()) == 0
    helper_folder = installation.path / "helper"
    # The user's program in place of the helper: the stand-in Core, told to say so and fail, so
    # that an uninstaller that ran it would report what it said.
    replacement = helper_folder / "replacement.exe"
    shutil.copy2(install.core, replacement)
    (helper_folder / "NimbrelCore.script").write_text("stderr the user's program ran\nexit 1\n")
    os.replace(replacement, helper_folder / "helper.exe")
    os.chown(helper_folder, STANDARD_USER, STANDARD_USER)

    assert installation.uninstall_and_wait() == 0
    log = installation.uninstall_log()
    assert "does not run" in log and "the user's program ran" not in log
    # Removed by the uninstaller itself: the user's program would have removed nothing.
    assert installation.service_registration() is None
    assert not installation.service_processes()
    assert leftovers(installation) == {}
    assert port_is_closed()


def test_setup_holds_every_folder_it_checked_until_the_helper_is_installed(
        testing_setup_program, installation, setup_hold, probe, sandbox, scratch):
    """Held open with read access and without delete sharing, no folder of the chain can be
    renamed or replaced by another program, whenever that opened it (a handle that reads no data
    would not bind it). The folders are let go once setup is done."""
    apps = scratch("Apps ")
    installation.place_under(apps)
    folder = installation.windows_path()
    running = testing_setup_program.start_install(folder, extra_env=setup_hold.env)
    setup_hold.pass_through("folders_checked", running)
    setup_hold.wait_until_reached("helper_install", running)
    try:
        for held in (sandbox.windows_path(apps), folder, folder + "\\helper"):
            assert probe.rename(held, held + " moved") == SHARING_VIOLATION, held
        # Beside them, as users may add at a drive's root: nothing setup holds.
        (apps / "beside").mkdir()
        beside = sandbox.windows_path(apps / "beside")
        assert probe.rename(beside, beside + " moved") == 0
    finally:
        setup_hold.release("helper_install")
    assert running.wait(timeout=120) == 0
    # Let go: what setup held can be renamed again.
    data = folder + "\\data"
    assert probe.rename(data, data + " moved") == 0
    assert probe.rename(data + " moved", data) == 0


def test_upgrade_replaces_the_helper_only_once_the_previous_one_has_ended(
        testing_setup_program, installation, setup_hold):
    """The previous service's process, as the service manager reports it, has ended before setup
    moves or writes a file of the helper."""
    assert testing_setup_program.install(installation.windows_path()) == 0
    previous = installation.service_processes()
    assert len(previous) == 1
    running = testing_setup_program.start_install(extra_env=setup_hold.env)
    setup_hold.pass_through("folders_checked", running)
    setup_hold.wait_until_reached("helper_install", running)
    try:
        # Wine keeps a renamed program's first path in its command line: moved aside or not, the
        # previous helper would be found.
        assert installation.service_processes() == []
    finally:
        setup_hold.release("helper_install")
    assert running.wait(timeout=120) == 0
    current = installation.service_processes()
    assert len(current) == 1 and current != previous
    assert logs_answer()


@pytest.mark.parametrize("squatter_sddl", [
    # Made first by another account, open to everyone: setup trusts only its own kind's.
    pytest.param(f"O:{sd.A_USER}D:(A;;GA;;;WD)", id="made-by-another-account"),
    pytest.param("D:(D;;GA;;;WD)", id="shutting-setup-out"),
])
def test_a_setup_mutex_that_another_account_made_does_not_stop_setup(
        setup_program, installation, install, probe_available, squatter_sddl):
    """On Windows setup's lock lies in a private namespace that only administrators can make or
    enter, where no one else can make it first. Wine has no private namespaces, and there setup
    falls back on the global name, judging a mutex found there by who made it."""
    squatter = install.start_probe("hold-mutex", "Global\\VelmoraSetup", squatter_sddl,
                                   ready="holding")
    try:
        assert setup_program.install(installation.windows_path()) == 0
    finally:
        assert squatter.finish() == 0
    assert "setup goes on" in setup_program.log()
    assert logs_answer()


def test_two_setups_never_run_at_once(testing_setup_program, installation, setup_hold):
    running = testing_setup_program.start_install(installation.windows_path(),
                                                  extra_env=setup_hold.env)
    setup_hold.wait_until_reached("folders_checked", running)
    try:
        assert testing_setup_program.install(installation.windows_path()) == FAILED
    finally:
        setup_hold.release("folders_checked")
    setup_hold.pass_through("helper_install", running)
    assert running.wait(timeout=120) == 0
    assert logs_answer()


def windows_default(owner, *entries):
    return sd.descriptor(owner, list(entries), protected=True)


TEMPLATES = sd.OBJECT_INHERIT | sd.CONTAINER_INHERIT | sd.INHERIT_ONLY
INHERITABLE = sd.OBJECT_INHERIT | sd.CONTAINER_INHERIT
# Windows' own lists, as a fresh installation has them.
SYSTEM_DRIVE_ROOT = windows_default(
    sd.TRUSTED_INSTALLER,
    sd.allow(sd.DELETE | sd.GENERIC_EXECUTE | sd.GENERIC_WRITE | sd.GENERIC_READ,
             sd.AUTHENTICATED_USERS, TEMPLATES),
    sd.allow(sd.FILE_APPEND_DATA, sd.AUTHENTICATED_USERS),
    sd.allow(sd.FULL_CONTROL, sd.SYSTEM, INHERITABLE),
    sd.allow(sd.GENERIC_ALL, sd.CREATOR_OWNER, TEMPLATES),
    sd.allow(sd.FULL_CONTROL, sd.ADMINISTRATORS, INHERITABLE),
    sd.allow(sd.READ_AND_RUN, sd.USERS, INHERITABLE))
PROGRAM_FILES = windows_default(
    sd.TRUSTED_INSTALLER,
    sd.allow(sd.FULL_CONTROL, sd.TRUSTED_INSTALLER),
    sd.allow(sd.GENERIC_ALL, sd.TRUSTED_INSTALLER, sd.CONTAINER_INHERIT | sd.INHERIT_ONLY),
    sd.allow(sd.MODIFY, sd.SYSTEM), sd.allow(sd.GENERIC_ALL, sd.SYSTEM, TEMPLATES),
    sd.allow(sd.MODIFY, sd.ADMINISTRATORS), sd.allow(sd.GENERIC_ALL, sd.ADMINISTRATORS, TEMPLATES),
    sd.allow(sd.READ_AND_RUN, sd.USERS),
    sd.allow(sd.GENERIC_READ | sd.GENERIC_EXECUTE, sd.USERS, TEMPLATES),
    sd.allow(sd.GENERIC_ALL, sd.CREATOR_OWNER, TEMPLATES),
    sd.allow(sd.READ_AND_RUN, sd.ALL_APPLICATION_PACKAGES))
# A freshly formatted data drive: Authenticated Users may add folders at its root, and every folder
# made there inherits their right to change it.
DATA_DRIVE_ROOT = windows_default(
    sd.ADMINISTRATORS,
    sd.allow(sd.FULL_CONTROL, sd.ADMINISTRATORS, INHERITABLE),
    sd.allow(sd.FULL_CONTROL, sd.SYSTEM, INHERITABLE),
    sd.allow(sd.MODIFY, sd.AUTHENTICATED_USERS, TEMPLATES),
    sd.allow(sd.FILE_APPEND_DATA, sd.AUTHENTICATED_USERS),
    sd.allow(sd.READ_AND_RUN, sd.USERS, INHERITABLE))
FOLDER_ON_A_DATA_DRIVE = sd.descriptor(
    sd.ADMINISTRATORS,
    [sd.allow(sd.FULL_CONTROL, sd.ADMINISTRATORS, INHERITABLE | sd.INHERITED),
     sd.allow(sd.FULL_CONTROL, sd.SYSTEM, INHERITABLE | sd.INHERITED),
     sd.allow(sd.MODIFY, sd.AUTHENTICATED_USERS, INHERITABLE | sd.INHERITED),
     sd.allow(sd.READ_AND_RUN, sd.USERS, INHERITABLE | sd.INHERITED)])
# What setup gives its folder.
SETUPS_FOLDER = windows_default(
    sd.ADMINISTRATORS,
    sd.allow(sd.FULL_CONTROL, sd.SYSTEM, INHERITABLE),
    sd.allow(sd.FULL_CONTROL, sd.ADMINISTRATORS, INHERITABLE),
    sd.allow(sd.READ_AND_RUN, sd.USERS, INHERITABLE))


def owned_by_system(*entries):
    return sd.descriptor(sd.SYSTEM, list(entries))


def for_users(mask, kind=sd.ALLOWED, flags=0):
    """An element SYSTEM owns with one entry for Users."""
    return owned_by_system(sd.ace(kind, mask, sd.USERS, flags))


USERS_MAY = "BUILTIN\\Users may "
UNKNOWN_ENTRY = "its access list holds an entry of a kind setup does not judge"

# (name, what the element is, its security descriptor, the verdict: "passes" or how it starts).
# "chain" is a folder above the install folder, "files" what setup installs and the install folder
# itself, "owner" an existing folder a first install takes over, whose list it replaces.
RULE_CASES = [
    ("C-root-above", "chain", SYSTEM_DRIVE_ROOT, "passes"),
    ("C-root-as-the-install-folder", "files", SYSTEM_DRIVE_ROOT,
     "NT AUTHORITY\\Authenticated Users may append to it or add folders to it"),
    ("program-files-above", "chain", PROGRAM_FILES, "passes"),
    ("program-files-as-the-install-folder", "files", PROGRAM_FILES, "passes"),
    ("data-drive-root-above", "chain", DATA_DRIVE_ROOT, "passes"),
    ("a-folder-made-on-a-data-drive-above", "chain", FOLDER_ON_A_DATA_DRIVE,
     "NT AUTHORITY\\Authenticated Users may delete or rename it"),
    ("a-folder-made-on-a-data-drive-taken-over", "owner", FOLDER_ON_A_DATA_DRIVE, "passes"),
    ("setups-own-folder", "files", SETUPS_FOLDER, "passes"),
    ("a-users-folder", "chain", sd.descriptor(sd.A_USER, [sd.allow(sd.FULL_CONTROL, sd.SYSTEM)]),
     "it belongs to S-1-5-21-"),
    ("a-users-empty-folder-taken-over", "owner", sd.descriptor(sd.A_USER, []),
     "it belongs to S-1-5-21-"),
    ("no-access-list", "files", sd.descriptor(sd.ADMINISTRATORS, None),
     "it has no access list, so everyone may change it"),
    # Each right that changes what setup installs, alone.
    ("write-data", "files", for_users(sd.FILE_WRITE_DATA),
     USERS_MAY + "write to it or add files to it"),
    ("append-data", "files", for_users(sd.FILE_APPEND_DATA),
     USERS_MAY + "append to it or add folders to it"),
    ("write-attributes", "files", for_users(sd.FILE_WRITE_ATTRIBUTES),
     USERS_MAY + "change its attributes"),
    ("write-extended-attributes", "files", for_users(sd.FILE_WRITE_EA),
     USERS_MAY + "change its extended attributes"),
    ("generic-write", "files", for_users(sd.GENERIC_WRITE), USERS_MAY + "write to it"),
    # Above the install folder only what replaces the chain counts.
    ("writing-into-a-folder-above", "chain",
     for_users(sd.FILE_WRITE_DATA | sd.FILE_WRITE_ATTRIBUTES | sd.GENERIC_WRITE), "passes"),
    ("delete-child-above", "chain", for_users(sd.FILE_DELETE_CHILD),
     USERS_MAY + "delete or rename what it holds"),
    ("write-dac-above", "chain", for_users(sd.WRITE_DAC), USERS_MAY + "change its permissions"),
    ("write-owner-above", "chain", for_users(sd.WRITE_OWNER), USERS_MAY + "take its ownership"),
    ("generic-all-above", "chain", for_users(sd.GENERIC_ALL), USERS_MAY + "delete or rename it"),
    # How entries count.
    ("an-entry-only-for-what-it-will-hold", "files",
     for_users(sd.GENERIC_ALL, flags=TEMPLATES), "passes"),
    ("a-deny-entry-is-not-credited", "files",
     owned_by_system(sd.deny(sd.GENERIC_ALL, sd.USERS), sd.allow(sd.FILE_WRITE_DATA, sd.USERS)),
     USERS_MAY + "write to it"),
    ("a-conditional-entry-grants", "files", for_users(sd.DELETE, kind=sd.ALLOWED_CALLBACK),
     USERS_MAY + "delete or rename it"),
    ("an-object-entry", "files", for_users(sd.GENERIC_READ, kind=sd.ALLOWED_OBJECT),
     UNKNOWN_ENTRY + " (type 5)"),
    ("a-conditional-object-entry", "files",
     for_users(sd.GENERIC_READ, kind=sd.ALLOWED_CALLBACK_OBJECT), UNKNOWN_ENTRY + " (type 11)"),
    ("a-conditional-deny-entry", "files", for_users(sd.GENERIC_ALL, kind=sd.DENIED_CALLBACK),
     "passes"),
    ("the-owners-placeholders", "files",
     owned_by_system(sd.allow(sd.FULL_CONTROL, sd.CREATOR_OWNER),
                     sd.allow(sd.FULL_CONTROL, sd.OWNER_RIGHTS)), "passes"),
    ("reading-and-running", "files",
     owned_by_system(sd.allow(sd.READ_AND_RUN, sd.EVERYONE),
                     sd.allow(sd.FULL_CONTROL, sd.TRUSTED_INSTALLER)), "passes"),
]


def test_the_rule_setup_applies_to_windows_access_lists(testing_setup_program):
    """Wine derives every access list from Linux's mode bits, so the lists of Windows reach the
    rule as bytes (harness/security_descriptors.py), all in one run of the testing build."""
    verdicts = testing_setup_program.judge([(role, descriptor)
                                            for _, role, descriptor, _ in RULE_CASES])
    assert len(verdicts) == len(RULE_CASES)
    wrong = [(name, verdict) for (name, _, _, expected), verdict in zip(RULE_CASES, verdicts)
             if not verdict.startswith(expected)]
    assert wrong == []
