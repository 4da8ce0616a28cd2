"""Clients that do the worst they can, and clients in every state a connection can be in when the
stop comes: each row holds connections open the way a hostile local program (or an idle user
interface) would, and while they hold them the hub must keep answering other clients within its
memory bound, and its stop must end within 5 s, the Core's release included: `helper uninstall`
for the installed service, the end of standard input for hub-console. Every row runs with a Linux
peer and with a Windows one (the loopback relay, whose sockets are the hub's peers, as the desktop
host's are: a Windows peer can behave otherwise at close)."""

from contextlib import ExitStack, closing
import socket
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.settings
import pytest

from harness.api import new_address, new_session_id, start_core
from harness.helper_service import run_helper, service_processes
from harness.http import HUB_AUTHORITY, Client
from harness.processes import private_bytes, wait_until

MEMORY_BOUND = 64 << 20
STOP_BOUND = 5.0
# Core output lines of 60,000 bytes: a full log makes every /logs reply about 6 MB.
BIG_LINE = "x" * 60_000


class Hostile:
    """The sockets and threads of one row, all closed at the end of the test."""

    def __init__(self, address):
        self.address = address  # the hub's, or the relay's that stands for a Windows peer
        self.sockets = []
        self.stop = threading.Event()
        self.threads = []

    def connect(self, receive_buffer=None):
        sock = socket.socket()
        if receive_buffer is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.settimeout(10)
        sock.connect(self.address)
        self.sockets.append(sock)
        return sock

    def in_background(self, work, *args):
        thread = threading.Thread(target=self._quietly, args=(work, *args), daemon=True)
        thread.start()
        self.threads.append(thread)

    def _quietly(self, work, *args):
        try:
            work(*args)
        except OSError:
            pass  # the service closed it: that is the point

    def close(self):
        self.stop.set()
        for sock in self.sockets:
            sock.close()
        for thread in self.threads:
            thread.join(timeout=30)


def h2_client(hostile, window):
    """An h2c connection whose streams start with `window` bytes of flow-control window."""
    sock = hostile.connect(receive_buffer=4096)
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    conn.initiate_connection()
    conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: window})
    return sock, conn


def sent_nothing(hostile, install):
    hostile.connect()


