#!/usr/bin/env bash
# `daxd send` run after run on a data directory whose configuration has one
# peer: a `daxd node` on 127.0.0.1 on its own copy of the same chain, against
# the same send with p2p off on another copy. For each chain
# (DAX_SEND_CHAINS, default "light128k"; kept by bench/chain_commands.sh in
# DAX_CHAIN_BENCH_DIR, else /tmp/dax-bench-chains, made there by
# dax_make_chain when missing; always copied) it runs DAX_SEND_RUNS (5) sends
# in a row with p2p off, then as many with the peer, each block after
# DAX_SEND_WARMUP (1) uncounted runs, and prints the medians and the ratio,
# and for the peer's runs the medians of where the time went, from what the
# send prints as it goes: up to the txid (the pre-send synchronisation, load,
# build and save), the relay, and the post-send synchronisation. A second
# daxd (the build before a change) runs, with its own peer node of the same
# build, right after the first; DAX_SEND_ROUNDS (1) repeats the whole, builds
# taking turns. Every run must exit 0, and with the peer print
# "relayed_to_peers: 1".
# Usage: bench/send_with_peer.sh [build-dir] [daxd-before]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
before=${2:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/dax-bench-send.XXXXXX)
[ -n "${DAX_SEND_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

uptime
PYTHONPATH="$source_dir/bench/tools" python3 - "$build" "$work" "${DAX_CHAIN_BENCH_DIR:-/tmp/dax-bench-chains}" \
  "$build/daxd${before:+ $before}" <<'PY'
import json, os, shutil, signal, statistics, subprocess, sys, time
from bench_node import free_port, wait_listening, write_node_config

build, work, store, builds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split()
chains = os.environ.get("DAX_SEND_CHAINS", "light128k").split()
runs = int(os.environ.get("DAX_SEND_RUNS", "5"))
warmup = int(os.environ.get("DAX_SEND_WARMUP", "1"))
rounds = int(os.environ.get("DAX_SEND_ROUNDS", "1"))
BLOCKS = {"light16": 16000, "light64": 64000, "light128k": 128000, "light256k": 256000, "light525k": 525600}


def kept_chain(name):
    kept = os.path.join(store, name)
    if not (os.path.exists(os.path.join(kept, "chain.json")) and os.path.exists(os.path.join(kept, "bench.toml"))):
        shutil.rmtree(kept, ignore_errors=True)
        subprocess.run([os.path.join(build, "dax_make_chain"), kept, str(BLOCKS[name]), "0"], check=True)
    return kept


def copy(kept, dest):
    """The kept chain's files; a derived one (the replay record, the image)
    that another user of the store drops meanwhile is left out, and the
    validate run before the sends writes it again."""
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    for name in os.listdir(kept):
        if name == "written.json":  # bench/chain_commands.sh's yardstick write
            continue
        try:
            shutil.copy2(os.path.join(kept, name), os.path.join(dest, name))
        except FileNotFoundError:
            if name in ("chain.json", "bench.toml", "wallet.json"):
                raise
    return dest


def timed_send(daxd, cfg, address, peer):
    """One send: its wall time, and with the peer the times at which its
    txid and relay lines came (None when a line was missing)."""
    began = time.monotonic()
    proc = subprocess.Popen([daxd, "--config", cfg, "send", address, "0.001"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = {}
    for line in proc.stdout:
        seen[line.split(":")[0]] = (time.monotonic() - began, line.strip())
    err = proc.stderr.read()
    proc.wait()
    wall = time.monotonic() - began
    if proc.returncode != 0:
        sys.exit("send exited %d: %s" % (proc.returncode, err.strip()))
    if peer and seen.get("relayed_to_peers", (0, ""))[1] != "relayed_to_peers: 1":
        sys.exit("send reached no peer: %s" % err.strip())
    return wall, seen.get("txid", (None,))[0], seen.get("relayed_to_peers", (None,))[0]


def block(daxd, cfg, address, peer):
    out = []
    for k in range(warmup + runs):
        one = timed_send(daxd, cfg, address, peer)
        if k >= warmup:
            out.append(one)
    return out


walls = {}  # (chain, build index, "off"/"peer") -> [wall]
phases = {}  # (chain, build index) -> [(to txid, relay, after)]
for chain in chains:
    kept = kept_chain(chain)
    template = open(os.path.join(kept, "bench.toml")).read()
    address = json.load(open(os.path.join(kept, "wallet.json")))["keys"][0]["address"]
    for _ in range(rounds):
        for b, daxd in enumerate(builds):
            off_dir = copy(kept, os.path.join(work, "off"))
            on_dir = copy(kept, os.path.join(work, "on"))
            peer_dir = copy(kept, os.path.join(work, "peer"))
            port = free_port()
            peer_cfg = write_node_config(work, template, "peer", peer_dir, "127.0.0.1:%d" % port, [])
            # The sender's own address is never dialled: it runs no node.
            on_cfg = write_node_config(work, template, "on", on_dir, "127.0.0.1:%d" % free_port(),
                                       ["127.0.0.1:%d" % port])
            off_cfg = write_node_config(work, template, "off", off_dir, "127.0.0.1:%d" % free_port(), [],
                                        enabled=False)
            # One load each, to settle what a first load leaves beside the file.
            for cfg in (off_cfg, on_cfg, peer_cfg):
                subprocess.run([daxd, "--config", cfg, "validate"], check=True, stdout=subprocess.DEVNULL)
            node = subprocess.Popen([daxd, "--config", peer_cfg, "node"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                wait_listening(port, node)
                walls.setdefault((chain, b, "off"), []).extend(w for w, _, _ in block(daxd, off_cfg, address, False))
                on = block(daxd, on_cfg, address, True)
                walls.setdefault((chain, b, "peer"), []).extend(w for w, _, _ in on)
                phases.setdefault((chain, b), []).extend((t, r - t, w - r) for w, t, r in on)
            finally:
                os.kill(node.pid, signal.SIGTERM)
                node.wait()
            for d in (off_dir, on_dir, peer_dir):
                shutil.rmtree(d)

names = ["after", "before"]
print("%-10s %-7s %5s %9s %9s %7s %9s %9s %9s" % ("chain", "daxd", "runs", "off_s", "peer_s", "x_off", "to_txid",
                                                   "relay", "after"))
for chain in chains:
    for b in range(len(builds)):
        off = statistics.median(walls[(chain, b, "off")])
        on = statistics.median(walls[(chain, b, "peer")])
        ph = phases[(chain, b)]
        med = [statistics.median(p[i] for p in ph) for i in range(3)]
        print("%-10s %-7s %5d %9.3f %9.3f %7.2f %9.3f %9.3f %9.3f" % (chain, names[b], len(walls[(chain, b, "off")]),
                                                                     off, on, on / off, *med), flush=True)
PY
