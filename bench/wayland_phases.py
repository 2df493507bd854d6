#!/usr/bin/env python3
"""Where the time of a small Wayland run goes, with wl-copy serving the
clipboard: reads a `perf script -F comm,pid,cpu,time,event,trace` dump of
the tracepoints sched:sched_process_exec, sched:sched_process_fork,
sched:sched_process_exit, syscalls:sys_enter_sendmsg and
syscalls:sys_enter_write, and prints, for each program named, the medians
over its runs of four phases:

  start-up        from its exec to its first request to the compositor
  protocol        to its last request before wl-copy forks its writer (the
                  request for the text, for a reader)
  owner's answer  to the first write of that writer (wl-copy's `cat`)
  rest            to the program's exit

  bench/wayland_phases.py DUMP NAME...    (NAME: part of an exec's file name)

bench/README.md gives the commands that record such a dump."""

import re
import statistics
import sys
from collections import defaultdict

LINE = re.compile(r"^\s*(\S.*?)\s+(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+):\s?(.*)$")


def events(path):
    found = []
    with open(path, errors="replace") as f:
        for line in f:
            match = LINE.match(line)
            if match:
                comm, pid, _, time, event, rest = match.groups()
                found.append((float(time), comm, int(pid), event, rest))
    found.sort()
    return found


def phases(found, names):
    """{program: [(start-up, protocol, answer, rest), ...]} in seconds."""
    by_program = defaultdict(list)
    for i, (start, _, pid, event, rest) in enumerate(found):
        if event != "sched:sched_process_exec":
            continue
        filename = rest.split("filename=")[1].split()[0]
        if not any(name in filename for name in names):
            continue
        first = last = forked = written = None
        for time, comm, other, event, rest in found[i + 1:]:
            if other == pid and event == "syscalls:sys_enter_sendmsg":
                first = first or time
                if forked is None:
                    last = time
            elif comm == "wl-copy" and event == "sched:sched_process_fork" and first:
                forked = forked or time
            elif comm == "cat" and event == "syscalls:sys_enter_write" and forked:
                written = written or time
            elif other == pid and event == "sched:sched_process_exit":
                if first and written:
                    by_program[filename.rsplit("/", 1)[-1]].append(
                        (first - start, last - first, written - last, time - written))
                break
    return by_program


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    for program, runs in phases(events(sys.argv[1]), sys.argv[2:]).items():
        medians = [statistics.median(column) * 1e3 for column in zip(*runs)]
        print(f"{program}: {len(runs)} runs; start-up {medians[0]:.3f} ms, protocol "
              f"{medians[1]:.3f} ms, owner's answer {medians[2]:.3f} ms, rest "
              f"{medians[3]:.3f} ms; the medians' sum {sum(medians):.3f} ms")


if __name__ == "__main__":
    main()
