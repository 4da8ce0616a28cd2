#!/usr/bin/python3
"""The soak load for the hub: a fixed number of requests over HTTP/1.1 and h2c connections, each
reply checked whole, with the hub's private bytes and handles measured at a checkpoint and at the
end while the load pauses. Figures only: it always exits 0 once the load has run.

Every connection sends one request at a time. The mix, drawn per request: GET /logs, GET /ping
with the Core's digest, and now and then a POST /stop of the running Core followed by a POST
/start of the next one (one such cycle at a time, so each reply is known in advance). Before the
load a Core is started and after it the last one stopped; neither is counted. Now and then a
connection vanishes in the middle of a request (half its head, half its body, or the whole request
and no wait for the reply), closed with FIN or RST, and the client opens a new one in its place.
"""

import argparse
import asyncio
import json
import random
import re
import resource
import secrets
import subprocess
import sys
import time

from hub_clients import JSON, ConnectionLost, H2c, Http1

TEXT = "text/plain; charset=utf-8"
REQUEST_TIMEOUT = 60  # seconds; far beyond any reply, so only a stuck hub hits it
SHOWN_UNEXPECTED = 100  # printed one by one; the rest only counted


def private_bytes(pid):
    """The hub's private memory as the kernel counts it (private clean + dirty pages): Wine
    reports no commit charge for another process."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        return sum(int(line.split()[1]) * 1024 for line in f
                   if line.startswith(("Private_Clean:", "Private_Dirty:")))


def handle_count(command):
    """The hub's Windows handles, from `handle-count` ("<pid> <handles>")."""
    out = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=60).stdout
    lines = out.split()
    return int(lines[1]) if len(lines) == 2 else None


