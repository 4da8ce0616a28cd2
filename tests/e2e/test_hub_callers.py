"""Who may use the hub. Wine 8 reports no connection owners, not even for the hub's own listener,
so this suite runs where callers are not checked, and one test shows that. The check itself runs
through hub-console's staged owners (--test-caller-image): the system's real TCP tables with every
caller made a process whose image path the test writes into a file."""

import time

import pytest

from harness.api import NO_OWNERS_ENTRY, error_body, log_entries, new_address, new_session_id
from harness.http import Client, H2Connection, Http1Connection, read_late
from harness.processes import wait_until

REFUSED = error_body("forbidden", "caller is not allowed")
STAGED_PID = 4242


def test_wine_reports_no_owners_so_callers_are_served_and_it_is_logged_once(hub, install):
    digest = install.core_sha256()
    for protocol in Client.PROTOCOLS:
        client = Client(protocol)
        assert client.get("/ping?coreSha256=" + digest).status == 200
        client.close()
    client = Client("http1.1")
    assert client.get("/logs").text.split("\n") == [NO_OWNERS_ENTRY]
    client.close()


class StagedCallers:
    """hub-console with staged owners; `.become(path)` sets the image of every later caller."""

    def __init__(self, install):
        self.install = install
        self.file = install.path / "caller-image.txt"
        self.become("C:\\Users\\Public\\other.exe")
        self.hub = install.start_hub("--test-caller-image",
                                     install.windows_path("caller-image.txt"))

    def become(self, windows_path):
        self.file.write_text(windows_path + "\n", encoding="utf-8")

    def host_path(self):
        """The installed host's path as the layout puts it: the folder above the hub's own."""
        return self.install.windows_path().rsplit("\\", 1)[0] + "\\tamsel.exe"


@pytest.fixture
def staged(install):
    callers = StagedCallers(install)
    yield callers
    status = callers.hub.finish(timeout=60)
    assert status == 0, f"hub-console exited with {status}: {callers.hub.stderr_text()}"


def refused_requests(digest):
    # A start with a body comes last: the refused request's body is not read, which ends an
    # HTTP/1 connection.
    return [
        ("GET", "/logs", None),
        ("GET", "/ping?coreSha256=" + digest, None),
        ("GET", "/nowhere", None),
        ("POST", "/start", {"address": new_address(), "sessionId": new_session_id()}),
    ]


@pytest.mark.parametrize("protocol", Client.PROTOCOLS)
def test_a_refused_caller_gets_403_then_the_connection_closes(staged, install, protocol):
    requests = refused_requests(install.core_sha256())
    if protocol == "h2c":
        # The streams sent at once are each answered, then the connection goes away.
        conn = H2Connection()
        replies = conn.requests([(m, t, b, None) for m, t, b in requests])
        assert conn.goes_away(), "GOAWAY after the streams it opened"
        conn.close()
    else:
        replies = []
        for method, target, body in requests:
            conn = Http1Connection("1.1" if protocol == "http1.1" else "1.0")
            replies.append(conn.request(method, target, body))
            assert conn.at_eof(), "closed after its one answer"
            conn.close()
        assert all(r.header("connection") == "close" for r in replies if protocol == "http1.1")
    for (method, target, _), reply in zip(requests, replies):
        assert (reply.status, reply.json()) == (403, REFUSED), (method, target)
        assert reply.header("content-type") == "application/json"
    assert install.core_calls() == [], "no Core was started"


def test_a_refused_h2c_peer_that_acknowledges_late_still_reads_its_403(staged, peer):
    reading = read_late(peer)
    assert not reading.reset, "the hub reset the connection for what came after its answer"
    assert reading.response is not None, "no answer read"
    assert (reading.response.status, reading.response.json()) == (403, REFUSED)
    assert reading.goaway_last_stream == 1


@pytest.mark.parametrize("image", ["host in other letter case", "Core"])
def test_the_host_is_served_and_the_core_is_refused(staged, install, image):
    if image == "Core":
        staged.become(install.windows_path("NimbrelCore.exe"))
    else:
        staged.become(staged.host_path().upper())
    client = Client("http1.1")
    reply = client.get("/ping?coreSha256=" + install.core_sha256())
    client.close()
    if image == "Core":
        assert (reply.status, reply.json()) == (403, REFUSED)
    else:
        assert reply.status == 200, reply
        assert reply.text.lower() == install.windows_path("hub-console.exe").lower()


def refusal_counts(entries):
    return [int(e.split()[2]) for e in entries if e.startswith("Helper refused ")]


@pytest.mark.slow
def test_a_flood_of_refusals_is_counted_in_a_few_entries(staged):
    flood = 150
    began = time.monotonic()
    for _ in range(flood):
        conn = Http1Connection("1.1")
        assert conn.request("GET", "/logs").status == 403
        conn.close()
    took = time.monotonic() - began
    staged.become(staged.host_path())
    client = Client("http1.1")
    # The first refusal is written at once; the rest of its 10 s are held back and written as one
    # entry when they end.
    def all_counted():
        entries = log_entries(client)
        return entries if sum(refusal_counts(entries)) == flood else None

    entries = wait_until(all_counted, timeout=40, what="every refusal counted")
    client.close()
    assert entries[0] == (f"Helper refused 1 caller; the last: process {STAGED_PID} "
                          f"(other.exe), a process that is not allowed")
    assert len(entries) <= 2 + int(took // 10), (took, entries)
    assert all(e.startswith("Helper refused ") for e in entries), entries
