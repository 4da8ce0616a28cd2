"""No refused program locks the host out. A relay copy that the hub refuses (`other.exe`) carries a
flood from Linux while the installed host (the relay as `tamsel.exe`) keeps a keep-alive
connection, sending a request on it every round, and opens a new connection every round. Then the
hub is stopped with all of it still open. Each row prints its figures: what the host lost, how long
its new connections waited, what the flood did and how long the stop took."""

from contextlib import ExitStack, closing
import fcntl
import os
import pathlib
import tempfile
import threading
import time

import pytest

from harness.api import error_body
from harness.floods import H2_HELD, IDLE, PIPELINE, Flood
from harness.helper_service import run_helper, service_processes
from harness.http import ConnectionClosed
from harness.processes import wait_until

pytestmark = pytest.mark.owners

FLOOD_SECONDS = 12
ROUND_SECONDS = 1.5
# A new host connection, from its connect to the whole reply: the goal, which each row reports
# against, and the bound it must keep. A locked-out host got no answer at all (7 of 8 new
# connections, before admission was fixed); a served one gets it within 0.1 to 0.7 s on a quiet
# machine, and once took 2.7 s while two clean builds ran beside the suite.
ANSWERED_GOAL = 2.0
ANSWERED_WITHIN = 5.0
STOPPED_WITHIN = 5.0    # from the stop request to the end of the process
GIVE_UP = 8.0           # a request with no reply by then is lost
REFUSED = error_body("forbidden", "caller is not allowed")
CONNECT_CLOSE_PER_SECOND = 1000

