"""The helper as a Windows service under Wine's service manager: install, reinstall and uninstall
with the service's description and Event Log source, a start that fails because the port is taken,
a stop with a request in flight, a service process killed with its Core running, a deletion that
stays pending while another process holds the service, and the command line.

Wine's service manager keeps no failure actions (it accepts them and stores nothing, and refuses
their flag), and never notices a service process that died: the failure actions are tested
through the service manager's call table in the unit tests. Neither Wine has the persistent port
reservations either: install, update and uninstall go on without one there, and what they do with
the hub port's reservation is tested through the same call table."""

from contextlib import closing
import os
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from harness.api import start_core
from harness.http import Client, ConnectionClosed, port_is_closed, take_hub_port
from harness.helper_service import (EVENT_SOURCE_KEY, registration, run_helper, service_processes,
                                    service_status)
from harness.processes import WindowsProcess, has_file_open, wait_until
from harness.setup_program import SERVICE_NAME, registry_values

DESCRIPTION = ("Lets the Velmora app start, check and stop its proxy Core, which runs with this "
               "service's rights, through a local API on 127.0.0.1 port 47890.")


def ping(client, install):
    return client.get("/ping?coreSha256=" + install.core_sha256())


def test_install_runs_the_service_with_its_registration(helper_exe):
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")

    values = registration(install.sandbox)
    assert values is not None
    assert values["ImagePath"] == '"' + install.windows_path("helper.exe") + '"'
    assert values["DisplayName"] == SERVICE_NAME
    assert values["Type"] == "0x10"
    assert values["Start"] == "0x2"
    assert values["ErrorControl"] == "0x1"
    assert values["ObjectName"] == "LocalSystem"
    assert values["Description"] == DESCRIPTION
    # Wine has no port reservations: nothing reserved, so nothing recorded.
    assert "ReservedTcpPort" not in values
    assert service_status(install.sandbox)["STATE"] == 4
    assert registry_values(install.sandbox, EVENT_SOURCE_KEY) == {
        "EventMessageFile": install.windows_path("helper.exe"),
        "TypesSupported": "0x7",
    }

    with closing(Client("http1.1")) as client:
        reply = ping(client, install)
    assert reply.status == 200, reply
    assert reply.text.lower() == install.windows_path("helper.exe").lower()


def test_install_over_a_running_service_replaces_it(helper_exe):
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")
    old = service_processes(install)
    assert len(old) == 1
    with closing(Client("http1.1")) as client:
        reply, _, _ = start_core(client)
    assert reply.status == 200, reply

    assert run_helper(install, "install") == (0, b"", b"")
    new = service_processes(install)
    assert len(new) == 1 and new != old
    # The old service stopped in order: its Core was released.
    wait_until(lambda: not install.running_cores(), timeout=30, what="the old service's Core ending")
    with closing(Client("http1.1")) as client:
        assert ping(client, install).status == 200


def test_uninstall_stops_and_removes_the_service(helper_exe):
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")
    with closing(Client("http1.1")) as client:
        reply, _, _ = start_core(client)
    assert reply.status == 200, reply

    assert run_helper(install, "uninstall") == (0, b"", b"")
    assert registration(install.sandbox) is None
    assert registry_values(install.sandbox, EVENT_SOURCE_KEY) is None
    assert port_is_closed()
    wait_until(lambda: not service_processes(install), timeout=30, what="the service process ending")
    assert not install.running_cores()


def test_uninstall_without_a_service_succeeds_silently(helper_exe):
    assert registration(helper_exe.sandbox) is None
    assert run_helper(helper_exe, "uninstall") == (0, b"", b"")


def test_install_while_the_port_is_taken_fails_during_startup(helper_exe):
    install = helper_exe
    taken = take_hub_port()
    try:
        status, out, err = run_helper(install, "install")
    finally:
        taken.close()
    assert (status, out, err) == (1, b"", b"Error: helper service stopped during startup\n")
    # The new registration stays, stopped with ERROR_SERVICE_SPECIFIC_ERROR and the bind's code.
    assert registration(install.sandbox) is not None
    assert service_status(install.sandbox) == {"STATE": 1, "WIN32_EXIT_CODE": 1066,
                                               "SERVICE_EXIT_CODE": 2}
    assert run_helper(install, "uninstall") == (0, b"", b"")


