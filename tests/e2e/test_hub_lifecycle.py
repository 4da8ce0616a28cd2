"""The hub process as a whole: a taken port, several streams and connections at once, the
graceful stop with a start in flight, and a hub killed with its Core running."""

import os
import re
import signal
import socket
import threading
import time

import pytest

from harness.api import new_address, new_session_id
from harness.http import H2Connection, Http1Connection, HUB_ADDRESS, take_hub_port
from harness.processes import WindowsProcess, has_file_open, processes_started_from, wait_until


def run_second_hub(install):
    """hub-console.exe that is expected to fail: its exit status and standard error."""
    process = WindowsProcess(install.sandbox, [install.windows_path("hub-console.exe")],
                             cwd=install.path)
    status = process.finish(timeout=60)
    assert process.next_line(timeout=5) is None, "a hub that cannot bind must not report ready"
    return status, process.stderr_text()


@pytest.mark.parametrize("holder", ["linux listener", "running hub"])
def test_taken_port_ends_hub_console_with_the_bind_error(install, holder):
    if holder == "linux listener":
        owner = take_hub_port()
    else:
        owner = install.start_hub()
    try:
        status, stderr = run_second_hub(install)
    finally:
        owner.close() if holder == "linux listener" else owner.finish()
    assert status == 1
    # Wine 8 names no owner for any socket, so the holder is "another process" here; Windows names
    # it ("in use by process 1234 (name.exe)"). Wine has no message text for 10048, so the
    # fallback rendering may stand in for it.
    assert re.search(r"^Error: bind helper server: port 47890 is in use by another process: "
                     r"(.*\(os error 10048\)|OS Error 10048 \(FormatMessageW\(\) returned error "
                     r"\d+\))\r?$", stderr, re.M), stderr


def test_h2c_streams_are_answered_concurrently_and_in_kind(hub, install):
    digest = install.core_sha256()
    conn = H2Connection()
    kinds = [
        ("GET", "/logs", None, None),
        ("GET", "/ping?coreSha256=" + digest, None, None),
        ("GET", "/nothing", None, None),
        ("POST", "/stop", {"sessionId": new_session_id()}, None),
        ("POST", "/start", {"address": "bad", "sessionId": "bad"}, None),
    ]
    # 15 streams at once, within the 16 the hub takes at a time. Within the other bounds too:
    # three pings (four run at once) and four starts and stops (one runs on the Core's lane and
    # four wait; a fifth waiting would be answered 503).
    requests = kinds * 2 + [kinds[0], kinds[1], kinds[2], kinds[0], kinds[2]]
    replies = conn.requests(requests)
    statuses = [r.status for r in replies]
    assert statuses == [200, 200, 404, 200, 400] * 2 + [200, 200, 404, 200, 404]
    pings = [r for request, r in zip(requests, replies) if request[1].startswith("/ping")]
    assert len(pings) == 3
    assert all(r.text.lower() == install.windows_path("hub-console.exe").lower() for r in pings)
    conn.close()


def test_connections_are_served_side_by_side(hub):
    # An idle keep-alive connection and an h2c connection do not hold up a new connection.
    idle = Http1Connection("1.1")
    assert idle.request("GET", "/logs").status == 200
    h2 = H2Connection()
    assert h2.request("GET", "/logs").status == 200
    other = Http1Connection("1.0")
    assert other.request("GET", "/logs").status == 200
    assert other.at_eof(), "HTTP/1.0 without keep-alive closes after the reply"
    for _ in range(3):
        assert idle.request("GET", "/logs").status == 200
    idle.close()
    h2.close()


def test_stop_during_a_start_sends_its_reply_then_releases_the_core(install):
    # Hashing a large Core keeps the start busy while the hub is told to stop. The grace that the
    # stop gives it is a minute here, so that the hash's time on a loaded machine decides nothing.
    install.pad_core(400 * 1024 * 1024)
    hub = install.start_hub("--stop-grace-ms=60000")
    conn = Http1Connection("1.1", timeout=120)
    session_id = new_session_id()
    conn.send_request("POST", "/start", {"address": new_address(), "sessionId": session_id})
    result = {}
    reader = threading.Thread(target=lambda: result.update(reply=conn.read_response()))
    reader.start()
    [hub_pid] = install.hub_processes()
    wait_until(lambda: has_file_open(hub_pid, install.core), interval=0.01,
               what="the start hashing the Core")
    hub.close_stdin()
    reader.join(timeout=120)
    reply = result["reply"]
    assert reply.status == 200, reply
    assert reply.json()["sessionId"] == session_id
    assert conn.at_eof(), "the connection closes once the draining hub has answered"
    assert hub.wait(timeout=60) == 0, hub.stderr_text()
    # Without a script the stand-in runs forever: only the release at shutdown ends it (possibly
    # before it has written its calls line).
    wait_until(lambda: not install.running_cores(), what="the released Core ending")


def test_stopped_hub_refuses_new_connections(install):
    hub = install.start_hub()
    assert hub.finish() == 0
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(HUB_ADDRESS, timeout=5)


@pytest.mark.parametrize("ending", ["stopped", "killed"])
def test_hub_ends_its_core_when_it_ends(install, ending):
    hub = install.start_hub()
    conn = Http1Connection("1.1")
    reply = conn.request("POST", "/start", {"address": new_address(), "sessionId": new_session_id()})
    assert reply.status == 200, reply
    install.wait_for_core_call(reply.json()["pid"])
    conn.close()
    if ending == "stopped":
        assert hub.finish() == 0
        wait_until(lambda: not install.running_cores(), what="the Core ending with the hub")
        return

    hub_processes = processes_started_from(install.windows_path("hub-console.exe"))
    assert hub_processes
    for pid in hub_processes:
        os.kill(pid, signal.SIGKILL)
    # Nothing but the job ties the Core to the hub: it ends once the hub's handles are gone,
    # within a fraction of a second. Without the job it would run on for good.
    wait_until(lambda: not install.running_cores(), timeout=5,
               what="the Core ending with the killed hub")
    hub.wait(timeout=30)


@pytest.mark.slow
def test_stalled_request_head_is_closed_after_ten_seconds(hub):
    # A client that never finishes its request must not hold a connection (and the drain) forever.
    stalled = Http1Connection("1.1", timeout=30)
    stalled.sock.sendall(b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n")
    started = time.monotonic()
    assert stalled.wait_closed(timeout=30)
    # The head deadline is 10 s from the first byte: 2 s of slack below it for the clocks, 10 s
    # above it for a loaded machine.
    assert 8 <= time.monotonic() - started <= 20
    assert Http1Connection("1.0").request("GET", "/logs").status == 200


def test_stop_closes_idle_connections_at_once(install):
    hub = install.start_hub()
    idle_http1 = Http1Connection("1.1")
    assert idle_http1.request("GET", "/logs").status == 200
    idle_h2 = H2Connection()
    assert idle_h2.request("GET", "/logs").status == 200
    started = time.monotonic()
    hub.close_stdin()
    assert idle_http1.wait_closed(timeout=30)
    assert hub.wait(timeout=30) == 0, hub.stderr_text()
    # Drained, the stop takes a few hundredths of a second; ended by a deadline instead, it would
    # take at least the 10 s of the shortest one, the request head's.
    assert time.monotonic() - started < 10, "idle connections held up the stop"
    idle_h2.close()
