"""Floods of connections from Linux at an address (a relay whose caller the hub refuses), driven by
one thread until closed. Like a hostile program, a flood keeps its numbers: a connection that the
other side closes is opened again (at most REOPEN_PER_SECOND a second, so the test stays bounded).
Each flood counts what it did, for the figures a test prints."""

import collections
import multiprocessing
import selectors
import socket
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import h2.settings

from .http import HUB_AUTHORITY

REOPEN_PER_SECOND = 100
TICK = 0.1  # how often the flood looks at its connections when none speaks


class Idle:
    """Connections that send nothing."""
    name = "idle"

    def open(self, sock, now):
        return None

    def readable(self, state, sock, counts):
        return bool(sock.recv(65536))

    def tick(self, state, sock, now, counts):
        pass


class H2StreamHeld:
    """h2c connections whose streams start with a window of 0: a reply's HEADERS come, its DATA
    never can, so each stream stays open until the other side resets it. A new stream every
    STREAM_EVERY seconds keeps one open."""
    name = "h2c"
    STREAM_EVERY = 4.0

    def open(self, sock, now):
        conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
        conn.initiate_connection()
        conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        self._new_stream(conn)
        sock.sendall(conn.data_to_send())
        return {"conn": conn, "next": now + self.STREAM_EVERY}

    @staticmethod
    def _new_stream(conn):
        conn.send_headers(conn.get_next_available_stream_id(),
                          [(":method", "GET"), (":scheme", "http"), (":authority", HUB_AUTHORITY),
                           (":path", "/logs")], end_stream=True)

    def readable(self, state, sock, counts):
        data = sock.recv(65536)
        if not data:
            return False
        for event in state["conn"].receive_data(data):
            if isinstance(event, h2.events.ResponseReceived):
                counts[f"h2c replies {dict(event.headers).get(b':status', b'?').decode()}"] += 1
            elif isinstance(event, h2.events.StreamReset):
                counts["h2c streams reset"] += 1
            elif isinstance(event, h2.events.ConnectionTerminated):
                counts["h2c GOAWAY"] += 1
        sock.sendall(state["conn"].data_to_send())  # acknowledges SETTINGS and PING only
        return True

    def tick(self, state, sock, now, counts):
        if now >= state["next"]:
            state["next"] = now + self.STREAM_EVERY
            self._new_stream(state["conn"])
            sock.sendall(state["conn"].data_to_send())
            counts["h2c streams opened"] += 1


class PipelineNeverRead:
    """HTTP/1 connections that send many requests at once and never read a reply: the replies
    fill the small receive buffer and then the other side's sending. They are not watched, since
    watching would mean reading."""
    name = "pipelined"
    RECEIVE_BUFFER = 4096
    REQUESTS = b"GET /logs HTTP/1.1\r\nHost: " + HUB_AUTHORITY.encode() + b"\r\n\r\n"

    def open(self, sock, now):
        sock.settimeout(2)
        try:
            sock.sendall(self.REQUESTS * 200)
        except socket.timeout:
            pass  # the other side stopped reading: that is where the flood wants it
        return None

    readable = None

    def tick(self, state, sock, now, counts):
        pass