def test_a_request_in_flight_cannot_hold_the_stop_past_its_grace(helper_exe):
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")
    with closing(Client("http1.1")) as client:
        reply, _, _ = start_core(client)
    assert reply.status == 200, reply

    # Hashing a Core this large takes the service many times the stop's grace of 2 s.
    install.pad_core(4 << 30)
    outcome = {}

    def slow_ping():
        with closing(Client("http1.1")) as client:
            try:
                outcome["reply"] = client.get("/ping?coreSha256=" + "0" * 64)
            except (ConnectionClosed, OSError) as error:
                outcome["error"] = error

    pinging = threading.Thread(target=slow_ping)
    pinging.start()
    service = service_processes(install)
    assert len(service) == 1
    wait_until(lambda: has_file_open(service[0], install.core), timeout=30, interval=0.01,
               what="the service hashing the Core")
    began = time.monotonic()
    status = run_helper(install, "uninstall")
    took = time.monotonic() - began
    pinging.join(timeout=60)

    # Held to the hash's end, the stop would outlast the uninstall's own 10 s wait and fail it.
    assert status == (0, b"", b""), f"after {took:.1f} s"
    assert "reply" not in outcome, f"the hash ended before the stop's grace: {outcome['reply']}"
    wait_until(lambda: not install.running_cores(), timeout=30, what="the Core ending")


def test_killed_service_takes_its_core_with_it(helper_exe):
    install = helper_exe
    install.write_core_script("child")
    assert run_helper(install, "install") == (0, b"", b"")
    with closing(Client("http1.1")) as client:
        reply, _, _ = start_core(client)
    assert reply.status == 200, reply
    install.wait_for_core_call(reply.json()["pid"])
    wait_until(lambda: [c for c in install.core_calls() if c[1] == "child"],
               what="the Core's child starting")

    service = service_processes(install)
    assert len(service) == 1
    os.kill(service[0], signal.SIGKILL)
    # Nothing but the job ties the Core to the service: it ends, with its child, once the
    # service's handles are gone, within a fraction of a second. Without the job it would run on.
    wait_until(lambda: not install.running_cores(), timeout=5,
               what="the Core and its child ending with the killed service")


def test_install_waits_for_a_registration_that_is_going_away(helper_exe, probe_available):
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")
    old = service_processes(install)
    holder = install.start_probe("hold-service", SERVICE_NAME, ready="holding")
    try:
        # Marked for deletion by someone else, the registration stays while the holder keeps its
        # handle; the install finds it so, stops the old service and waits for the name to go.
        deleted = install.sandbox.run(["sc", "delete", SERVICE_NAME], stdin=subprocess.DEVNULL,
                                      capture_output=True)
        assert deleted.returncode == 0, deleted.stdout
        installing = WindowsProcess(install.sandbox, [install.windows_path("helper.exe"), "install"],
                                    cwd=install.path)
        wait_until(lambda: not set(old) & set(service_processes(install)), timeout=30,
                   what="the old service stopping")
        assert installing.running(), installing.stderr_text()
    finally:
        assert holder.finish() == 0
    assert installing.wait(timeout=60) == 0, installing.stderr_text()
    new = service_processes(install)
    assert len(new) == 1 and new != old
    assert service_status(install.sandbox)["STATE"] == 4


@pytest.mark.slow
def test_deletion_wait_times_out_while_another_process_holds_the_service(helper_exe,
                                                                         probe_available):
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")
    holder = install.start_probe("hold-service", SERVICE_NAME, ready="holding")
    try:
        began = time.monotonic()
        result = run_helper(install, "uninstall")
        waited = time.monotonic() - began
    finally:
        assert holder.finish() == 0
    assert result == (1, b"", b"Error: timed out waiting for helper service deletion\n")
    assert waited >= 10
    # Once the last handle is closed the name leaves the database; nothing new was created.
    wait_until(lambda: registration(install.sandbox) is None, timeout=10,
               what="the deleted service leaving the database")
    assert not service_processes(install)
    assert run_helper(install, "uninstall") == (0, b"", b"")


@pytest.mark.parametrize("args, report", [
    (["Install"], b"Error: unknown helper command: Install\n"),
    (["UNINSTALL"], b"Error: unknown helper command: UNINSTALL\n"),
    (["install "], b"Error: unknown helper command: install \n"),
    (["--install"], b"Error: unknown helper command: --install\n"),
    ([""], b"Error: unknown helper command: \n"),
    (["start", "install"], b"Error: unknown helper command: start\n"),
    (["\u00efnstall"], "Error: unknown helper command: \u00efnstall\n".encode()),
    (["install", "uninstall"], b"Error: helper accepts at most one command\n"),
    (["uninstall", "x"], b"Error: helper accepts at most one command\n"),
], ids=["capital", "upper case", "trailing blank", "dashes", "empty", "unknown before count",
        "non-ASCII", "two commands", "command and more"])
