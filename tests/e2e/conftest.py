"""Fixtures of the end-to-end tests: every pytest process (each xdist worker) is a sandbox with
its own network namespace and Wine prefix, so port 47890 and the service name are private to it.
See README.md in this folder."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from harness.display import XvfbDisplay
from harness.helper_service import remove_service
from harness.host import HOST_FILES, HostInstall
from harness.http import HUB_ADDRESS, Client
from harness.install import PROGRAMS as INSTALLED_PROGRAMS, InstallFolder
from harness.network_lab import NetworkLab, NetworkLabUnavailable, enable_ipv6
from harness.owners import ELEVATED_RELAY, RELAY, OwnersLayout, Relay
from harness.probe import Probe
from harness.sandbox import (WineSandbox, enter_private_network, fix_address_layout,
                             make_template_prefix, owners_are_reported)
from harness.setup_program import (Installation, SetupHold, SetupProgram, product_version,
                                    setup_program_name)
from harness.signed_package import PackageBuilder, SignedPackage
from harness.window_probe import WindowProbe

REPO = pathlib.Path(__file__).resolve().parents[1].parent
DIST = pathlib.Path(os.environ.get("VELMORA_DIST", REPO / "dist"))
MINGW_BUILD = pathlib.Path(os.environ.get("VELMORA_MINGW_BUILD", REPO / "build" / "mingw"))


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: waits for real time-outs; spread across workers")
    config.addinivalue_line("markers", "owners: needs a Wine that reports connection owners "
                                       "(the Wine 10 stage); the rest runs under Wine 8")
    fix_address_layout()
    is_worker = hasattr(config, "workerinput")
    if not is_worker and "VELMORA_WINE_TEMPLATE" not in os.environ:
        # Run outside `make test`: prepare the template once here; workers inherit the variable.
        work = pathlib.Path(os.environ.setdefault("VELMORA_E2E_DIR", tempfile.mkdtemp(prefix="velmora-e2e-")))
        make_template_prefix(work / "wine-template", REPO)
        os.environ["VELMORA_WINE_TEMPLATE"] = str(work / "wine-template")
        config.velmora_own_template = work


def pytest_unconfigure(config):
    own = getattr(config, "velmora_own_template", None)
    if own is not None:
        shutil.rmtree(own, ignore_errors=True)


def pytest_runtest_setup(item):
    """Each test runs under the Wine it is written for: callers are checked only where owners are
    reported, and the bulk of the suite is written for the Wine that reports none."""
    if item.get_closest_marker("owners") and not owners_are_reported():
        pytest.skip("needs the Wine 10 root, whose Wine reports connection owners "
                    "(VELMORA_WINE10_ROOT; see docs/testing.md)")
    if owners_are_reported() and not item.get_closest_marker("owners"):
        pytest.skip("written for Wine 8, which reports no connection owners")


def pytest_collection_modifyitems(items):
    """xdist hands out consecutive runs of tests: spreading the slow ones evenly through the
    order keeps them from piling up on one worker."""
    slow = [i for i in items if i.get_closest_marker("slow")]
    if not slow:
        return
    fast = [i for i in items if not i.get_closest_marker("slow")]
    step = max(1, len(items) // len(slow))
    ordered = []
    for index, item in enumerate(slow):
        ordered.append(item)
        ordered.extend(fast[index * (step - 1):(index + 1) * (step - 1)])
    ordered.extend(fast[len(slow) * (step - 1):])
    items[:] = ordered


@pytest.fixture(scope="session", autouse=True)
def sandbox():
    """This process's network namespace, its own X display (Xvfb) and its own running wineserver
    (all ended at the end)."""
    enter_private_network()
    worker = os.environ.get("PYTEST_XDIST_WORKER", "main")
    base = pathlib.Path(os.environ.get("VELMORA_E2E_DIR", tempfile.gettempdir()))
    root = base / f"worker-{worker}"
    display = XvfbDisplay()
    box = WineSandbox(os.environ["VELMORA_WINE_TEMPLATE"], root)
    # Wine's desktop process, started while priming, binds to the display: set it first.
    box.env["DISPLAY"] = display.start()
    box.display = display
    box.start()
    yield box
    box.stop()
    display.stop()
    shutil.rmtree(root, ignore_errors=True)


def require_program(directory, name):
    """A missing program is a broken build, never a reason to skip: the test fails."""
    if not (directory / name).exists():
        pytest.fail(f"{name} is missing from {directory}: run `make build` first", pytrace=False)


@pytest.fixture
def install(sandbox):
    """A fresh install folder under C:\\Program Files (its name holds a space) with hub-console.exe,
    helper.exe and the stand-in NimbrelCore.exe."""
    for name in INSTALLED_PROGRAMS:
        require_program(DIST / "helper", name)
    folder = InstallFolder(sandbox, DIST / "helper", MINGW_BUILD / "helper")
    yield folder
    folder.stop_programs()
    shutil.rmtree(folder.path, ignore_errors=True)


@pytest.fixture
def hub(install):
    """hub-console.exe serving from the install folder. Teardown closes its standard input (the
    graceful stop) and expects exit status 0."""
    process = install.start_hub()
    yield process
    status = process.finish(timeout=60)
    assert status == 0, f"hub-console exited with {status}: {process.stderr_text()}"


@pytest.fixture
def owners_layout(sandbox):
    """The host's folder with the helper's programs in `helper\\` below it, and copies of the
    loopback relay as callers (harness/owners.py). Teardown uninstalls a service installed from
    it, ends every relay and removes every copy."""
    for name in INSTALLED_PROGRAMS:
        require_program(DIST / "helper", name)
    for name in (RELAY, ELEVATED_RELAY):
        require_program(MINGW_BUILD / "helper", name)
    layout = OwnersLayout(sandbox, DIST / "helper", MINGW_BUILD / "helper")
    yield layout
    remove_service(layout.helper)
    layout.stop_programs()
    layout.remove()


@pytest.fixture
def helper_exe(install):
    """The install folder, for tests that install helper.exe as the service. Teardown leaves the
    worker's service manager as it was found, whatever the test did, so one failure does not spill
    into the worker's later tests."""
    yield install
    remove_service(install)