class FloodThreads:
    """The flood's connections, held by one thread, and its connect-and-close loops."""

    def __init__(self, address, kinds, connect_close_per_second=0, connect_close_loops=4):
        """`kinds`: [(kind, count)]; `connect_close_per_second`: loops that connect and close,
        `connect_close_loops` at once, at that rate at most together (0: none)."""
        self.address = address
        self.kinds = kinds
        self.connect_close_rate = connect_close_per_second
        self.connect_close_loops = connect_close_loops
        self.counts = collections.Counter()
        self._counting = threading.Lock()  # the loops add their counts as they end
        self._selector = selectors.DefaultSelector()
        self._held = {}  # socket -> (kind, state)
        self._stop = threading.Event()
        self._threads = []
        self._error = None

    def start(self):
        self._threads.append(threading.Thread(target=self._guarded, args=(self._hold,), daemon=True))
        for _ in range(self.connect_close_loops if self.connect_close_rate else 0):
            self._threads.append(threading.Thread(target=self._guarded, args=(self._connect_close,),
                                                  daemon=True))
        for thread in self._threads:
            thread.start()

    def close(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(timeout=30)
        for sock in list(self._held):
            sock.close()
        self._selector.close()
        if self._error is not None:
            raise AssertionError(f"the flood itself failed: {self._error!r}")

    def summary(self):
        return ", ".join(f"{name} {count}" for name, count in sorted(self.counts.items()))

    def _guarded(self, work):
        try:
            work()
        except Exception as error:  # reported by close()
            self._error = error

    def _open(self, kind):
        sock = socket.socket()
        if kind is PIPELINE:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, PipelineNeverRead.RECEIVE_BUFFER)
        sock.settimeout(5)
        try:
            sock.connect(self.address)
            state = kind.open(sock, time.monotonic())
        except OSError:
            sock.close()
            self.counts[f"{kind.name} failed to open"] += 1
            return False
        if kind.readable is None:
            sock.setblocking(False)
        else:
            sock.settimeout(2)  # sends are small: one that cannot go out in 2 s drops the connection
        self._held[sock] = (kind, state)
        if kind.readable is not None:
            self._selector.register(sock, selectors.EVENT_READ)
        self.counts[f"{kind.name} opened"] += 1
        return True

    def _drop(self, sock):
        kind, _ = self._held.pop(sock)
        if kind.readable is not None:
            self._selector.unregister(sock)
        sock.close()
        self.counts[f"{kind.name} closed by the other side"] += 1
        return kind

    def _hold(self):
        for kind, count in self.kinds:
            for _ in range(count):
                if self._stop.is_set():
                    return
                self._open(kind)
        reopen = collections.deque()
        allowance, last = 0.0, time.monotonic()
        while not self._stop.is_set():
            for key, _ in self._selector.select(timeout=TICK):
                kind, state = self._held[key.fileobj]
                try:
                    alive = kind.readable(state, key.fileobj, self.counts)
                except (OSError, h2.exceptions.ProtocolError):
                    alive = False
                if not alive:
                    reopen.append(self._drop(key.fileobj))
            now = time.monotonic()
            for sock, (kind, state) in list(self._held.items()):
                try:
                    kind.tick(state, sock, now, self.counts)
                except (OSError, h2.exceptions.ProtocolError):
                    reopen.append(self._drop(sock))
            allowance = min(REOPEN_PER_SECOND, allowance + (now - last) * REOPEN_PER_SECOND)
            last = now
            while reopen and allowance >= 1:
                allowance -= 1
                self._open(reopen.popleft())

    def _connect_close(self):
        interval = self.connect_close_loops / self.connect_close_rate
        next_at = time.monotonic()
        counts = collections.Counter()
        while not self._stop.is_set():
            try:
                socket.create_connection(self.address, timeout=5).close()
                counts["connect-and-close"] += 1
            except OSError:
                counts["connect-and-close failed"] += 1
            next_at = max(next_at + interval, time.monotonic() - 1)
            delay = next_at - time.monotonic()
            if delay > 0:
                self._stop.wait(delay)
        with self._counting:
            self.counts.update(counts)


IDLE = Idle()
H2_HELD = H2StreamHeld()
PIPELINE = PipelineNeverRead()


class Flood:
    """A flood run by a process of its own, as a hostile program is: its threads never compete
    with the test's own measurements for Python's interpreter lock. The process is spawned, not
    forked: a forked one would hold every descriptor of the test, hub-console's standard input
    among them, which then could not end while the flood ran."""

    def __init__(self, address, kinds, **options):
        self._arguments = (address, kinds, options)
        self._process = None
        self._stop = None
        self._results = None
        self.counts = collections.Counter()

    def start(self):
        context = multiprocessing.get_context("spawn")
        self._stop = context.Event()
        self._results, child_end = context.Pipe(duplex=False)
        self._process = context.Process(target=_run_flood,
                                        args=(*self._arguments, self._stop, child_end),
                                        daemon=True)
        self._process.start()
        child_end.close()

    def close(self):
        self._stop.set()
        counts, error = ({}, "the flood's process gave no result")
        if self._results.poll(60):
            counts, error = self._results.recv()
        self._process.join(timeout=30)
        self.counts.update(counts)
        if error is not None:
            raise AssertionError(f"the flood itself failed: {error}")

    def summary(self):
        return ", ".join(f"{name} {count}" for name, count in sorted(self.counts.items()))


def _run_flood(address, kinds, options, stop, results):
    flood = FloodThreads(address, kinds, **options)
    error = None
    try:
        flood.start()
        stop.wait()
        flood.close()
    except Exception as failure:  # reported by the parent
        error = repr(failure)
    results.send((dict(flood.counts), error))
    results.close()
