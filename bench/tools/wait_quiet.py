#!/usr/bin/env python3
"""Waits until no "chain.json" in the given data directories was written in
the last SECONDS (default 3.5: past the time after which a load trusts a
file's status) and none of them holds a "chain.tmp" (no save under way);
at most two minutes.

Usage: wait_quiet.py [--secs SECONDS] DIR...
"""
import argparse
import os
import time

parser = argparse.ArgumentParser()
parser.add_argument("--secs", type=float, default=3.5)
parser.add_argument("dirs", nargs="+")
args = parser.parse_args()


def quiet(directory):
    if os.path.exists(os.path.join(directory, "chain.tmp")):
        return False
    try:
        return time.time() - os.stat(os.path.join(directory, "chain.json")).st_mtime >= args.secs
    except OSError:
        return True


deadline = time.monotonic() + 120
while time.monotonic() < deadline and not all(quiet(d) for d in args.dirs):
    time.sleep(0.05)