@pytest.fixture
def probe_available():
    require_program(MINGW_BUILD / "helper", "probe.exe")


@pytest.fixture
def probe(sandbox, probe_available):
    """probe.exe's one-shot commands (harness/probe.py)."""
    return Probe(sandbox, MINGW_BUILD / "helper" / "probe.exe")


@pytest.fixture(params=Client.PROTOCOLS)
def client(request, hub):
    """A client of the running hub, once per protocol: HTTP/1.0, HTTP/1.1 keep-alive, h2c."""
    c = Client(request.param)
    yield c
    c.close()


@pytest.fixture(params=["linux", "windows"])
def peer(request, sandbox):
    """Where a test's client connects: the hub itself, or a loopback relay whose own connection is
    the hub's peer, a Windows one."""
    if request.param == "linux":
        yield HUB_ADDRESS
        return
    relay = Relay(sandbox, sandbox.program_path(MINGW_BUILD / "helper" / RELAY), None)
    yield relay.address
    relay.finish()


@pytest.fixture
def http(hub):
    """An HTTP/1.1 keep-alive client of the running hub, for tests about the Core, not the wire."""
    c = Client("http1.1")
    yield c
    c.close()


# The desktop host -----------------------------------------------------------------------------

@pytest.fixture
def window_probe(sandbox):
    """window-probe.exe of the mingw build."""
    require_program(MINGW_BUILD / "host", "window-probe.exe")
    return WindowProbe(sandbox, MINGW_BUILD / "host" / "window-probe.exe")


@pytest.fixture
def host_resources(sandbox, window_probe):
    """What the built tamsel.exe carries (icon group 101, version record, manifest), read through
    the probe without installing a copy."""
    require_program(DIST, "tamsel.exe")
    return window_probe.resources(sandbox.windows_path(DIST / "tamsel.exe"))


