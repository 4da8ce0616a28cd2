"""Fixtures of the end-to-end tests: every pytest process (each xdist worker) is a sandbox with
its own network namespace and Wine prefix, so port 47890 and the service name are private to it.
See README.md in this folder."""

import os
import pathlib
import shutil
import tempfile

import pytest

from harness.http import Client
from harness.install import InstallFolder
from harness.sandbox import WineSandbox, enter_private_network, make_template_prefix

REPO = pathlib.Path(__file__).resolve().parents[1].parent
DIST = pathlib.Path(os.environ.get("VELMORA_DIST", REPO / "dist"))
MINGW_BUILD = pathlib.Path(os.environ.get("VELMORA_MINGW_BUILD", REPO / "build" / "mingw"))


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: waits for real time-outs; spread across workers")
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
    """This process's network namespace and its own running wineserver (killed at the end)."""
    enter_private_network()
    worker = os.environ.get("PYTEST_XDIST_WORKER", "main")
    base = pathlib.Path(os.environ.get("VELMORA_E2E_DIR", tempfile.gettempdir()))
    root = base / f"worker-{worker}"
    box = WineSandbox(os.environ["VELMORA_WINE_TEMPLATE"], root)
    box.start()
    yield box
    box.stop()
    shutil.rmtree(root, ignore_errors=True)


def require_program(directory, name):
    if not (directory / name).exists():
        pytest.skip(f"{name} is not built yet (looked in {directory})")


@pytest.fixture
def install(sandbox):
    """A fresh install folder under C:\\Program Files (its name holds a space) with hub-console.exe,
    helper.exe (once built) and the stand-in NimbrelCore.exe."""
    require_program(DIST / "helper", "NimbrelCore.exe")
    folder = InstallFolder(sandbox, DIST / "helper", MINGW_BUILD / "helper")
    yield folder
    folder.stop_programs()
    shutil.rmtree(folder.path, ignore_errors=True)


@pytest.fixture
def hub(install):
    """hub-console.exe serving from the install folder. Teardown closes its standard input (the
    graceful stop) and expects exit status 0."""
    require_program(install.path, "hub-console.exe")
    process = install.start_hub()
    yield process
    status = process.finish(timeout=60)
    assert status == 0, f"hub-console exited with {status}: {process.stderr_text()}"


@pytest.fixture
def probe_available():
    require_program(MINGW_BUILD / "helper", "probe.exe")


@pytest.fixture(params=Client.PROTOCOLS)
def client(request, hub):
    """A client of the running hub, once per protocol: HTTP/1.0, HTTP/1.1 keep-alive, h2c."""
    c = Client(request.param)
    yield c
    c.close()


@pytest.fixture
def http(hub):
    """An HTTP/1.1 keep-alive client of the running hub, for tests about the Core, not the wire."""
    c = Client("http1.1")
    yield c
    c.close()