def test_command_line_errors_change_nothing(helper_exe, args, report):
    assert run_helper(helper_exe, *args) == (1, b"", report)
    assert registration(helper_exe.sandbox) is None


def test_service_mode_from_a_console_reports_the_dispatcher_error(helper_exe):
    status, out, err = run_helper(helper_exe)
    assert (status, out) == (1, b"")
    assert re.fullmatch(rb"Error: IO error in winapi call\n\nCaused by:\n    [^\n]*\(os error 1063\)\n",
                        err), err


# Install over a registered service updates it in place -----------------------------------------

def test_install_twice_while_another_process_holds_the_service_updates_it_in_place(
        helper_exe, probe_available):
    """A deletion would wait for the holder's handle; the install keeps the registration, stops
    the service, gives it its registration again and starts it."""
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")
    holder = install.start_probe("hold-service", SERVICE_NAME, ready="holding")
    try:
        for _ in range(2):
            before = service_processes(install)
            assert run_helper(install, "install") == (0, b"", b"")
            after = service_processes(install)
            assert len(after) == 1 and after != before
    finally:
        assert holder.finish() == 0
    values = registration(install.sandbox)
    assert values["ImagePath"] == '"' + install.windows_path("helper.exe") + '"'
    assert (values["Start"], values["ObjectName"], values["Description"]) == (
        "0x2", "LocalSystem", DESCRIPTION)
    assert service_status(install.sandbox)["STATE"] == 4
    with closing(Client("http1.1")) as client:
        assert ping(client, install).status == 200


@pytest.mark.parametrize("command", ["install", "uninstall"])
def test_a_service_whose_process_was_killed_counts_as_stopped(helper_exe, command):
    """Wine's service manager keeps such a service "running" and fails the stop request with a
    broken pipe (Windows reports it stopped): install starts it again, uninstall removes it."""
    install = helper_exe
    assert run_helper(install, "install") == (0, b"", b"")
    killed = service_processes(install)
    for pid in killed:
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: not service_processes(install), timeout=10, what="the service ending")
    assert service_status(install.sandbox)["STATE"] == 4

    assert run_helper(install, command) == (0, b"", b"")
    if command == "install":
        assert len(service_processes(install)) == 1
        with closing(Client("http1.1")) as client:
            assert ping(client, install).status == 200
    else:
        assert registration(install.sandbox) is None
        assert port_is_closed()


def leave_time_wait_rows(count):
    """`count` loopback connections closed first by their own side, each leaving a TIME_WAIT row
    in the system's TCP table for a minute: the rows that a day of use leaves behind, made in a
    second."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(512)
    done = threading.Event()

    def close_first():
        for _ in range(count):
            accepted, _ = server.accept()
            accepted.close()
        done.set()

    threading.Thread(target=close_first, daemon=True).start()
    for _ in range(count):
        with socket.create_connection(server.getsockname()) as client:
            client.recv(1)
    assert done.wait(30)
    server.close()


# A restart or an upgrade comes right after use: the start must not depend on how many
# connections the machine has, nor on the helper's own closing ones. Reading the whole TCP table
# at start took seconds per thousand rows under Wine, past the 10 s that install waits.
@pytest.mark.slow
def test_install_right_after_heavy_use_binds_and_runs_at_once(helper_exe):
    install = helper_exe
    install.write_core_script("run")
    assert run_helper(install, "install") == (0, b"", b"")
    with closing(Client("h2c")) as client:
        for _ in range(50):
            reply, session_id, _ = start_core(client)
            assert reply.status == 200, reply
            assert client.post("/stop", {"sessionId": session_id}).status == 200
    for _ in range(300):  # each closed first by the helper: its port in TIME_WAIT
        assert Client("http1.0").get("/logs").status == 200
    leave_time_wait_rows(5000)
    assert run_helper(install, "uninstall") == (0, b"", b"")

    began = time.monotonic()
    status = run_helper(install, "install")
    took = time.monotonic() - began
    assert status == (0, b"", b""), f"after {took:.1f} s"
    assert service_status(install.sandbox)["STATE"] == 4
    with closing(Client("http1.1")) as client:
        assert client.get("/logs").status == 200
