#!/usr/bin/env bash
# The explorer beside a node on one data directory, the block arriving
# through the node: a second data directory (a copy of the chain) runs
# `daxd mine 1` with the node as its only peer, the node takes the block and
# saves it, and the explorer, on the node's directory, is asked for the
# summary as soon as the node's "chain.json" is replaced. Timed from the
# replacement to the end of the first answer that shows the new height, for
# each of DAX_BLOCKS (5) blocks, each mined once both directories are quiet;
# printed with the answer to a request with nothing new and the read + parse
# of the same file in a fresh process (dax_simdjson_parse), the yardstick of
# bench/chain_paths.sh. A second daxd (the build before a change) is timed
# the same way after the first, on copies of its own. Loopback only: every
# port is a free one on 127.0.0.1.
# Usage: bench/explorer_beside_node.sh CHAIN_DIR [build-dir] [daxd-before]
# CHAIN_DIR is a data directory made by dax_make_chain (with its "bench.toml").
set -euo pipefail
chain=$(cd "$1" && pwd)
build=$(cd "${2:-build}" && pwd)
before=${3:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
blocks=${DAX_BLOCKS:-5}
work=$(mktemp -d /tmp/dax-bench-beside.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$chain/chain.json" ] || [ ! -f "$chain/bench.toml" ]; then
  echo "no chain in $chain (dax_make_chain DIR BLOCKS 0 makes one)" >&2
  exit 2
fi

uptime
PYTHONPATH="$source_dir/bench/tools" python3 - "$build" "$chain" "$work" "$blocks" \
  "$build/daxd${before:+ $before}" <<'PY'
import json, os, shutil, signal, socket, statistics, subprocess, sys, time, urllib.request
import bench_node
from bench_node import accepts, free_port, set_value

build, chain, work, blocks = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
builds = sys.argv[5].split()
tools = os.path.dirname(os.path.abspath(bench_node.__file__))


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


def wait_listening(process, port):
    while not accepts(port):
        if process.poll() is not None:
            raise SystemExit("a process meant to listen on port %d ended" % port)
        time.sleep(0.01)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def summary(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/summary" % port, timeout=3600) as answer:
        return json.loads(answer.read())


def file_id(path):
    s = os.stat(path)
    return (s.st_ino, s.st_mtime_ns, s.st_size)


def yardstick(path):
    parse = os.path.join(build, "dax_simdjson_parse")
    if not os.path.exists(parse):
        return 0.0
    runs = []
    for _ in range(3):
        began = time.monotonic()
        subprocess.run([parse, path], check=True, stdout=subprocess.DEVNULL)
        runs.append(time.monotonic() - began)
    return statistics.median(runs)


def run(which, daxd):
    node_dir, peer_dir = os.path.join(work, "node"), os.path.join(work, "peer")
    for d in (node_dir, peer_dir):
        shutil.copytree(chain, d, symlinks=True)
    node_port, explorer_port = free_port(), free_port()
    node = config(node_dir, "node", True, "127.0.0.1:%d" % node_port)
    peer = config(peer_dir, "peer", True, "127.0.0.1:%d" % free_port(), ["127.0.0.1:%d" % node_port])
    reader = config(node_dir, "explorer", False)
    # Both directories as a first load leaves them, for either build.
    for path in (reader, config(peer_dir, "peer-off", False)):
        subprocess.run([daxd, "--config", path, "validate"], check=True, stdout=subprocess.DEVNULL)
    parse = yardstick(os.path.join(node_dir, "chain.json"))
    processes = []
    try:
        processes.append(subprocess.Popen([daxd, "--config", node, "node"], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        wait_listening(processes[-1], node_port)
        processes.append(subprocess.Popen([daxd, "--config", reader, "explorer-api", "127.0.0.1:%d" % explorer_port],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_listening(processes[-1], explorer_port)
        height = summary(explorer_port)["height"]
        chain_file = os.path.join(node_dir, "chain.json")
        firsts, quiet, asked = [], [], []
        for _ in range(blocks):
            subprocess.run([sys.executable, os.path.join(tools, "wait_quiet.py"), node_dir, peer_dir], check=True)
            began = time.monotonic()
            summary(explorer_port)
            quiet.append(time.monotonic() - began)
            was = file_id(chain_file)
            mine = subprocess.Popen([daxd, "--config", peer, "mine", "1"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 600
            while file_id(chain_file) == was:
                if time.monotonic() > deadline:
                    raise SystemExit("the node did not save the block")
                time.sleep(0.001)
            replaced = time.monotonic()
            height += 1
            requests = 0
            while True:
                requests += 1
                if summary(explorer_port)["height"] >= height:
                    break
            firsts.append(time.monotonic() - replaced)
            asked.append(requests)
            if mine.wait(timeout=600) != 0:
                raise SystemExit("mine 1 failed")
    finally:
        for process in reversed(processes):
            stop(process)
    print("%-7s %-40s %9.3f" % (which, "read+parse (yardstick)", parse))
    print("%-7s %-40s %9.3f" % (which, "explorer, nothing new (median)", statistics.median(quiet)))
    print("%-7s %-40s %9.3f" % (which, "first answer after a block, median", statistics.median(firsts)))
    print("%-7s %-40s %9.3f" % (which, "first answer after a block, worst", max(firsts)))
    print("%-7s %-40s %s" % (which, "  each block", " ".join("%.3f" % s for s in firsts)))
    print("%-7s %-40s %s" % (which, "  requests until the new height", " ".join(str(n) for n in asked)), flush=True)
    shutil.rmtree(node_dir)
    shutil.rmtree(peer_dir)


print("chain %s, %d blocks through the node" % (chain, blocks))
for which, daxd in zip(["after", "before"], builds):
    run(which, daxd)
PY
