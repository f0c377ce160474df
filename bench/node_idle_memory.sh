#!/usr/bin/env bash
# What an idle `daxd node` holds once it has loaded a large chain and settled:
# one node on 127.0.0.1 (a free port, no peers) started on its own copy of
# CHAIN-DIR ("chain.json" and "wallet.json", e.g. one made by dax_make_chain),
# its RSS sampled every second from DAX_IDLE_SETTLE (20) seconds after its
# first status line for DAX_IDLE_SECS (10) seconds, against the file's size.
# Between the first and the last sample an idle node must not re-read, copy
# or rewrite the chain: the figures show the CPU seconds it spent meanwhile
# (a read of the file alone, mapped and hashed, costs a good part of a second
# on such a chain) and whether "chain.json" was written. A second daxd (the build before a change) runs
# after it on its own copy, with the same figures.
# Usage: bench/node_idle_memory.sh build-dir chain-dir [daxd-before]
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
chain=$(cd "${2:?chain dir}" && pwd)
before=${3:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/dax-bench-idle.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A chain made by dax_make_chain names the settings it was made under.
template="$chain/bench.toml"
[ -f "$template" ] || template="$source_dir/config/regtest.toml"

PYTHONPATH="$source_dir/bench/tools" python3 - "$template" "$chain" "$work" "${DAX_IDLE_SETTLE:-20}" "${DAX_IDLE_SECS:-10}" \
  "after=$build/daxd" ${before:+"before=$before"} <<'PY'
import json, os, re, shutil, socket, subprocess, sys, time
from bench_node import free_port, set_value

template, chain, work = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3]
settle, seconds = float(sys.argv[4]), float(sys.argv[5])
MiB = 1024 * 1024

def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def proc_field(pid, name, key):
    for line in open("/proc/%d/%s" % (pid, name)):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0

print("%-7s %9s %9s %9s %7s %10s %8s" % ("daxd", "file_MiB", "rss_MiB", "max_MiB", "x_file", "idle_cpu_s", "written"))
for run in sys.argv[6:]:
    which, daxd = run.split("=", 1)
    data = os.path.join(work, which)
    os.mkdir(data)
    for name in ("chain.json", "wallet.json"):
        if os.path.exists(os.path.join(chain, name)):
            shutil.copy2(os.path.join(chain, name), data)
    text = template
    for section, key, value in [("node", "data_dir", json.dumps(data)), ("p2p", "enabled", "true"),
                                ("p2p", "bind", json.dumps("127.0.0.1:%d" % free_port())),
                                ("p2p", "connect_interval_secs", "1"), ("p2p", "bootnodes", "[]")]:
        text = set_value(text, section, key, value)
    cfg = os.path.join(work, which + ".toml")
    open(cfg, "w").write(text)
    path = os.path.join(data, "chain.json")
    size = os.path.getsize(path)
    log = open(os.path.join(work, which + ".log"), "w")
    node = subprocess.Popen([daxd, "--config", cfg, "node"], stdout=log, stderr=subprocess.STDOUT)
    try:
        while "p2p status" not in open(log.name).read():
            if node.poll() is not None:
                sys.exit("%s node ended: %s" % (which, open(log.name).read()))
            time.sleep(0.5)
        time.sleep(settle)
        written = os.stat(path).st_mtime_ns
        cpu_at_start = cpu_seconds(node.pid)
        samples = []
        for _ in range(int(seconds)):
            samples.append(proc_field(node.pid, "status", "VmRSS") * 1024)
            time.sleep(1)
        idle_cpu = cpu_seconds(node.pid) - cpu_at_start
        rewritten = os.stat(path).st_mtime_ns != written
    finally:
        node.terminate()
        node.wait(timeout=60)
    rss = samples[-1]
    print("%-7s %9.0f %9.0f %9.0f %7.2f %10.2f %8s" % (which, size / MiB, rss / MiB, max(samples) / MiB, rss / size,
                                                    idle_cpu, "yes" if rewritten else "no"))
PY