def idle_http1_keep_alive(hostile, install):
    # The user interface between two polls.
    sock = hostile.connect()
    sock.sendall(b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n")
    assert sock.recv(65536).startswith(b"HTTP/1.1 200")


def idle_h2c(hostile, install):
    sock, conn = h2_client(hostile, window=65535)
    conn.send_headers(1, [(":method", "GET"), (":scheme", "http"), (":authority", HUB_AUTHORITY),
                          (":path", "/logs")], end_stream=True)
    sock.sendall(conn.data_to_send())
    ended = False
    while not ended:
        for event in conn.receive_data(sock.recv(65536)):
            ended = ended or isinstance(event, h2.events.StreamEnded)
        sock.sendall(conn.data_to_send())


def h2_zero_window(hostile, install):
    # The reply's HEADERS go out, its DATA never can: the streams stay open until reset.
    sock, conn = h2_client(hostile, window=0)
    for _ in range(8):
        conn.send_headers(conn.get_next_available_stream_id(),
                          [(":method", "GET"), (":scheme", "http"), (":authority", HUB_AUTHORITY),
                           (":path", "/ping?coreSha256=bad")], end_stream=True)
    sock.sendall(conn.data_to_send())

    def read_and_acknowledge_settings():
        while not hostile.stop.is_set():
            data = sock.recv(65536)
            if not data:
                return
            conn.receive_data(data)  # answers SETTINGS and PING, never opens a window
            sock.sendall(conn.data_to_send())

    hostile.in_background(read_and_acknowledge_settings)


def fill_log(install):
    """A full log of long lines, so that replies to /logs are large."""
    install.write_core_script(*[f"stderr {BIG_LINE}"] * 100, "sleep 600000")
    with closing(Client("http1.1")) as client:
        reply, _, _ = start_core(client)
        assert reply.status == 200, reply
        # Every entry one of the Core's lines, all of them logged: a log that still changes would
        # give each of a burst's replies a snapshot of its own, which the memory bound is not about.
        wait_until(lambda: len(client.get("/logs").body) >= 100 * len(BIG_LINE), timeout=60,
                   what="the Core's lines filling the log")


def h2_never_reads(hostile, install):
    fill_log(install)
    # Windows wide open, so that only the socket, not flow control, stops the replies.
    sock, conn = h2_client(hostile, window=2**31 - 1)
    conn.increment_flow_control_window(2**31 - 1 - 65535)
    for _ in range(8):
        conn.send_headers(conn.get_next_available_stream_id(),
                          [(":method", "GET"), (":scheme", "http"), (":authority", HUB_AUTHORITY),
                           (":path", "/logs")], end_stream=True)
    sock.sendall(conn.data_to_send())


def pipelined_http1_never_reads(hostile, install):
    fill_log(install)
    sock = hostile.connect(receive_buffer=4096)
    sock.sendall(b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n" * 200)


def slow_heads(hostile, install):
    # More connections than the service keeps, each sending its head a byte at a time.
    heads = [hostile.connect() for _ in range(100)]

    def trickle():
        head = b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n"
        for byte in head:
            for sock in heads:
                try:
                    sock.send(bytes([byte]))
                except OSError:
                    pass
            if hostile.stop.wait(0.5):
                return

    hostile.in_background(trickle)


def chunk_extension_stream(hostile, install):
    # A chunk-size line that never ends, on 16 connections at once.
    def stream(sock):
        sock.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n10;ext=")
        filler = b"a" * 65536
        while not hostile.stop.is_set():
            sock.sendall(filler)

    for _ in range(16):
        hostile.in_background(stream, hostile.connect())


def ping_storm(hostile, install):
    install.pad_core(64 << 20)
    target = b"GET /ping?coreSha256=" + b"0" * 64 + b" HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"

    def ping(sock):
        while not hostile.stop.is_set():
            sock.sendall(target)
            if not sock.recv(65536):
                return

    for _ in range(200):
        hostile.in_background(ping, hostile.connect())


def queued_starts(hostile, install):
    # Each start hashes a large Core while holding the managed Core's lock.
    install.pad_core(256 << 20)
    body = ('{"address":"%s","sessionId":"%s"}' % (new_address(), new_session_id())).encode()
    request = (b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json"
               b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    for _ in range(20):
        hostile.connect().sendall(request)


ROWS = [sent_nothing, idle_http1_keep_alive, idle_h2c, h2_zero_window, h2_never_reads,
        pipelined_http1_never_reads, slow_heads, chunk_extension_stream, ping_storm, queued_starts]


class Service:
    def __init__(self, install):
        self.install = install
        assert run_helper(install, "install") == (0, b"", b"")
        [self.pid] = service_processes(install)

    def stop(self):
        status = run_helper(self.install, "uninstall")
        assert status == (0, b"", b""), status
        wait_until(lambda: not service_processes(self.install), timeout=30,
                   what="the service ending")


class HubConsole:
    def __init__(self, install):
        self.process = install.start_hub()
        [self.pid] = install.hub_processes()

    def stop(self):
        self.process.close_stdin()
        status = self.process.wait(timeout=60)
        assert status == 0, self.process.stderr_text()


@pytest.mark.parametrize("serving", [Service, HubConsole], ids=["service", "hub-console"])
@pytest.mark.parametrize("attack", ROWS, ids=[row.__name__ for row in ROWS])
def test_no_client_holds_the_stop_memory_or_other_clients(helper_exe, peer, serving, attack):
    install = helper_exe
    hub = serving(install)
    with ExitStack() as cleanup:
        hostile = Hostile(peer)
        cleanup.callback(hostile.close)
        attack(hostile, install)
        time.sleep(3)  # the attack's steady state: what it takes, it has taken by now

        with closing(Client("http1.1")) as other:
            assert other.get("/logs").status == 200, "another client was locked out"
        held = private_bytes(hub.pid)
        assert held < MEMORY_BOUND, f"{held >> 20} MiB"

        began = time.monotonic()
        hub.stop()
        took = time.monotonic() - began
    assert took < STOP_BOUND, f"the stop took {took:.1f} s"
    assert not install.running_cores()
