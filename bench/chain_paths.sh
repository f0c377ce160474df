#!/usr/bin/env bash
# The user-visible paths that bench/chain_commands.sh does not time, each
# beside the same yardstick timed in the same run (simdjson's on-demand parser
# reading and parsing the same "chain.json" in a fresh process, "parse"; for
# the commands that save, plus one durable write of the file, "save"):
#   node start     `daxd node` from its start until its p2p port takes a connection
#   explorer       the first request after `mine 1` in another process grew the
#                  chain, against a request with nothing new; the difference is
#                  the cost of the new block
#   quiet sync     `daxd sync` with p2p on and one peer that has nothing new
#   send, mine 1   with that one peer, and with p2p off: run after run, and
#                  each run once the files of both sides are quiet
# Chains as in bench/chain_commands.sh (DAX_CHAIN_BENCH_DIR, DAX_CHAINS; a kept
# chain is copied before it is used), runs per figure DAX_RUNS (3) after
# DAX_WARMUP (1); DAX_PATHS ("start explorer peer") picks the figures. A
# second daxd (the build before a change) is timed the same way after the
# first, on copies of its own. Loopback only: every port is a free one on
# 127.0.0.1.
# Usage: bench/chain_paths.sh [build-dir] [daxd-before]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
before=${2:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
store=${DAX_CHAIN_BENCH_DIR:-/tmp/dax-bench-chains}
runs=${DAX_RUNS:-3}
warmup=${DAX_WARMUP:-1}
chains=${DAX_CHAINS:-light16 light64 heavy16}
work=$(mktemp -d /tmp/dax-bench-paths.XXXXXX)
trap 'rm -rf "$work"' EXIT

for chain in $chains; do
  if [ ! -f "$store/$chain/chain.json" ] || [ ! -f "$store/$chain/bench.toml" ]; then
    echo "no chain $chain in $store (bench/chain_commands.sh makes it)" >&2
    exit 2
  fi
done

uptime
PYTHONPATH="$source_dir/bench/tools" python3 - "$build" "$store" "$work" "$runs" "$warmup" \
  "${DAX_PATHS:-start explorer peer}" "$build/daxd${before:+ $before}" $chains <<'PY'
import json, os, shutil, signal, socket, statistics, subprocess, sys, time, urllib.request
import bench_node
from bench_node import accepts, free_port, set_value

build, store, work = sys.argv[1], sys.argv[2], sys.argv[3]
runs, warmup = int(sys.argv[4]), int(sys.argv[5])
paths, builds = sys.argv[6].split(), sys.argv[7].split()
chains = sys.argv[8:]


def config(data, name, enabled, bind="127.0.0.1:1", boot=()):
    text = open(os.path.join(data, "bench.toml")).read()
    for section, key, value in [
        ("node", "data_dir", json.dumps(data)),
        ("p2p", "enabled", "true" if enabled else "false"),
        ("p2p", "bind", json.dumps(bind)),
        ("p2p", "bootnodes", json.dumps(list(boot))),
        ("p2p", "max_outbound_peers", "1"),
    ]:
        text = set_value(text, section, key, value)
    path = os.path.join(work, name + ".toml")
    open(path, "w").write(text)
    return path


tools = os.path.dirname(os.path.abspath(bench_node.__file__))


def median_wall(command, settle=()):
    """The median wall time of a whole process over the runs; with `settle`,
    each run starts once those data directories are quiet."""
    timer = os.path.join(tools, "wall_runs.py")
    between = ["--between", " ".join([sys.executable, os.path.join(tools, "wait_quiet.py")] + list(settle))] \
        if settle else []
    out = subprocess.run([sys.executable, timer, "-n", str(runs), "--warmup", str(warmup), "--timeout", "3600"]
                         + between + ["--"] + command, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("A wall s"):
            return float(line.split()[-2])
    raise SystemExit("no figure for %s:\n%s" % (command, out))


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_node(path, port, limit=3600):
    began = time.monotonic()
    process = subprocess.Popen([daxd, "--config", path, "node"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not accepts(port):
        if process.poll() is not None or time.monotonic() - began > limit:
            raise SystemExit("node on port %d did not listen" % port)
        time.sleep(0.005)
    return process, time.monotonic() - began


def get(port, path):
    began = time.monotonic()
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=3600) as answer:
        answer.read()
    return time.monotonic() - began


def row(chain, path, seconds, yardstick, label):
    ratio = "%.2f" % (seconds / yardstick) if yardstick > 0 else "-"
    print("%-9s %-7s %-26s %9.3f %9.3f %6s x %s" % (chain, which, path, seconds, yardstick, ratio, label), flush=True)


def address_of(data):
    return json.load(open(os.path.join(data, "wallet.json")))["keys"][0]["address"]


def run_chain(chain):
    data, peer = os.path.join(work, chain), os.path.join(work, chain + "-peer")
    shutil.copytree(os.path.join(store, chain), data, symlinks=True)
    # Only the peer's figures need a second copy (of a year, 1.4 GB more in the page cache).
    if "peer" in paths:
        shutil.copytree(os.path.join(store, chain), peer, symlinks=True)
    parse = median_wall([os.path.join(build, "dax_simdjson_parse"), os.path.join(data, "chain.json")])
    write = median_wall([os.path.join(build, "dax_durable_write"), os.path.join(data, "chain.json"),
                         os.path.join(work, "written.json")])
    os.remove(os.path.join(work, "written.json"))
    row(chain, "read+parse", parse, parse, "parse")
    row(chain, "durable write", write, parse, "parse")
    off = config(data, chain + "-off", False)
    subprocess.run([daxd, "--config", off, "validate"], check=True, stdout=subprocess.DEVNULL)

    if "start" in paths:
        node_start(chain, data, parse)
    if "explorer" in paths:
        explorer_after_block(chain, off, parse)
    if "peer" in paths:
        with_one_peer(chain, data, peer, off, parse, write)
    shutil.rmtree(data)
    shutil.rmtree(peer, ignore_errors=True)


# Node start, to listening: no peers, so nothing but the start is timed.
def node_start(chain, data, parse):
    port = free_port()
    alone = config(data, chain + "-alone", True, "127.0.0.1:%d" % port)
    starts = []
    for n in range(warmup + runs):
        process, seconds = start_node(alone, port)
        stop(process)
        if n >= warmup:
            starts.append(seconds)
    row(chain, "node start, to listening", statistics.median(starts), parse, "parse")


# The explorer: a request with nothing new, then the first after a block.
def explorer_after_block(chain, off, parse):
    port = free_port()
    explorer = subprocess.Popen([daxd, "--config", off, "explorer-api", "127.0.0.1:%d" % port],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not accepts(port):
            time.sleep(0.01)
        get(port, "/api/v1/summary")
        quiet, after = [], []
        for n in range(warmup + runs):
            subprocess.run([daxd, "--config", off, "mine", "1"], check=True, stdout=subprocess.DEVNULL)
            first = get(port, "/api/v1/summary")
            again = get(port, "/api/v1/summary")
            if n >= warmup:
                after.append(first)
                quiet.append(again)
    finally:
        stop(explorer)
    quiet_s, after_s = statistics.median(quiet), statistics.median(after)
    row(chain, "explorer, nothing new", quiet_s, parse, "parse")
    row(chain, "explorer, after a block", after_s, parse, "parse")
    print("%-9s %-7s %-26s %9.3f" % (chain, which, "  cost of the new block", after_s - quiet_s), flush=True)


# One peer on a copy of the chain; the commands run with it and without.
def with_one_peer(chain, data, peer, off, parse, write):
    peer_port = free_port()
    peer_process, _ = start_node(config(peer, chain + "-peer", True, "127.0.0.1:%d" % peer_port), peer_port)
    try:
        with_peer = config(data, chain + "-with-peer", True, "127.0.0.1:%d" % free_port(),
                           ["127.0.0.1:%d" % peer_port])
        # Settle the peer on this chain first, so the sync finds nothing new.
        subprocess.run([daxd, "--config", with_peer, "sync"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        row(chain, "quiet sync, one peer", median_wall([daxd, "--config", with_peer, "sync"]), parse, "parse")
        address = address_of(data)
        for label, args in [("send", ["send", address, "0.001"]), ("mine 1", ["mine", "1"])]:
            alone_s = median_wall([daxd, "--config", off] + args)
            peer_s = median_wall([daxd, "--config", with_peer] + args)
            row(chain, label + ", p2p off", alone_s, parse + write, "parse+write")
            row(chain, label + ", one peer", peer_s, alone_s, "p2p off")
            # Run after run, each command also waits out the save the peer
            # began for the last one; once both files are quiet it does not.
            alone_s = median_wall([daxd, "--config", off] + args, [data])
            peer_s = median_wall([daxd, "--config", with_peer] + args, [data, peer])
            row(chain, label + ", p2p off, quiet", alone_s, parse + write, "parse+write")
            row(chain, label + ", one peer, quiet", peer_s, alone_s, "p2p off, quiet")
    finally:
        stop(peer_process)


print("%-9s %-7s %-26s %9s %9s %8s" % ("chain", "daxd", "path", "wall_s", "yard_s", "ratio"))
for chain in chains:
    for which, daxd in zip(["after", "before"], builds):
        run_chain(chain)
PY
