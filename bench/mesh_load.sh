#!/usr/bin/env bash
# A settled network of `daxd node` processes on 127.0.0.1 (30, or
# DAX_MESH_NODES; `p2p.max_inbound_peers` 8, or DAX_MESH_INBOUND; the other
# limits of config/regtest.toml), each bootstrapped from the next two, left to
# fill its slots for DAX_MESH_SETTLE seconds (20). Then: how long a new node
# takes to reach the tip, how long `daxd sync` from an empty data directory
# takes, how long a block mined beside one node takes to reach every node,
# and the most sessions any node held against what its limits allow.
# Usage: bench/mesh_load.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/dax-bench-mesh.XXXXXX)
[ -n "${DAX_MESH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

PYTHONPATH="$source_dir/bench/tools" python3 - "$build/daxd" "$source_dir/config/regtest.toml" "$work" \
  "${DAX_MESH_NODES:-30}" "${DAX_MESH_INBOUND:-8}" "${DAX_MESH_SETTLE:-20}" <<'PY'
import json, os, re, shutil, socket, subprocess, sys, time
from bench_node import free_port, set_value

daxd, template, work = sys.argv[1], sys.argv[2], sys.argv[3]
count, inbound, settle = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
extra_slots = 4  # InboundPolicy's extra slots
base = open(template).read()

def config(name, data, bind, boot, enabled=True):
    text = base
    for section, key, value in [
        ("node", "data_dir", json.dumps(os.path.join(work, data))),
        ("p2p", "enabled", "true" if enabled else "false"),
        ("p2p", "bind", json.dumps(bind)),
        ("p2p", "connect_interval_secs", "1"),
        ("p2p", "max_inbound_peers", str(inbound)),
        ("p2p", "bootnodes", json.dumps(boot)),
    ]:
        text = set_value(text, section, key, value)
    path = os.path.join(work, name + ".toml")
    open(path, "w").write(text)
    return path

outbound = int(re.search(r"^max_outbound_peers = (\d+)", base, re.M).group(1))
addrs = ["127.0.0.1:%d" % free_port() for _ in range(count + 1)]
seed = config("seed", "seed", "127.0.0.1:1", [], enabled=False)
subprocess.run([daxd, "--config", seed, "mine", "5"], check=True, stdout=subprocess.DEVNULL)
procs = []

def start(name, path):
    out = open(os.path.join(work, name + ".out"), "w")
    procs.append((name, subprocess.Popen([daxd, "--config", path, "node"], stdout=out,
                                         stderr=subprocess.DEVNULL)))

def latest(name):
    text = open(os.path.join(work, name + ".out")).read()
    lines = [l for l in text.splitlines() if l.startswith("p2p status ")]
    return lines[-1] if lines else ""

def wait_all(names, height, limit):
    started = time.monotonic()
    left = set(names)
    while left and time.monotonic() - started < limit:
        left = {n for n in left if not latest(n).startswith("p2p status height=%d " % height)}
        time.sleep(0.05)
    return time.monotonic() - started, left

try:
    members = ["member%d" % i for i in range(count)]
    for i, name in enumerate(members):
        os.makedirs(os.path.join(work, name))
        shutil.copy(os.path.join(work, "seed", "chain.json"), os.path.join(work, name, "chain.json"))
        start(name, config(name, name, addrs[i], [addrs[(i + 1) % count], addrs[(i + 2) % count]]))
    _, behind = wait_all(members, 5, 30)
    assert not behind, behind
    time.sleep(settle)
    print("nodes=%d max_inbound_peers=%d max_outbound_peers=%d settled for %.0f s" % (count, inbound, outbound, settle))

    joined = time.monotonic()
    start("newcomer", config("newcomer", "newcomer", addrs[count], [addrs[0], addrs[1]]))
    took, behind = wait_all(["newcomer"], 5, 60)
    print("new node at the tip: %s" % ("%.2f s" % took if not behind else "not within 60 s"))

    fresh = config("fresh", "fresh", "127.0.0.1:1", [addrs[3], addrs[4]])
    began = time.monotonic()
    done = subprocess.run([daxd, "--config", fresh, "sync"], capture_output=True, text=True)
    took = time.monotonic() - began
    report = json.loads(done.stdout) if done.returncode == 0 else {}
    print("daxd sync from an empty data directory: %.2f s, exit %d, height %s, peers_contacted %s, peer_errors %s%s" % (
        took, done.returncode, report.get("height", "-"), report.get("peers_contacted", "-"),
        report.get("peer_errors", "-"), "" if done.returncode == 0 else ", " + done.stderr.strip()))

    miner = config("miner", "member7", "127.0.0.1:1", [addrs[8], addrs[9]])
    began = time.monotonic()
    subprocess.run([daxd, "--config", miner, "mine", "1"], check=True, stdout=subprocess.DEVNULL)
    mined = time.monotonic()
    took, behind = wait_all(members + ["newcomer"], 6, 60)
    print("mine 1 took %.2f s; the block reached every node %s after" % (
        mined - began, "%.2f s" % took if not behind else "not within 60 s (%d behind)" % len(behind)))

    most, most_at = 0, ""
    for name, _ in procs:
        for line in open(os.path.join(work, name + ".out")).read().splitlines():
            held = re.search(r" active=(\d+)", line)
            if held and int(held.group(1)) > most:
                most, most_at = int(held.group(1)), name
    print("most sessions held by a node: %d, by %s (limits: %d members + %d extra + %d outbound = %d)" % (
        most, most_at, inbound, extra_slots, outbound, inbound + extra_slots + outbound))
finally:
    for _, proc in procs:
        proc.kill()
        proc.wait()
PY
