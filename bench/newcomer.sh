#!/usr/bin/env bash
# A newcomer joins a chain: a bootnode `daxd node` holding N coinbase-only
# blocks on 127.0.0.1, then a `daxd node` with an empty data directory and
# that bootnode only, then a one-shot `daxd sync` from an empty data directory
# against the same peer. For each N (DAX_NEWCOMER_SIZES, default
# "64000 256000") it prints the time to the peer's tip, the bytes written to
# the newcomer's disk (write_bytes of /proc/PID/io; for `sync`, the output
# blocks of its rusage), the bytes on the wire both ways between the two
# nodes (through counting forwarders; the newcomer advertises its address,
# so the bootnode dials it as well) against the compact chain (every block
# once, in pages), the same in the 10 s after the tip, and the limit: the
# peer's file read and parsed by simdjson in a fresh process plus one
# durable write of it, measured in the same run.
# Chains come from DAX_NEWCOMER_CHAINS/light{N/1000}k when that holds a
# ".done" (copied, never used in place), else from dax_make_chain; with
# DAX_NEWCOMER_PAYMENTS=P each block holds P signed payments, from
# DAX_NEWCOMER_CHAINS/heavy{N/1000}k or dax_make_chain. The daxd
# measured is DAX_NEWCOMER_DAXD, else the build's; DAX_NEWCOMER_TIMEOUT (s)
# bounds the wait for the newcomer node's tip.
# Usage: bench/newcomer.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/dax-bench-newcomer.XXXXXX)
[ -n "${DAX_NEWCOMER_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
source_dir=$(cd "$(dirname "$0")/.." && pwd)

PYTHONPATH="$source_dir/bench/tools" python3 - "${DAX_NEWCOMER_DAXD:-$build/daxd}" "$build" "$work" \
  "${DAX_NEWCOMER_SIZES:-64000 256000}" "${DAX_NEWCOMER_CHAINS:-}" <<'PY'
import json, os, re, shutil, signal, socket, subprocess, sys, time
from bench_node import Proxy, free_port, io, set_value, wait_listening, write_node_config

daxd, build, work, sizes, chains = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split(), sys.argv[5]
MB = 1e6
payments = int(os.environ.get("DAX_NEWCOMER_PAYMENTS", "0"))

def config(template, name, data, bind, boot, advertise=""):
    return write_node_config(work, template, name, data, bind, boot, advertise)

def same_file(a, b):
    if not os.path.exists(a) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        fa.seek(-65536, 2) if os.path.getsize(a) > 65536 else None
        fb.seek(-65536, 2) if os.path.getsize(b) > 65536 else None
        return fa.read() == fb.read()

def chain_dir(n):
    dest = os.path.join(work, "boot-%d" % n)
    kind = "heavy" if payments else "light"
    named = os.path.join(chains, "%s%dk" % (kind, n // 1000)) if chains else ""
    if named and os.path.exists(os.path.join(named, ".done")):
        shutil.copytree(named, dest)
    else:
        subprocess.run([os.path.join(build, "dax_make_chain"), dest, str(n), str(payments)], check=True)
    return dest

def stop(proc):
    os.kill(proc.pid, signal.SIGTERM)
    proc.wait()

def run_size(n):
    boot_dir = chain_dir(n)
    template = open(os.path.join(boot_dir, "bench.toml")).read()
    boot_port = free_port()
    boot_addr = "127.0.0.1:%d" % boot_port
    boot_cfg = config(template, "boot-%d" % n, boot_dir, boot_addr, [])
    boot_file = os.path.join(boot_dir, "chain.json")
    compact = int(subprocess.run([os.path.join(build, "dax_chain_wire_bytes"), boot_cfg], check=True,
                                 capture_output=True, text=True).stdout)
    boot = subprocess.Popen([daxd, "--config", boot_cfg, "node"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        wait_listening(boot_port, boot)
        limit_line = subprocess.run([os.path.join(build, "dax_newcomer_limit"), boot_file, work], check=True,
                                    capture_output=True, text=True).stdout.split()
        limit = dict(kv.split("=") for kv in limit_line)
        limit_s = (float(limit["read_parse_ms"]) + float(limit["write_ms"])) / 1000
        final = os.path.getsize(boot_file)

        # The newcomer node, reachable as a node on the network is: the
        # bootnode learns its address and dials it too. Both ways go through
        # counting forwarders.
        new_dir = os.path.join(work, "new-%d" % n)
        new_port = free_port()
        to_boot, to_new = Proxy(boot_port), Proxy(new_port)
        new_cfg = config(template, "new-%d" % n, new_dir, "127.0.0.1:%d" % new_port,
                         ["127.0.0.1:%d" % to_boot.port], "127.0.0.1:%d" % to_new.port)
        start = time.time()
        node_out = os.path.join(work, "new-%d.out" % n)
        node = subprocess.Popen([daxd, "--config", new_cfg, "node"], stdout=open(node_out, "w"),
                                stderr=subprocess.DEVNULL)
        timeout = float(os.environ.get("DAX_NEWCOMER_TIMEOUT", max(600, 200 * limit_s)))
        while not same_file(os.path.join(new_dir, "chain.json"), boot_file):
            if time.time() - start > timeout or node.poll() is not None:
                break
            time.sleep(0.01)
        at_tip = time.time() - start
        reached = same_file(os.path.join(new_dir, "chain.json"), boot_file)
        node_io = io(node.pid)
        wire = to_boot.count() + to_new.count()
        time.sleep(10)
        chatter = to_boot.count() + to_new.count() - wire
        stop(node)
        heights = re.findall(r"p2p status height=(\d+)", open(node_out).read())
        print("N=%d node: at tip %s (height %s) in %.2f s (%.1fx limit), wrote %.1f MB (%.2fx final %.1f MB), "
              "wire %.1f MB (%.2fx compact %.1f MB), 10 s after tip %.1f kB"
              % (n, "yes" if reached else "NO", heights[-1] if heights else "?", at_tip, at_tip / limit_s, node_io["write_bytes"] / MB,
                 node_io["write_bytes"] / final, final / MB, wire / MB, wire / compact, compact / MB,
                 chatter / 1e3), flush=True)

        # The one-shot synchronisation.
        sync_dir = os.path.join(work, "sync-%d" % n)
        sync_cfg = config(template, "sync-%d" % n, sync_dir, "127.0.0.1:%d" % free_port(), [boot_addr])
        start = time.time()
        proc = subprocess.Popen([daxd, "--config", sync_cfg, "sync"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        took = time.time() - start
        height = json.loads(out).get("height", -1) if out.strip().startswith("{") else -1
        print("N=%d sync: exit %d, height %d of %d in %.2f s (%.1fx limit), wrote %.1f MB (%.2fx final)"
              % (n, os.waitstatus_to_exitcode(status), height, n - 1, took, took / limit_s,
                 usage.ru_oublock * 512 / MB, usage.ru_oublock * 512 / final), flush=True)
        print("N=%d limit: %.3f s (read+parse %s ms, durable write %s ms, %.1f MB)"
              % (n, limit_s, limit["read_parse_ms"], limit["write_ms"], final / MB), flush=True)
    finally:
        stop(boot)
        shutil.rmtree(boot_dir, ignore_errors=True)

print("load: %s" % open("/proc/loadavg").read().strip(), flush=True)
for size in sizes:
    run_size(int(size))
print("load: %s" % open("/proc/loadavg").read().strip(), flush=True)
PY
