#!/usr/bin/env python3
"""How far the progress line's share is from the real one.

Runs the program on a set of CPUs with "N\\n0\\n" on standard input, output
to /dev/null and standard error on a pseudo-terminal, so that its progress
line is drawn; timestamps every redraw, and compares the share shown with
the real share, the time since the start over the whole run's. Prints, for
each row, the largest gap in points and the redraws at each tenth of the run.

Usage: progress_accuracy.py PROGRAM [CPUS:N ...]   (CPUS: all, 0, 0-1)
"""
import os
import re
import select
import subprocess
import sys
import time

DEFAULT_ROWS = ["all:1e9", "0-1:1e9", "0:1e9", "all:2^31-1", "0-1:2^31-1", "0:2^31-1"]
SHARE = re.compile(rb"Calculando: (\d+)%")


def parse_row(text):
    cpus, n = text.split(":")
    n = (1 << 31) - 1 if n == "2^31-1" else int(float(n))
    if cpus == "all":
        cpu_set = os.sched_getaffinity(0)
    else:
        first, _, last = cpus.partition("-")
        cpu_set = set(range(int(first), int(last or first) + 1))
    return cpus, n, cpu_set


def run(program, n, cpu_set):
    master, slave = os.openpty()
    start = time.monotonic()
    child = subprocess.Popen(
        [program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave,
        start_new_session=True, preexec_fn=lambda: os.sched_setaffinity(0, cpu_set))
    os.close(slave)
    child.stdin.write(b"%d\n0\n" % n)
    child.stdin.close()
    redraws = []  # (seconds since the start, share shown)
    pending = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            now = time.monotonic() - start
            pending += chunk
            *whole, pending = pending.split(b"\r")
            for part in whole:
                match = SHARE.search(part)
                if match:
                    redraws.append((now, int(match.group(1)) / 100))
        elif child.poll() is not None:
            break
    child.wait()
    total = time.monotonic() - start
    os.close(master)
    return total, redraws


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    rows = sys.argv[2:] or DEFAULT_ROWS
    print(f"{'CPUs':>6} {'N':>11} {'time':>8} {'redraws':>7} {'largest gap':>11}  shown/real at each tenth")
    for text in rows:
        cpus, n, cpu_set = parse_row(text)
        total, redraws = run(program, n, cpu_set)
        gaps = [(shown - at / total) * 100 for at, shown in redraws]
        worst = max(gaps, key=abs) if gaps else float("nan")
        tenths = []
        for tenth in range(1, 10):
            near = [r for r in redraws if r[0] >= total * tenth / 10]
            if near:
                tenths.append(f"{near[0][1] * 100:.0f}/{near[0][0] / total * 100:.0f}")
        print(f"{cpus:>6} {text.split(':')[1]:>11} {total:7.1f}s {len(redraws):>7} {worst:+10.1f}   "
              + " ".join(tenths), flush=True)


if __name__ == "__main__":
    main()
