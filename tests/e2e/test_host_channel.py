"""The network channel as the Dart side sees it: the snapshot pushed at start, "refresh", other
methods, snapshots on interface-change messages, and the host's private window messages kept away
from the engine."""

import pytest

from harness.window_probe import WM_APP, WM_HOST_ACTIVATE, WM_HOST_NETWORK_CHANGED

EMPTY_SNAPSHOT = {"iface": "", "ipv6": [], "wifi": False}


def entry_index(entries, predicate, start=0):
    return next(i for i in range(start, len(entries)) if predicate(entries[i]))


def is_snapshot(entry):
    return entry.get("method") == "snapshot"


def test_first_snapshot_arrives_with_the_three_keys_in_order(host_install):
    # The worker's network namespace has only the loopback interface: nothing qualifies.
    run = host_install.start_primary()
    snapshot = run.outbox.wait_for(lambda o: o.snapshots(), what="the first snapshot")[0]
    assert list(snapshot) == ["iface", "ipv6", "wifi"]
    assert snapshot == EMPTY_SNAPSHOT
    # It goes out while the window is created, before the message loop can show a frame.
    entries = run.outbox.entries()
    assert entry_index(entries, is_snapshot) < entry_index(
        entries, lambda e: e.get("event") == "first-frame"), entries
    run.end()


@pytest.mark.parametrize("args", [None, {"force": True}, ["x", 1]], ids=["no-args", "map", "list"])
def test_refresh_sends_exactly_one_snapshot_then_succeeds_without_value(host_install, args):
    run = host_install.start_primary()
    run.outbox.wait_for(lambda o: o.snapshots(), what="the first snapshot")
    run.inbox.send("refresh", args)
    run.outbox.wait_for(lambda o: o.replies(), what="the reply to refresh")
    entries = run.outbox.entries()
    assert len(run.outbox.snapshots()) == 2
    second_snapshot = entry_index(entries, is_snapshot, entry_index(entries, is_snapshot) + 1)
    reply = entry_index(entries, lambda e: "reply" in e)
    assert second_snapshot < reply, "the snapshot must go out before the reply"
    assert entries[reply]["reply"] == {"result": None}
    run.end()


def test_other_methods_are_not_implemented_and_send_no_snapshot(host_install):
    methods = ["Refresh", "refresh ", "snapshot", "getSnapshot", ""]
    run = host_install.start_primary()
    run.outbox.wait_for(lambda o: o.snapshots(), what="the first snapshot")
    for method in methods:
        run.inbox.send(method, {"a": 1})
    replies = run.outbox.wait_for(lambda o: o.replies(), count=len(methods),
                                  what="a reply to every call")
    assert replies == ["notImplemented"] * len(methods)
    assert len(run.outbox.snapshots()) == 1
    run.end()


def test_each_interface_change_message_gives_one_snapshot(host_install):
    burst = 25
    run = host_install.start_primary()
    run.outbox.wait_for(lambda o: o.snapshots(), what="the first snapshot")
    host_install.probe.post_burst(run.window(), WM_HOST_NETWORK_CHANGED, burst)
    run.outbox.wait_for(lambda o: o.snapshots(), count=1 + burst, what="a snapshot per message")
    # A refresh round trip as a barrier: whatever the burst could still produce has come by then.
    run.inbox.send("refresh")
    run.outbox.wait_for(lambda o: o.replies(), what="the reply to refresh")
    assert len(run.outbox.snapshots()) == 1 + burst + 1
    run.end()


def test_private_host_messages_never_reach_the_engine(host_install):
    control = WM_APP + 0x33
    run = host_install.start_primary()
    hwnd = run.window()
    for message in (WM_HOST_ACTIVATE, WM_HOST_NETWORK_CHANGED, control):
        host_install.probe.post(hwnd, message)
    # Posted messages are handled in order: once the control message reached the engine, the two
    # before it have been handled too.
    run.outbox.wait_for(lambda o: [m for m in o.window_messages() if m == control],
                        what="the control message offered to the engine")
    offered = run.outbox.window_messages()
    assert WM_HOST_ACTIVATE not in offered and WM_HOST_NETWORK_CHANGED not in offered, offered
    assert len(run.outbox.snapshots()) == 2, "the change message should have sent a snapshot"
    run.end()
