#!/usr/bin/env bash
# What one large block message costs a `daxd node` in memory: a node on a
# fresh regtest data directory is handed, by a peer on 127.0.0.1, one valid
# block at height 1 whose coinbase pays in 60,000 outputs (or DAX_BLOCK_OUTPUTS;
# a line of about 7.5 MB). Printed per daxd: the line's size, the node's
# resident size before, its peak (VmHWM) once the block is taken in, and the
# growth as a multiple of the line. Given two daxd paths (before, after), both
# run in the same invocation.
# Usage: bench/block_message_memory.sh [build-dir] [daxd ...]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/dax-bench-block.XXXXXX)
trap 'rm -rf "$work"' EXIT
[ $# -gt 0 ] || set -- "$build/daxd"

PYTHONPATH="$source_dir/bench/tools" python3 - "$build/dax_block_message" "$source_dir/config/regtest.toml" "$work" \
  "${DAX_BLOCK_OUTPUTS:-60000}" "$@" <<'PY'
import json, os, socket, subprocess, sys, time
from bench_node import free_port, set_value

maker, template, work, outputs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
daxds = sys.argv[5:]
MB = 1024 * 1024

def status(pid, key):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
    return 0

def run(daxd, name):
    bind = "127.0.0.1:%d" % free_port()
    text = template_text
    for section, key, value in [("node", "data_dir", json.dumps(os.path.join(work, name))),
                                ("p2p", "enabled", "true"), ("p2p", "bind", json.dumps(bind)),
                                ("p2p", "bootnodes", "[]"), ("p2p", "max_message_bytes", str(16 * MB))]:
        text = set_value(text, section, key, value)
    path = os.path.join(work, name + ".toml")
    open(path, "w").write(text)
    node = subprocess.Popen([daxd, "--config", path, "node"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        assert "listening" in node.stdout.readline()
        node.stdout.readline()
        node.stdout.readline()  # the first status line: the chain is loaded
        idle = status(node.pid, "VmRSS")
        host, port = bind.rsplit(":", 1)
        with socket.create_connection((host, int(port))) as peer:
            peer.sendall(lines)
            for line in node.stdout:
                if line.startswith("p2p status height=1 "):
                    break
        peak = status(node.pid, "VmHWM")
        grown = peak - idle
        print("%-40s line %.1f MB  idle %.1f MB  peak %.1f MB  growth %.1f MB = %.1fx the line" %
              (daxd, block_bytes / MB, idle / MB, peak / MB, grown / MB, grown / block_bytes))
    finally:
        node.kill()
        node.wait()

template_text = open(template).read()
# The maker reads a configuration of the same network.
maker_config = os.path.join(work, "maker.toml")
open(maker_config, "w").write(set_value(template_text, "node", "data_dir", json.dumps(os.path.join(work, "maker"))))
lines = subprocess.run([maker, maker_config, outputs], check=True, capture_output=True).stdout
block_bytes = len(lines.split(b"\n")[1]) + 1
print("load: %s" % open("/proc/loadavg").read().strip())
for i, daxd in enumerate(daxds):
    run(daxd, "node%d" % i)
PY
