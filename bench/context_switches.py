#!/usr/bin/python3
"""Context switches of a Linux process (a Wine program) over a window, summed over its threads
(voluntary + nonvoluntary, from /proc/PID/task/*/status): how often it woke up.

usage: context_switches.py PID SECONDS   prints "<switches> <threads that started> <that ended>"

Each thread is read every half second, so a thread that ends inside the window still counts up
to its last reading; one that starts inside it counts from zero.
"""

import os
import sys
import time


def per_thread(pid):
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                counts[tid] = sum(int(line.split()[1]) for line in f
                                  if line.startswith(("voluntary_ctxt_switches",
                                                      "nonvoluntary_ctxt_switches")))
        except (FileNotFoundError, ProcessLookupError):
            pass  # ended between the listing and the read
    return counts


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    first = per_thread(pid)
    last = dict(first)
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(0.5, left))
        now = per_thread(pid)
        last.update(now)
    ended = len(set(last) - set(now))
    started = len(set(last) - set(first))
    print(sum(n - first.get(tid, 0) for tid, n in last.items()), started, ended)


if __name__ == "__main__":
    main()
