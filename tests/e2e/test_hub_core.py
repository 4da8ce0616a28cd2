"""The Core operations through the hub: ping, start, stop, replacing a running Core, a Core that
starts a process of its own, a Core that ends on its own, and a Core file that is missing, locked
or no program."""

import json
import urllib.parse

import pytest

from harness.api import log_entries, new_address, new_session_id, start_core, stop_core
from harness.http import PROTOCOL_HEADER
from harness.processes import wait_until

OS_ERROR = r"\(os error {}\)$"


def compact(record):
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False).encode()


def ping(client, digest):
    return client.get("/ping?coreSha256=" + urllib.parse.quote(digest, safe=""))


# Ping -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("form", ["as is", "upper case", "percent-escaped", "trailing slash"])
def test_ping_answers_the_hubs_own_path(client, install, form):
    digest = install.core_sha256()
    target = {
        "as is": "/ping?coreSha256=" + digest,
        "upper case": "/ping?coreSha256=" + digest.upper(),
        "percent-escaped": "/ping?coreSha256=" + "".join(f"%{ord(c):02X}" for c in digest),
        "trailing slash": "/ping/?coreSha256=" + digest,
    }[form]
    reply = client.get(target)
    assert reply.status == 200, reply
    assert reply.text.lower() == install.windows_path("hub-console.exe").lower()
    assert reply.header("content-type") == "text/plain; charset=utf-8"
    assert reply.header(PROTOCOL_HEADER) == "6"
    assert log_entries(client) == []


@pytest.mark.parametrize("mangle", [
    lambda d: d[:63],
    lambda d: "",
    lambda d: d[:-1] + ("0" if d[-1] != "0" else "1"),
    lambda d: d + " ",
], ids=["63 characters", "empty", "other digest", "trailing blank"])
def test_ping_with_another_digest_is_a_mismatch(client, install, mangle):
    reply = ping(client, mangle(install.core_sha256()))
    assert reply.status == 409
    assert reply.json() == {"code": "coreSha256Mismatch", "message": "Core SHA256 mismatch"}
    assert reply.header(PROTOCOL_HEADER) == "6"
    assert log_entries(client) == ["Helper ping rejected a Core SHA256 mismatch"]


def test_ping_plus_sign_reaches_the_check_as_blank(http, install):
    # "<digest>+" decodes to "<digest> ": one character too many, so a mismatch, not a success.
    reply = http.get("/ping?coreSha256=" + install.core_sha256() + "+")
    assert reply.status == 409 and reply.json()["code"] == "coreSha256Mismatch"


def test_ping_without_core_file_answers_the_error_text(http, install):
    install.core.unlink()
    reply = http.get("/ping?coreSha256=" + "0" * 64)
    assert reply.status == 409
    assert reply.header("content-type") == "text/plain; charset=utf-8"
    assert reply.header(PROTOCOL_HEADER) == "6"
    assert reply.text.endswith("(os error 2)"), reply
    assert log_entries(http) == ["Helper ping failed: " + reply.text]


# Start and stop -------------------------------------------------------------------------------

@pytest.mark.parametrize("form", ["object", "array"])
def test_start_launches_core_and_stop_ends_it(client, install, form):
    session_id, address = new_session_id(), new_address()
    body = {"address": address, "sessionId": session_id} if form == "object" else [address, session_id]
    reply = client.post("/start", body)
    assert reply.status == 200, reply
    pid = reply.json()["pid"]
    assert reply.body == compact({"sessionId": session_id, "pid": pid})
    assert reply.header(PROTOCOL_HEADER) is None
    assert install.wait_for_core_call(pid) == (pid, address)
    assert install.running_cores()

    reply = stop_core(client, session_id)
    assert (reply.status, reply.body) == (200, compact({"sessionId": session_id, "stopped": True}))
    wait_until(lambda: not install.running_cores(), what="the Core ending")
    reply = stop_core(client, session_id)
    assert (reply.status, reply.json()) == (
        200, {"sessionId": session_id, "stopped": False, "reason": "notRunning"})
    assert log_entries(client) == []