FLOODS = {
    "400 idle": dict(kinds=[(IDLE, 400)]),
    # The relay opens a hub connection for each connection it accepts and shuts it down when its
    # client has gone: each is checked and answered (a half-closed client may still read), never
    # dropped unchecked. docs/testing.md has where a new host connection waits meanwhile.
    "connect-and-close loop, each relayed to a hub connection":
        dict(kinds=[], connect_close_per_second=CONNECT_CLOSE_PER_SECOND),
    "80 h2c streams held": dict(kinds=[(H2_HELD, 80)]),
    "80 pipelining, never reading": dict(kinds=[(PIPELINE, 80)]),
    "mix": dict(kinds=[(IDLE, 100), (H2_HELD, 20), (PIPELINE, 20)],
                connect_close_per_second=CONNECT_CLOSE_PER_SECOND // 2),
}
ROWS = [("hub-console", flood) for flood in FLOODS] + [
    ("service", "400 idle"), ("service", "80 h2c streams held")]


def failure(error):
    if isinstance(error, ConnectionClosed):
        return "closed"
    if isinstance(error, TimeoutError):
        return f"no reply in {GIVE_UP:.0f} s"
    if isinstance(error, ConnectionResetError):
        return "reset"
    return type(error).__name__


class HostTraffic:
    """The host's requests during the flood, one round every ROUND_SECONDS. The keep-alive
    connection is opened again after a loss, as the host's client would, so that every round
    counts."""

    def __init__(self, host, target):
        self.host = host
        self.target = target
        self.kept = host.http1(timeout=GIVE_UP)
        self.kept_results = []   # (seconds or None, what went wrong)
        self.fresh_results = []

    def request(self, conn):
        began = time.monotonic()
        try:
            reply = conn.request("GET", self.target)
        except (OSError, ConnectionClosed) as error:
            return None, failure(error)
        if reply.status != 200:
            return None, f"status {reply.status}"
        return time.monotonic() - began, None

    def fresh(self):
        began = time.monotonic()
        try:
            conn = self.host.http1(timeout=GIVE_UP)
        except OSError as error:
            self.fresh_results.append((None, failure(error)))
            return
        with closing(conn):
            seconds, what = self.request(conn)
        self.fresh_results.append((None if seconds is None else time.monotonic() - began, what))

    def run(self, seconds):
        threads = []
        began = time.monotonic()
        for index in range(int(seconds / ROUND_SECONDS)):
            delay = began + index * ROUND_SECONDS - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            thread = threading.Thread(target=self.fresh, daemon=True)
            thread.start()
            threads.append(thread)
            result = self.request(self.kept)
            self.kept_results.append(result)
            if result[0] is None:
                self.kept.close()
                self.kept = self.host.http1(timeout=GIVE_UP)
        for thread in threads:
            thread.join(timeout=GIVE_UP + 5)

    def close(self):
        self.kept.close()


def describe(results):
    return " ".join(f"{s:.2f}" if s is not None else f"[{what}]" for s, what in results)


class HubConsole:
    def __init__(self, layout):
        self.process = layout.helper.start_hub()

    def stop(self):
        """Seconds from the stop request to the end, or None when it still ran after 30 s."""
        self.process.close_stdin()
        began = time.monotonic()
        try:
            status = self.process.wait(timeout=30)
        except Exception:
            self.process.process.kill()
            self.process.process.wait()
            return None, "still running after 30 s, killed"
        took = time.monotonic() - began
        return took, None if status == 0 else f"exit status {status}"


class Service:
    def __init__(self, layout):
        self.helper = layout.helper
        assert run_helper(self.helper, "install") == (0, b"", b"")
        assert len(service_processes(self.helper)) == 1

    def stop(self):
        began = time.monotonic()
        status = run_helper(self.helper, "uninstall", timeout=60)
        took = time.monotonic() - began
        if status != (0, b"", b""):
            return took, f"uninstall gave {status}"
        wait_until(lambda: not service_processes(self.helper), timeout=30,
                   what="the service's process ending")
        return took, None


@pytest.fixture
def machine_to_itself():
    """One flood at a time on the machine: two floods at once measure each other (every Windows
    program of a prefix waits on its one wineserver, and a flood keeps that busy), not the hub."""
    lock_path = pathlib.Path(os.environ.get("VELMORA_E2E_DIR", tempfile.gettempdir())) / "flood.lock"
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@pytest.mark.parametrize("server, flood_name", ROWS, ids=[f"{s}, {f}" for s, f in ROWS])
def test_a_refused_flood_does_not_lock_the_host_out(owners_layout, machine_to_itself, server,
                                                    flood_name):
    layout = owners_layout
    hub = HubConsole(layout) if server == "hub-console" else Service(layout)
    host = layout.start_host()
    attacker = layout.start_relay(layout.path / "other.exe")
    with closing(attacker.http1()) as conn:
        refused = conn.request("GET", "/logs")
    assert (refused.status, refused.json()) == (403, REFUSED), "the flood's program is refused"

    target = "/ping?coreSha256=" + layout.helper.core_sha256()
    with ExitStack() as cleanup:
        traffic = HostTraffic(host, target)
        cleanup.callback(traffic.close)
        first, what = traffic.request(traffic.kept)
        assert first is not None, f"the host was not served before the flood: {what}"

        flood = Flood(attacker.address, **FLOODS[flood_name])
        flood.start()
        cleanup.callback(flood.close)
        traffic.run(FLOOD_SECONDS)
        stopped, stop_problem = hub.stop()

    lost = [r for r in traffic.kept_results if r[0] is None]
    unanswered = [r for r in traffic.fresh_results if r[0] is None]
    over_goal = [r for r in traffic.fresh_results if r[0] is not None and r[0] > ANSWERED_GOAL]
    slow = [r for r in traffic.fresh_results if r[0] is not None and r[0] > ANSWERED_WITHIN]
    figures = (
        f"{server}, {flood_name}: "
        f"keep-alive lost {len(lost)} of {len(traffic.kept_results)} "
        f"({describe(traffic.kept_results)}); "
        f"new connections unanswered {len(unanswered)}, over {ANSWERED_GOAL:.0f} s "
        f"{len(over_goal)}, over {ANSWERED_WITHIN:.0f} s {len(slow)}, "
        f"of {len(traffic.fresh_results)} ({describe(traffic.fresh_results)}); "
        f"stop {'%.2f s' % stopped if stopped is not None else '-'}"
        f"{' (' + stop_problem + ')' if stop_problem else ''}; "
        f"flood: {flood.summary()}")
    print(figures)
    assert not lost and not unanswered and not slow, figures
    assert stop_problem is None and stopped <= STOPPED_WITHIN, figures