class Soak:
    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.seed)
        self.ping_target = f"/ping?coreSha256={args.core_sha256}"
        self.core_line = re.compile(re.escape(args.core_line) + r" \d+")
        self.issued = 0  # tickets handed out; one per counted request
        self.completed = 0
        self.limit = 0  # no ticket beyond it until the next phase opens
        self.phase_open = asyncio.Event()
        self.finished = False  # set once the last figures are taken: the connections may close
        self.all_done = asyncio.Event()
        self.lane = asyncio.Lock()  # start and stop, one cycle at a time
        self.session = None  # of the Core that runs
        self.hub_path = None
        self.counts = {"logs": 0, "ping": 0, "cycle": 0}
        self.logs_with_core_lines = 0
        self.vanished = {"half head": 0, "half body": 0, "before the reply": 0}
        self.unexpected = []
        self.failure = None  # what ended the load early: the hub no longer takes connections

    # -- what each reply must be

    def check(self, kind, conn, reply, expected_body=None):
        headers = reply.headers
        problem = None
        if reply.status != 200:
            problem = f"status {reply.status}"
        elif kind == "logs":
            lines = reply.body.decode("utf-8", "replace").split("\n") if reply.body else []
            strange = [l for l in lines if not self.core_line.fullmatch(l)]
            if headers.get("content-type") != TEXT or headers.get("cache-control") != "no-store":
                problem = "headers"
            elif len(lines) > 100 or strange:
                problem = f"{len(lines)} entries, not from the Core: {strange[:3]!r}"
            elif lines:
                self.logs_with_core_lines += 1
        elif kind == "ping":
            if headers.get("content-type") != TEXT or headers.get("x-nimbrel-helper-protocol") != "6":
                problem = "headers"
            elif reply.body.decode("utf-8", "replace") != self.hub_path:
                problem = "body"
        else:
            if headers.get("content-type") != JSON or not re.fullmatch(expected_body, reply.body):
                problem = "headers or body"
        if problem:
            self.note(kind, conn, f"{problem}: {reply!r}")
        return problem is None

    def note(self, kind, conn, text):
        self.unexpected.append((kind, conn.protocol))
        if len(self.unexpected) <= SHOWN_UNEXPECTED:
            print(f"unexpected: {kind} over {conn.protocol}: {text}", flush=True)

    # -- requests

    async def logs(self, conn):
        self.check("logs", conn, await conn.request("GET", "/logs"))

    async def ping(self, conn):
        self.check("ping", conn, await conn.request("GET", self.ping_target))

    async def start_core(self, conn):
        session = secrets.token_hex(16)
        body = json.dumps({"address": "\\\\.\\pipe\\NimbrelCore_" + secrets.token_hex(16),
                           "sessionId": session}).encode()
        reply = await conn.request("POST", "/start", body)
        if self.check("start", conn, reply, rb'\{"sessionId":"' + session.encode() + rb'","pid":[1-9]\d*\}'):
            self.session = session

    async def stop_core(self, conn):
        session, self.session = self.session, None
        if session is None:
            return  # the start before failed and was reported; nothing to stop
        body = json.dumps({"sessionId": session}).encode()
        reply = await conn.request("POST", "/stop", body)
        self.check("stop", conn, reply, rb'\{"sessionId":"' + session.encode() + rb'","stopped":true\}')

    async def cycle(self, conn):
        async with self.lane:
            await self.stop_core(conn)
            await self.start_core(conn)

    async def vanish(self, conn):
        how = self.random.choice(list(self.vanished))
        if how == "half head":
            conn.send_raw(conn.cut_head())
        elif how == "half body":
            conn.send_raw(conn.cut_body(json.dumps({"sessionId": secrets.token_hex(16)}).encode()))
        else:
            conn.send_raw(conn.whole(self.random.choice(["/logs", self.ping_target])))
        try:
            await conn.writer.drain()
        except ConnectionError:
            pass  # the hub was first to close: the half request was refused, which is allowed
        conn.close(reset=self.random.random() < 0.5)
        self.vanished[how] += 1

    # -- the load

    def take_tickets(self, n):
        if self.issued + n > self.limit:
            return False
        self.issued += n
        return True

    async def worker(self, make):
        try:
            await self.serve(make)
        except OSError as e:
            self.failure = f"a connection could not be opened: {e}"
            self.all_done.set()

    async def serve(self, make):
        conn = make()
        await conn.open()
        while True:
            while not self.take_tickets(1):
                if self.finished:
                    conn.close()
                    return
                await self.phase_open.wait()
            ticket = self.issued
            if self.random.random() < 1 / self.args.vanish_every:
                await self.vanish(conn)
                conn = make()
                await conn.open()
            # Mid-way between the round counts where a phase ends, so no cycle is cut short.
            if ticket % self.args.cycle_every == self.args.cycle_every // 2 and self.take_tickets(1):
                kind, done = "cycle", 2
            else:
                kind, done = ("ping" if self.random.random() < self.args.ping_share else "logs"), 1
            try:
                async with asyncio.timeout(REQUEST_TIMEOUT):
                    await getattr(self, kind)(conn)
            except (ConnectionLost, TimeoutError) as e:
                self.note(kind, conn, str(e) or "no reply within the time-out")
                conn.close()
                conn = make()
                await conn.open()
            self.counts[kind] += 1
            self.completed += done
            if self.completed == self.limit:
                self.all_done.set()

    def open_phase(self):
        self.phase_open.set()  # wakes every waiting worker
        self.phase_open.clear()

    async def run_until(self, limit):
        """Lets the load run up to `limit` requests in all; returns the seconds it took. The
        connections stay open and idle afterwards."""
        began = time.monotonic()
        self.limit = limit
        self.all_done.clear()
        self.open_phase()
        await self.all_done.wait()
        if self.failure:
            sys.exit(f"soak: ended after {self.completed:,} requests: {self.failure}")
        return time.monotonic() - began

    def measure(self):
        time.sleep(self.args.settle)  # in-flight work inside the hub (a vanished ping) ends
        return private_bytes(self.args.hub_pid), handle_count(self.args.handles_command)

    async def run(self):
        setup = Http1()
        await setup.open()
        first = await setup.request("GET", self.ping_target)
        self.hub_path = first.body.decode("utf-8", "replace")
        if first.status != 200 or not self.hub_path.lower().endswith("hub-console.exe"):
            sys.exit(f"soak: the first ping failed: {first!r}")
        await self.start_core(setup)
        setup.close()
        if self.session is None:
            sys.exit("soak: the first Core did not start")

        h2c = self.args.connections // 2
        kinds = [Http1] * (self.args.connections - h2c) + [H2c] * h2c
        workers = [asyncio.create_task(self.worker(k)) for k in kinds]
        cpu_before = resource.getrusage(resource.RUSAGE_SELF)
        checkpoint = min(self.args.checkpoint, self.args.requests // 2)  # both phases run
        seconds = await self.run_until(checkpoint)
        at_checkpoint = self.measure()
        seconds += await self.run_until(self.args.requests)
        at_end = self.measure()
        cpu_after = resource.getrusage(resource.RUSAGE_SELF)
        self.finished = True
        self.open_phase()
        await asyncio.gather(*workers)
        cpu = (cpu_after.ru_utime + cpu_after.ru_stime) - (cpu_before.ru_utime + cpu_before.ru_stime)
        self.report(seconds, cpu, h2c, checkpoint, at_checkpoint, at_end)
        # On a connection of its own: one idle through the whole load would have timed out.
        last = Http1()
        await last.open()
        await self.stop_core(last)
        last.close()

    def report(self, seconds, cpu, h2c, checkpoint, at_checkpoint, at_end):
        a = self.args
        print(f"soak: {a.requests:,} requests over {a.connections} connections "
              f"({a.connections - h2c} HTTP/1.1, {h2c} h2c) in {seconds:.1f} s: "
              f"{a.requests / seconds:,.0f} requests/s (the client used {cpu / seconds:.0%} of a core)")
        print(f"  GET /logs {self.counts['logs']:,} ({self.logs_with_core_lines:,} with Core lines), "
              f"GET /ping {self.counts['ping']:,}, "
              f"POST /stop then /start {self.counts['cycle']:,} times")
        print("  connections vanished mid-request: " +
              ", ".join(f"{how} {n:,}" for how, n in self.vanished.items()))
        if self.unexpected:
            tally = {}
            for key in self.unexpected:
                tally[key] = tally.get(key, 0) + 1
            print(f"unexpected replies: {len(self.unexpected):,} (" +
                  ", ".join(f"{k} over {p}: {n:,}" for (k, p), n in sorted(tally.items())) + ")")
        else:
            print("unexpected replies: none")

        def row(name, first, last):
            ratio = f"{last / first:.2f}" if first and last is not None else "-"
            print(f"  {name:<22} {first if first is not None else '-':>14} "
                  f"{last if last is not None else '-':>14} {ratio:>8}")
        print(f"  {'':<22} {f'after {checkpoint:,}':>14} {f'after {a.requests:,}':>14} {'ratio':>8}")
        row("hub private bytes", at_checkpoint[0], at_end[0])
        row("hub handles", at_checkpoint[1], at_end[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=200_000)
    parser.add_argument("--checkpoint", type=int, default=10_000)
    parser.add_argument("--connections", type=int, default=64, help="half of them h2c")
    parser.add_argument("--core-sha256", required=True)
    parser.add_argument("--core-line", required=True, help="the Core's lines: this text and a number")
    parser.add_argument("--hub-pid", type=int, required=True, help="Linux process ID of the hub")
    parser.add_argument("--handles-command", required=True, help="prints '<pid> <handles>' of the hub")
    parser.add_argument("--ping-share", type=float, default=0.25)
    parser.add_argument("--cycle-every", type=int, default=1000, help="requests between Core cycles")
    parser.add_argument("--vanish-every", type=int, default=250, help="requests per vanished one")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds before each measurement")
    parser.add_argument("--seed", type=int, default=1)
    asyncio.run(Soak(parser.parse_args()).run())


if __name__ == "__main__":
    main()
