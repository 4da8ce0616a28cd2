"""Clients of the hub: HTTP/1.0, HTTP/1.1 keep-alive (raw sockets, so every byte is the test's)
and h2c by prior knowledge (python3-h2, several streams at once). All return `Response`."""

import collections
import json
import socket
import time

import h2.config
import h2.connection
import h2.events

HUB_ADDRESS = ("127.0.0.1", 47890)
HUB_AUTHORITY = "127.0.0.1:47890"
PROTOCOL_HEADER = "x-nimbrel-helper-protocol"


def take_hub_port():
    """A Linux socket listening on 127.0.0.1:47890. SO_REUSEADDR lets it bind beside the
    TIME_WAIT entries that earlier tests' connections left on the port; it still excludes another
    listener, so the hub's own bind fails."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(HUB_ADDRESS)
    sock.listen()
    return sock


def port_is_closed():
    """Whether a connection to the hub's address is refused, that is nothing listens there."""
    try:
        socket.create_connection(HUB_ADDRESS, timeout=5).close()
    except ConnectionRefusedError:
        return True
    return False


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # list of (lower-case name, value)
        self.body = body

    def header(self, name):
        values = [v for n, v in self.headers if n == name]
        assert len(values) <= 1, f"header {name} repeated: {values}"
        return values[0] if values else None

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        assert self.header("content-type") == "application/json", self.headers
        return json.loads(self.body)

    def __repr__(self):
        return f"Response({self.status}, {self.headers}, {self.body[:300]!r})"


def encode_body(body, headers):
    """dict/list bodies become JSON with Content-Type application/json unless the caller set one.
    A header given as None is left out (also one the client would add, such as Host)."""
    headers = dict(headers or {})
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
        headers.setdefault("Content-Type", "application/json")
    elif isinstance(body, str):
        body = body.encode()
    return body, headers


def present(headers):
    return {k: v for k, v in headers.items() if v is not None}


class ConnectionClosed(Exception):
    pass