def test_start_replaces_the_running_core(http, install, probe_available):
    first, first_session, _ = start_core(http)
    assert first.status == 200, first
    first_pid = first.json()["pid"]
    install.wait_for_core_call(first_pid)
    watcher = install.start_probe("watch-exit", str(first_pid), ready="watching")

    second, second_session, second_address = start_core(http)
    assert second.status == 200, second
    second_pid = second.json()["pid"]
    assert second_pid != first_pid
    assert second.json() == {"sessionId": second_session, "pid": second_pid}
    watcher.expect_line("exit 1")
    assert watcher.finish() == 0
    assert install.wait_for_core_call(second_pid) == (second_pid, second_address)

    reply = stop_core(http, first_session)
    assert (reply.status, reply.json()) == (
        409, {"sessionId": first_session, "stopped": False, "reason": "sessionMismatch"})
    assert len(install.running_cores()) == 1
    assert stop_core(http, second_session).json()["stopped"] is True


@pytest.mark.parametrize("child", ["child", "child-slow-exit 3000"],
                         ids=["child that keeps running", "child that takes a moment to exit"])
def test_stop_ends_every_process_of_the_cores_job(http, install, probe_available, child):
    # "child-slow-exit" would still be there, and exit with 0 on its own, 3 s after the Core ends;
    # the stop must not answer before the job's termination has ended it too.
    install.write_core_script(child)
    reply, session_id, _ = start_core(http)
    assert reply.status == 200, reply
    core_pid = reply.json()["pid"]
    install.wait_for_core_call(core_pid)
    name = child.split()[0]
    calls = wait_until(lambda: [c for c in install.core_calls() if c[1] == name],
                       what="the Core's child starting")
    watchers = [install.start_probe("watch-exit", str(pid), ready="watching")
                for pid in (core_pid, calls[0][0])]

    assert stop_core(http, session_id).json() == {"sessionId": session_id, "stopped": True}
    for watcher in watchers:
        watcher.expect_line("exit 1")
        assert watcher.finish() == 0
    wait_until(lambda: not install.running_cores(), what="the Core and its child ending")

    install.write_core_script()
    again, _, _ = start_core(http)
    assert again.status == 200, again
    install.wait_for_core_call(again.json()["pid"])
    assert len(install.running_cores()) == 1
    assert log_entries(http) == []


def test_core_that_ended_on_its_own_is_stopped_once(http, install):
    install.write_core_script("exit 3")
    reply, session_id, _ = start_core(http)
    assert reply.status == 200, reply
    install.wait_for_core_call(reply.json()["pid"])
    wait_until(lambda: not install.running_cores(), what="the Core exiting")
    assert stop_core(http, session_id).json() == {"sessionId": session_id, "stopped": True}
    assert stop_core(http, session_id).json() == {
        "sessionId": session_id, "stopped": False, "reason": "notRunning"}


def test_start_without_core_file_still_ends_the_old_core(http, install):
    first, first_session, _ = start_core(http)
    assert first.status == 200, first
    install.wait_for_core_call(first.json()["pid"])
    install.core.unlink()

    reply, _, _ = start_core(http)
    assert reply.status == 409
    body = reply.json()
    assert body["code"] == "coreVerificationFailed"
    assert body["message"].endswith("(os error 2)"), body
    assert log_entries(http) == ["Helper could not verify the Core: " + body["message"]]
    wait_until(lambda: not install.running_cores(), what="the old Core ending")
    assert stop_core(http, first_session).json()["reason"] == "notRunning"


def test_core_file_held_open_for_writing_fails_verification(http, install, probe_available):
    holder = install.start_probe("hold-write", install.windows_path("NimbrelCore.exe"),
                                 ready="holding")
    try:
        reply, _, _ = start_core(http)
        assert reply.status == 409, reply
        body = reply.json()
        assert body["code"] == "coreVerificationFailed"
        assert body["message"].endswith("(os error 32)"), body

        pinged = http.get("/ping?coreSha256=" + install.core_sha256())
        assert pinged.status == 409 and pinged.text.endswith("(os error 32)"), pinged
    finally:
        assert holder.finish() == 0
    assert log_entries(http) == ["Helper could not verify the Core: " + body["message"],
                                 "Helper ping failed: " + pinged.text]
    assert install.core_calls() == []
    assert start_core(http)[0].status == 200


def test_core_file_that_is_no_program_fails_the_launch(http, install):
    install.core.write_bytes(b"this is not a Windows program\n")
    reply, session_id, _ = start_core(http)
    assert reply.status == 500, reply
    body = reply.json()
    assert body["code"] == "processLaunchFailed"
    assert body["message"].endswith(")") and "(os error " in body["message"], body
    assert log_entries(http) == [body["message"]]
    assert stop_core(http, session_id).json()["reason"] == "notRunning"
