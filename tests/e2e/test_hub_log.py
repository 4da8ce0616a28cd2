"""The helper log as GET /logs shows it: the Core's standard-error lines and the 100-entry window."""

from harness.api import log_entries, start_core
from harness.processes import wait_until


def wait_for_log(client, expected, timeout=20):
    """The log once it equals `expected` (the Core writes on its own time)."""
    try:
        return wait_until(lambda: log_entries(client) == expected, timeout, what="the log")
    except TimeoutError:
        assert log_entries(client) == expected


def test_core_error_stream_becomes_entries(http, install):
    stream = (
        b"plain\n"
        b"windows line\r\n"
        b"\n"
        b"two\rparts\n"
        b"one cr kept\r\r\n"
        b"\r\n"
        b"bad \xff\xfe bytes and a cut \xe2\x82\n"
        b"after the bad line\n"
        b"caf\xc3\xa9 \xe2\x82\xac\n"
        b"no line feed at the end"
    )
    install.write_core_script("stdout not logged", "stderr-hex " + stream.hex(), "exit 0")
    reply, _, _ = start_core(http)
    assert reply.status == 200, reply
    # Invalid UTF-8 is kept as U+FFFD and reading goes on: dropping every later line would hide
    # exactly the output that explains a failing Core.
    wait_for_log(http, [
        "plain",
        "windows line",
        "",
        "two\rparts",
        "one cr kept\r",
        "",
        "bad \ufffd\ufffd bytes and a cut \ufffd",
        "after the bad line",
        "caf\u00e9 \u20ac",
        "no line feed at the end",
    ])
    body = http.get("/logs").body
    assert b"windows line\n\ntwo\rparts" in body


def test_log_keeps_the_last_100_entries(http, install):
    lines = [f"stderr line {n}" for n in range(1, 251)]
    install.write_core_script(*lines, "exit 0")
    assert start_core(http)[0].status == 200
    wait_for_log(http, [f"line {n}" for n in range(151, 251)])

