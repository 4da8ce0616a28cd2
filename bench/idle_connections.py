#!/usr/bin/python3
"""Keeps idle keep-alive connections open to the hub, or to the server on the port given as the
only argument: two over HTTP/1.1 and two over h2c, each after one GET /logs. Prints "ready" once
all four have their reply, then holds them until its standard input ends. Then asks once more on
each and prints "kept N of 4": the connections that were still open, so a figure taken meanwhile
is known to be of four open connections."""

import asyncio
import sys

from hub_clients import PORT, ConnectionLost, H2c, Http1


async def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else PORT
    connections = [Http1(port), Http1(port), H2c(port), H2c(port)]
    for conn in connections:
        await conn.open()
        reply = await conn.request("GET", "/logs")
        if reply.status != 200:
            sys.exit(f"idle_connections: GET /logs over {conn.protocol} answered {reply!r}")
    print("ready", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    kept = 0
    for conn in connections:
        try:
            kept += (await conn.request("GET", "/logs")).status == 200
        except ConnectionLost:
            pass
        conn.close()
    print(f"kept {kept} of {len(connections)}", flush=True)


if __name__ == "__main__":
    asyncio.run(main())
