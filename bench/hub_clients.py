"""Asyncio clients of the hub for the benchmarks: HTTP/1.1 keep-alive and h2c by prior knowledge
(python3-h2), one request at a time per connection, plus the pieces of a request that a client
sends before it vanishes."""

import asyncio
import socket
import struct

import h2.config
import h2.connection
import h2.events
import h2.exceptions

HOST, PORT = "127.0.0.1", 47890
JSON = "application/json"


class ConnectionLost(Exception):
    pass


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case name -> value
        self.body = body

    def __repr__(self):
        return f"{self.status} {self.headers} {self.body[:200]!r}"


def body_headers(body):
    return [] if body is None else [("content-type", JSON), ("content-length", str(len(body)))]


class Http1:
    protocol = "HTTP/1.1"

    def __init__(self, port=PORT):  # another port: a peer server the benchmarks compare with
        self.port = port
        self.authority = f"{HOST}:{port}"

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection(HOST, self.port)
        self.writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def encode(self, method, target, body=None):
        head = f"{method} {target} HTTP/1.1\r\nhost: {self.authority}\r\n"
        head += "".join(f"{n}: {v}\r\n" for n, v in body_headers(body)) + "\r\n"
        return head.encode(), body or b""

    async def request(self, method, target, body=None):
        self.writer.write(b"".join(self.encode(method, target, body)))
        try:
            head = (await self.reader.readuntil(b"\r\n\r\n")).decode("latin-1")
            status_line, *lines = head.split("\r\n")
            headers = {}
            for line in lines:
                if line:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
            status = int(status_line.split(" ")[1])
            body = await self.reader.readexactly(int(headers.get("content-length", "0")))
        except (asyncio.IncompleteReadError, ConnectionError) as e:
            raise ConnectionLost(f"connection closed before the reply ({e.__class__.__name__})")
        except (ValueError, IndexError):
            raise ConnectionLost(f"malformed reply head: {head!r}")
        return Reply(status, headers, body)

    def cut_head(self):
        head, _ = self.encode("GET", "/logs")
        return head[: len(head) // 2]

    def cut_body(self, body):
        head, payload = self.encode("POST", "/stop", body)
        return head + payload[: len(payload) // 2]

    def whole(self, target):
        head, _ = self.encode("GET", target)
        return head

    def send_raw(self, data):
        self.writer.write(data)

    def close(self, reset=False):
        if reset:  # linger 0: the kernel answers with RST, as for a client that crashed
            sock = self.writer.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.writer.close()


class H2c:
    protocol = "h2c"
    __init__ = Http1.__init__

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection(HOST, self.port)
        self.writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        config = h2.config.H2Configuration(client_side=True, header_encoding="utf-8")
        self.conn = h2.connection.H2Connection(config=config)
        self.conn.initiate_connection()
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.writer.write(data)

    def start(self, method, target, body=None, end=True):
        stream = self.conn.get_next_available_stream_id()
        fields = [(":method", method), (":scheme", "http"), (":path", target),
                  (":authority", self.authority)]
        fields += body_headers(body)
        self.conn.send_headers(stream, fields, end_stream=body is None and end)
        return stream

    async def request(self, method, target, body=None):
        stream = self.start(method, target, body)
        if body is not None:
            self.conn.send_data(stream, body, end_stream=True)
        self.flush()
        head, data = None, b""
        while True:
            try:
                chunk = await self.reader.read(65536)
                events = self.conn.receive_data(chunk) if chunk else None
            except (ConnectionError, h2.exceptions.H2Error) as e:
                raise ConnectionLost(f"connection failed before the reply ({e!r})")
            if not chunk:
                raise ConnectionLost("connection closed before the reply")
            for event in events:
                if isinstance(event, h2.events.ResponseReceived):
                    head = dict(event.headers)
                elif isinstance(event, h2.events.DataReceived):
                    data += event.data
                    self.conn.acknowledge_received_data(event.flow_controlled_length,
                                                        event.stream_id)
                elif isinstance(event, h2.events.StreamReset):
                    raise ConnectionLost(f"stream reset ({event.error_code})")
                elif isinstance(event, h2.events.ConnectionTerminated):
                    raise ConnectionLost(f"GOAWAY ({event.error_code})")
                elif isinstance(event, h2.events.StreamEnded) and event.stream_id == stream:
                    self.flush()
                    status = int(head.pop(":status"))
                    return Reply(status, head, data)
            self.flush()

    def cut_head(self):
        self.flush()
        self.start("GET", "/logs")
        frames = self.conn.data_to_send()
        return frames[: len(frames) // 2]

    def cut_body(self, body):
        self.flush()
        stream = self.start("POST", "/stop", body, end=False)
        self.conn.send_data(stream, body[: len(body) // 2])
        return self.conn.data_to_send()

    def whole(self, target):
        self.flush()
        self.start("GET", target)
        return self.conn.data_to_send()

    send_raw = Http1.send_raw
    close = Http1.close
