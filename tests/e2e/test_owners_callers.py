"""Who may call the hub, decided from the real owner of each connection (Wine 10 reports it): the
hub runs in the layout the setup program makes, and each caller is a copy of the loopback relay,
so the hub sees that copy's image and token at the other end of the connection."""

import re
import socket
from contextlib import closing

import pytest

from harness.api import NO_OWNERS_ENTRY, error_body
from harness.http import Http1Connection, read_late
from harness.owners import HOST
from harness.probe import Probe

pytestmark = pytest.mark.owners

REFUSED = error_body("forbidden", "caller is not allowed")
REFUSAL_ENTRY = re.compile(r"Helper refused 1 caller; the last: (?:process \d+ \((?P<image>.*)\)|"
                           r"(?P<none>no process found)), (?P<verdict>.*)")


def by_short_path(layout):
    """The installed host started through its short (8.3) path, which it then reports as its
    image: the hub knows the host's short path from its start, and resolves nothing of the
    caller's."""
    folder = Probe(layout.sandbox, layout.tools_dir / "probe.exe").short_path(layout.windows_path())
    assert folder.lower() != layout.windows_path().lower(), "the folder has no short name"
    return layout.start_host(start_as=folder + "\\" + HOST)


def public(layout, *parts):
    """A place under C:\\Users\\Public, which every user of the machine may write."""
    return layout.sandbox.drive_c.joinpath("users", "Public", *parts)


# (caller, how it is made from the layout: a relay or None for a Linux client,
#  None when allowed or else the refusal entry's image and verdict)
CALLERS = [
    ("the installed host", lambda layout: layout.start_host(), None),
    ("the installed host started by a path in other letter case",
     lambda layout: layout.start_host(start_as=layout.windows_path(HOST).upper()), None),
    ("the installed host started by its short path", by_short_path, None),
    ("a copy of the host elsewhere",
     lambda layout: layout.start_relay(public(layout, "Velmora", HOST)),
     (HOST, "a process that is not allowed")),
    ("another program", lambda layout: layout.start_relay(layout.path / "other.exe"),
     ("other.exe", "a process that is not allowed")),
    # Elevated, so that only its name refuses it, as the Core's LocalSystem token would pass.
    ("an elevated program named as the Core",
     lambda layout: layout.start_relay(layout.path / "NimbrelCore.exe", elevated=True),
     ("NimbrelCore.exe", "the Core")),
    ("an elevated administrator's program",
     lambda layout: layout.start_relay(public(layout, "admin-tool.exe"), elevated=True), None),
    ("a Linux client", lambda layout: None, (None, "an unidentified process")),
]


@pytest.mark.parametrize("make_caller, refusal", [c[1:] for c in CALLERS],
                         ids=[c[0] for c in CALLERS])
def test_the_caller_decides(owners_layout, make_caller, refusal):
    layout = owners_layout
    hub = layout.helper.start_hub()
    caller = make_caller(layout)
    with closing(caller.http1() if caller else Http1Connection("1.1")) as conn:
        reply = conn.request("GET", "/ping?coreSha256=" + layout.helper.core_sha256())
    if refusal is None:
        assert reply.status == 200, reply
        assert reply.text.lower() == layout.helper.windows_path("hub-console.exe").lower()
    else:
        assert (reply.status, reply.json()) == (403, REFUSED)

    host = layout.start_host() if refusal else caller
    with closing(host.http1()) as conn:
        log = conn.request("GET", "/logs")
    assert log.status == 200, log
    entries = log.text.split("\n") if log.body else []
    # Where owners are reported the check is on: the hub never says it is off.
    assert NO_OWNERS_ENTRY not in entries
    if refusal is None:
        assert entries == []
    else:
        [entry] = entries
        found = REFUSAL_ENTRY.fullmatch(entry)
        assert found, entry
        assert (found["image"], found["verdict"]) == refusal, entry
    assert layout.helper.core_calls() == []
    hub_status = hub.finish(timeout=60)
    assert hub_status == 0, hub.stderr_text()


def test_a_refused_h2c_program_that_acknowledges_late_still_reads_its_403(owners_layout):
    layout = owners_layout
    hub = layout.helper.start_hub()
    relay = layout.start_relay(layout.path / "other.exe")
    reading = read_late(relay.address)
    assert not reading.reset, "the hub reset the connection for what came after its answer"
    assert reading.response is not None, "no answer read"
    assert (reading.response.status, reading.response.json()) == (403, REFUSED)
    assert reading.goaway_last_stream == 1
    hub_status = hub.finish(timeout=60)
    assert hub_status == 0, hub.stderr_text()


def test_a_caller_from_a_share_is_refused_without_the_hub_touching_the_share(owners_layout):
    """Resolving a caller's path on disk would make the service, as LocalSystem, open the share
    that the path names: sign in there as the machine account, and wait for its server. Wine's
    file trace of hub-console shows every path the hub hands to a file function."""
    layout = owners_layout
    hub = layout.helper.start_hub(extra_env={"WINEDEBUG": "trace+file"})
    share = layout.share("attacker", "share")
    caller = layout.start_relay(share / "tool.exe", start_as="\\\\attacker\\share\\tool.exe")
    with closing(caller.http1()) as conn:
        refused = conn.request("GET", "/logs")
    assert (refused.status, refused.json()) == (403, REFUSED)
    with closing(layout.start_host().http1()) as conn:
        log = conn.request("GET", "/logs")
    assert log.status == 200, log
    found = REFUSAL_ENTRY.fullmatch(log.text)
    assert found and (found["image"], found["verdict"]) == (
        "tool.exe", "a process that is not allowed"), log.text
    assert hub.finish(timeout=60) == 0
    trace = hub.stderr_text()
    assert "trace:file" in trace, "no file trace: " + trace[-2000:]
    touched = [line for line in trace.splitlines() if "attacker" in line.lower()]
    assert touched == [], "\n".join(touched[:20])


def test_a_host_that_half_closes_after_its_request_gets_its_reply(owners_layout):
    """A client may send a whole request and shut down its sending side: its socket's row then
    reads FIN_WAIT, and it still reads the reply. Only a socket that is gone spares the check."""
    layout = owners_layout
    hub = layout.helper.start_hub()
    with closing(layout.start_host().http1()) as conn:
        conn.send_request("GET", "/ping?coreSha256=" + layout.helper.core_sha256())
        conn.sock.shutdown(socket.SHUT_WR)
        reply = conn.read_response()
    assert reply.status == 200, reply
    assert hub.finish(timeout=60) == 0, hub.stderr_text()
