"""The setup program end to end under Wine: a silent install into a folder whose path holds a space,
an upgrade over a running host and service, an uninstall, and the failures after which the machine
must be as it was, or keep a working helper."""

from contextlib import closing

import pytest

from harness.api import start_core
from harness.http import Client, port_is_closed, take_hub_port
from harness.processes import wait_until
from harness.setup_program import FAILED, HELPER, SERVICE_NAME

# The stand-in Core notes each start in this file beside it.
CORE_CALLS = "helper/NimbrelCore.calls"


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
    uninstaller (and what programs wrote while they ran)."""
    installed = installation.digests()
    assert installed.pop("uninstall.exe", None), "no uninstaller"
    for name in written_at_run_time:
        installed.pop(name, None)
    assert installed == setup_program.layout_digests()


def start_a_core():
    with closing(Client("http1.1")) as client:
        reply, _, _ = start_core(client)
    assert reply.status == 200, reply


def test_silent_install_into_a_path_with_a_space(setup_program, installation, window_probe):
    folder = installation.windows_path()
    assert " " in folder
    assert setup_program.install(folder) == 0

    assert_installed_as_built(installation, setup_program)
    assert installation.service_registration()["ImagePath"] == f'"{folder}\\{HELPER}"'
    assert logs_answer()

    entry = installation.entry()
    size_kib = sum((installation.path / f).stat().st_size for f in installation.files()) // 1024
    assert 0.9 * size_kib <= int(entry.pop("EstimatedSize"), 16) <= 1.1 * size_kib + 4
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
    new_service = installation.service_processes()
    assert len(new_service) == 1 and new_service != old_service
    assert installation.service_registration()["ImagePath"] == f'"{installation.windows_path(HELPER)}"'
    wait_until(lambda: not set(old_cores) & set(installation.running_cores()), timeout=30,
               what="the previous service's Core ending")
    assert logs_answer()
    assert_installed_as_built(installation, setup_program, written_at_run_time=[CORE_CALLS])
    assert installation.entry()["DisplayVersion"] == setup_program.version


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
