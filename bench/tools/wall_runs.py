#!/usr/bin/env python3
"""Times whole processes from outside: a command (A) run RUNS times after
WARMUP runs not counted, and with --vs a second one (B) run in turn with it,
A B A B ..., so that each pair shares the machine's load. Prints, each as
min, median and max:

  A wall s     the wall time of A's runs (a monotonic clock around start and reap)
  A peak MiB   A's peak resident memory (the kernel's account of the reaped
               child; never below this script's own, which the child starts as)
  B wall s     with --vs
  A/B wall     with --vs, the ratio taken pair by pair

and "A exit N" for every exit status seen. What the commands print is thrown
away; their standard input is empty. --between runs a command, untimed,
before each run of A (to let what the last run started settle).

Usage: wall_runs.py [-n RUNS] [--warmup N] [--timeout SECONDS] [--vs 'COMMAND B'] [--between 'COMMAND']
                    -- COMMAND [ARG...]
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(command, deadline):
    began = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.monotonic() > deadline:
            process.kill()
            pid, status, usage = os.wait4(process.pid, 0)
            break
        time.sleep(0.001)
    wall = time.monotonic() - began
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss / 1024.0, process.returncode


def spread(label, values, unit_digits=3):
    if not values:
        return
    print("%s %.*f %.*f %.*f" % (label, unit_digits, min(values), unit_digits, statistics.median(values),
                                 unit_digits, max(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=3600)
    parser.add_argument("--vs", default=None)
    parser.add_argument("--between", default=None)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    other = shlex.split(args.vs) if args.vs else None
    deadline = time.monotonic() + args.timeout
    a_wall, a_peak, b_wall, ratios, exits = [], [], [], [], set()
    for i in range(args.warmup + args.n):
        if time.monotonic() > deadline:
            break
        if args.between:
            subprocess.run(shlex.split(args.between), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        wall, peak, code = run_once(command, deadline)
        other_wall = run_once(other, deadline)[0] if other else None
        if i < args.warmup:
            continue
        a_wall.append(wall)
        a_peak.append(peak)
        exits.add(code)
        if other:
            b_wall.append(other_wall)
            ratios.append(wall / other_wall if other_wall > 0 else 0.0)
    spread("A wall s", a_wall)
    spread("A peak MiB", a_peak, 1)
    spread("B wall s", b_wall)
    spread("A/B wall", ratios, 2)
    for code in sorted(exits):
        print("A exit %d" % code)
    return 0 if a_wall else 3


if __name__ == "__main__":
    sys.exit(main())
