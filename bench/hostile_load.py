#!/usr/bin/python3
"""Hostile load on the hub for the memory figures of `make bench`:

  hostile_load.py idle N     opens N connections that send nothing and keeps them open
  hostile_load.py chunks N   N connections each sending a chunked POST /start whose chunk-size
                             line never ends (an endless chunk extension)

Prints "ready" once the load is on, keeps it on until its standard input ends, then prints how
many connections the hub still had open."""

import socket
import sys
import threading

HUB = ("127.0.0.1", 47890)


def idle(count):
    connections = []
    for _ in range(count):
        try:
            connections.append(socket.create_connection(HUB, timeout=10))
        except OSError:
            pass  # the backlog is full for a moment: the hub closes the oldest as it accepts
    return connections


def chunks(count, stop):
    connections = [socket.create_connection(HUB, timeout=10) for _ in range(count)]

    def stream(sock):
        try:
            sock.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n10;ext=")
            filler = b"a" * 65536
            while not stop.is_set():
                sock.sendall(filler)
        except OSError:
            pass  # closed by the hub

    for sock in connections:
        threading.Thread(target=stream, args=(sock,), daemon=True).start()
    return connections


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    mode, count = sys.argv[1], int(sys.argv[2])
    stop = threading.Event()
    connections = idle(count) if mode == "idle" else chunks(count, stop)
    print("ready", flush=True)
    sys.stdin.read()
    stop.set()
    print(f"open {sum(still_open(s) for s in connections)} of {count}", flush=True)


if __name__ == "__main__":
    main()
