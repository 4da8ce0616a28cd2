#!/usr/bin/python3
"""Cold start of a server: from launching it to its first 200 reply to GET /logs, in milliseconds.

usage: cold_start.py [--save-body FILE] PORT COMMAND...
prints the milliseconds, then ends the server by closing its standard input (as hub-console and
the peer expect) and waits for it. --save-body keeps the reply's body.

The client tries to connect in a tight loop from the moment the command is launched, so the figure
is the server's own start-up to the millisecond, never a polling interval. It reads the whole reply
and closes first, so the server's port is left with no connection waiting out its close: the next
launch binds it at once. It connects from 127.0.0.2: from 127.0.0.1, a connection attempt to a
port that nothing listens on yet can be given that same port as its own and connect to itself.
"""

import socket
import subprocess
import sys
import time

GIVE_UP = 60  # seconds: a server that has not answered by then did not start


def first_reply(port, request):
    """One attempt: the reply's status and body, or None when nothing listens yet."""
    with socket.socket() as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.bind(("127.0.0.2", 0))
        try:
            sock.connect(("127.0.0.1", port))
            sock.sendall(request)
            reply = b""
            while b"\r\n\r\n" not in reply:
                chunk = sock.recv(65536)
                if not chunk:
                    return None  # accepted, then closed before answering: not serving yet
                reply += chunk
        except (ConnectionRefusedError, ConnectionResetError):
            return None
        head, _, body = reply.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        length = next((int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")[1:]
                       if line.lower().startswith(b"content-length:")), 0)
        while len(body) < length and (chunk := sock.recv(65536)):
            body += chunk
        return status, body


def main():
    args = sys.argv[1:]
    save_body = args[1] if args[0] == "--save-body" else None
    if save_body:
        args = args[2:]
    port, command = int(args[0]), args[1:]
    request = f"GET /logs HTTP/1.1\r\nhost: 127.0.0.1:{port}\r\n\r\n".encode()
    started = time.monotonic()
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        while (reply := first_reply(port, request)) is None or reply[0] != 200:
            if server.poll() is not None:
                sys.exit(f"cold_start: {' '.join(command)} ended with {server.returncode} before a reply")
            if time.monotonic() - started > GIVE_UP:
                sys.exit(f"cold_start: {' '.join(command)} did not answer within {GIVE_UP} s")
        elapsed = time.monotonic() - started
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=GIVE_UP)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    if save_body:
        with open(save_body, "wb") as f:
            f.write(reply[1])
    print(round(elapsed * 1000))


if __name__ == "__main__":
    main()