class Http1Connection:
    """One TCP connection speaking HTTP/1.x. It never reconnects: a keep-alive test fails if the
    hub closes a connection that it should keep."""

    def __init__(self, version="1.1", timeout=30, address=HUB_ADDRESS):
        self.version = version
        self.sock = socket.create_connection(address, timeout=timeout)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send_request(self, method, target, body=None, headers=None):
        body, headers = encode_body(body, headers)
        headers.setdefault("Host", HUB_AUTHORITY)
        if body is not None:
            headers.setdefault("Content-Length", str(len(body)))
        head = f"{method} {target} HTTP/{self.version}\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in present(headers).items()) + "\r\n"
        self.sock.sendall(head.encode("latin-1") + (body or b""))

    def request(self, method, target, body=None, headers=None):
        self.send_request(method, target, body, headers)
        return self.read_response(head_only=(method == "HEAD"))

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionClosed("the hub closed the connection")
        self.buffer += data

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _take_line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def read_response(self, head_only=False):
        status_line = self._take_line().decode("latin-1")
        _version, status, _reason = (status_line.split(" ", 2) + [""])[:3]
        headers = []
        while line := self._take_line():
            name, _, value = line.decode("latin-1").partition(":")
            headers.append((name.strip().lower(), value.strip()))
        response = Response(int(status), headers, b"")
        if head_only:
            return response
        length = response.header("content-length")
        assert length is not None, f"reply without a known length: {response}"
        response.body = self._take(int(length))
        return response

    def wait_closed(self, timeout):
        """Reads and drops whatever comes until the hub closes the connection: True, or False
        when it is still open after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        try:
            while (left := deadline - time.monotonic()) > 0:
                self.sock.settimeout(left)
                if self.sock.recv(65536) == b"":
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            pass
        return False

    def at_eof(self, timeout=10):
        """True when the hub has closed the connection (no more bytes come)."""
        self.sock.settimeout(timeout)
        try:
            return not self.buffer and self.sock.recv(1) == b""
        except ConnectionResetError:
            return True


class H2Connection:
    """One h2c connection (HTTP/2 by prior knowledge over plain TCP)."""

    def __init__(self, timeout=30, address=HUB_ADDRESS):
        self.sock = socket.create_connection(address, timeout=timeout)
        # Unchecked outbound headers, so a test can leave out :authority as a plain client may.
        config = h2.config.H2Configuration(client_side=True, header_encoding="utf-8",
                                           validate_outbound_headers=False)
        self.conn = h2.connection.H2Connection(config=config)
        self.conn.initiate_connection()
        self._flush()
        self.closed_by_peer = False

    def close(self):
        self.sock.close()

    def _flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def start_request(self, method, target, body=None, headers=None, flush=True):
        body, headers = encode_body(body, headers)
        authority = headers.pop("Host", HUB_AUTHORITY)
        stream_id = self.conn.get_next_available_stream_id()
        fields = [(":method", method), (":scheme", "http"), (":path", target)]
        if authority is not None:
            fields.append((":authority", authority))
        fields += [(k.lower(), v) for k, v in present(headers).items()]
        self.conn.send_headers(stream_id, fields, end_stream=body is None)
        if body is not None:
            self.conn.send_data(stream_id, body, end_stream=True)
        if flush:
            self._flush()
        return stream_id

    def request(self, method, target, body=None, headers=None):
        return self.requests([(method, target, body, headers)])[0]

    def requests(self, requests):
        """Sends every request on its own stream, all in one write, before reading any reply;
        replies in order."""
        ids = [self.start_request(*r, flush=False) for r in requests]
        self._flush()
        return self.collect(ids)

    def collect(self, ids):
        heads, bodies, done = {}, {i: b"" for i in ids}, set()
        while len(done) < len(ids):
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionClosed("the hub closed the h2c connection")
            for event in self.conn.receive_data(data):
                if isinstance(event, h2.events.ResponseReceived):
                    heads[event.stream_id] = event.headers
                elif isinstance(event, h2.events.DataReceived):
                    bodies[event.stream_id] += event.data
                    self.conn.acknowledge_received_data(event.flow_controlled_length,
                                                        event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    done.add(event.stream_id)
                elif isinstance(event, h2.events.StreamReset):
                    raise AssertionError(f"stream {event.stream_id} reset: {event.error_code}")
                elif isinstance(event, h2.events.ConnectionTerminated):
                    self.closed_by_peer = True
            self._flush()
        return [self._response(heads[i], bodies[i]) for i in ids]

    def goes_away(self, timeout=10):
        """True once the hub has sent GOAWAY or closed the connection, within `timeout`."""
        self.sock.settimeout(timeout)
        try:
            while not self.closed_by_peer:
                data = self.sock.recv(65536)
                if not data:
                    return True
                for event in self.conn.receive_data(data):
                    if isinstance(event, h2.events.ConnectionTerminated):
                        self.closed_by_peer = True
        except (socket.timeout, ConnectionResetError):
            return False
        return True

    @staticmethod
    def _response(head, body):
        head = list(head)
        status = int(dict(head)[":status"])
        return Response(status, [(n, v) for n, v in head if not n.startswith(":")], body)


GOAWAY_HEADER = b"\x00\x00\x08\x07"
SETTINGS_ACK = b"\x00\x00\x00\x04\x01\x00\x00\x00\x00"
PING = b"\x00\x00\x08\x06\x00\x00\x00\x00\x00" + bytes(8)


LateReading = collections.namedtuple("LateReading", "response goaway_last_stream reset")


def read_late(address=HUB_ADDRESS):
    """An h2c GET /logs whose peer says nothing more until the whole answer has come (through
    GOAWAY), then sends the ACK of the hub's SETTINGS and, a moment apart, two PINGs, as a client
    library that reads late may. A hub that closed after its answer resets the connection for the
    ACK, and a Windows peer then drops what it had not read yet; here the reset shows as a PING's
    send failing (`reset`): the first's when the hub is the peer, the second's through a relay,
    which learns of the reset only as it forwards the first. `response` and
    `goaway_last_stream` are what the peer read."""
    sock = socket.create_connection(address, timeout=10)
    conn = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    conn.initiate_connection()
    conn.send_headers(1, [(":method", "GET"), (":scheme", "http"),
                          (":authority", HUB_AUTHORITY), (":path", "/logs")], end_stream=True)
    sock.sendall(conn.data_to_send())
    deadline = time.monotonic() + 10
    while GOAWAY_HEADER not in sock.recv(65536, socket.MSG_PEEK):
        assert time.monotonic() < deadline, "no GOAWAY"
        time.sleep(0.05)
    reset = False
    try:
        for late in (SETTINGS_ACK, PING, PING):
            time.sleep(0.25)  # for an abrupt close, then for the reset it answers the last with
            sock.sendall(late)
    except (BrokenPipeError, ConnectionResetError):
        reset = True
    received = b""
    try:
        while data := sock.recv(65536):
            received += data
    except ConnectionResetError:
        reset = True
    sock.close()
    head, body, goaway_last_stream = None, b"", None
    for event in conn.receive_data(received):
        if isinstance(event, h2.events.ResponseReceived):
            head = event.headers
        elif isinstance(event, h2.events.DataReceived):
            body += event.data
        elif isinstance(event, h2.events.ConnectionTerminated):
            goaway_last_stream = event.last_stream_id
    response = H2Connection._response(head, body) if head else None
    return LateReading(response, goaway_last_stream, reset)


class Client:
    """The same requests over one of the hub's protocols:
    "http1.0" (a new connection per request), "http1.1" (one keep-alive connection) or "h2c"."""

    PROTOCOLS = ("http1.0", "http1.1", "h2c")

    def __init__(self, protocol):
        self.protocol = protocol
        self._connection = None

    def _persistent(self):
        if self._connection is None:
            self._connection = H2Connection() if self.protocol == "h2c" else Http1Connection("1.1")
        return self._connection

    def request(self, method, target, body=None, headers=None):
        if self.protocol == "http1.0":
            conn = Http1Connection("1.0")
            try:
                return conn.request(method, target, body, headers)
            finally:
                conn.close()
        return self._persistent().request(method, target, body, headers)

    def get(self, target, headers=None):
        return self.request("GET", target, headers=headers)

    def post(self, target, body=None, headers=None):
        return self.request("POST", target, body, headers)

    def close(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None