@pytest.fixture
def host_install(sandbox, window_probe):
    """The host installed in a fresh "C:\\Program Files\\Velmora <random>" (see harness/host.py).
    Teardown ends every host and fake host the test left running, and fails the test when a host
    left a call from the Dart side unanswered."""
    for name in HOST_FILES:
        require_program(DIST, name)
    require_program(DIST / "data", "icudtl.dat")
    install = HostInstall(sandbox, DIST, window_probe)
    yield install
    install.stop_programs()
    try:
        unanswered = install.unanswered_calls()
    finally:
        install.remove()
    assert not unanswered, f"calls the host never answered: {unanswered}"


def set_log_pixels(sandbox, dpi):
    done = sandbox.run(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", str(dpi), "/f"], stdin=subprocess.DEVNULL,
                       capture_output=True)
    assert done.returncode == 0, done.stderr


@pytest.fixture(params=[96, 144], ids=lambda dpi: f"{dpi}dpi")
def screen_dpi(request, sandbox, window_probe):
    """The DPI that programs started during the test see (LogPixels); back to 96 afterwards, so it
    never reaches the worker's next test."""
    set_log_pixels(sandbox, request.param)
    try:
        assert window_probe.dpi() == request.param
        yield request.param
    finally:
        set_log_pixels(sandbox, 96)


@pytest.fixture
def network_lab(sandbox):
    """Interfaces made in the worker's network namespace (skips where the machine refuses them);
    removed at the end."""
    try:
        enable_ipv6()
    except NetworkLabUnavailable as error:
        pytest.skip(f"no IPv6 here: {error}")
    lab = NetworkLab()
    yield lab
    lab.remove()


# The setup program ----------------------------------------------------------------------------

@pytest.fixture
def setup_program(sandbox):
    """The setup program of `make package` (harness/setup_program.py)."""
    version = product_version(REPO)
    name = setup_program_name(version)
    if not (DIST / name).exists():
        pytest.fail(f"{name} is missing from {DIST}: run `make package` first", pytrace=False)
    program = SetupProgram(sandbox, DIST / name, version)
    yield program
    program.remove()


@pytest.fixture(scope="session")
def package_builder():
    """Runs `make package` with a certificate over copies of the built layout
    (harness/signed_package.py)."""
    return PackageBuilder(REPO, DIST, MINGW_BUILD)


@pytest.fixture(scope="session")
def signed_package(tmp_path_factory, worker_id, package_builder):
    """`make package` signed with throwaway certificates and timestamped by a stand-in server, over
    a copy of the built layout: made once per run by the first worker that asks and shared (the
    layout the other tests use stays as built)."""
    for name in (*HOST_FILES, "helper/helper.exe", "helper/NimbrelCore.exe"):
        require_program(DIST, name)
    base = tmp_path_factory.getbasetemp()
    shared = base.parent if worker_id != "master" else base
    package = SignedPackage.shared(shared / "signed-package", package_builder)
    if package.run.status != 0:
        pytest.fail(f"make package with a certificate failed:\n{package.run.output}",
                    pytrace=False)
    return package


@pytest.fixture
def signed_setup_program(sandbox, signed_package):
    """The signed setup program, as `setup_program` gives the built one; its layout is the signed
    one."""
    program = SetupProgram(sandbox, signed_package.setup_program, product_version(REPO))
    yield program
    program.remove()


@pytest.fixture
def testing_setup_program(sandbox):
    """The same setup program built with the tests' hooks (installer/testing/), which
    scripts/package.sh leaves in the mingw build's installer/testing/."""
    version = product_version(REPO)
    name = setup_program_name(version)
    require_program(MINGW_BUILD / "installer" / "testing", name)
    program = SetupProgram(sandbox, MINGW_BUILD / "installer" / "testing" / name, version,
                           layout=DIST)
    yield program
    program.remove()


@pytest.fixture
def setup_hold(sandbox):
    """Holds the testing setup program at its hooks (harness/setup_program.py's SetupHold)."""
    hold = SetupHold(sandbox)
    yield hold
    hold.remove()


@pytest.fixture
def installation(sandbox):
    """Where the test installs: "C:\\Program Files\\Velmora <random>", not made yet. Teardown
    removes what was installed there (host, service, entry, shortcut, folder)."""
    target = Installation(sandbox)
    yield target
    target.remove_leftovers()
