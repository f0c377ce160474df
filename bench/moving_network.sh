#!/usr/bin/env bash
# A network that keeps mining, on 127.0.0.1.
#   newcomer  three `daxd node` bootnodes holding the same N coinbase-only
#             blocks, bootstrapped from each other, one of them mining a block
#             every DAX_MOVING_INTERVAL seconds (10: `daxd mine 1` on its data
#             directory while it runs). Once every peer holds the first block
#             and the next is due in about one limit, a `daxd node` with an
#             empty data directory joins all three, advertising its address
#             (DAX_MOVING_ADVERTISE=0: not), so that blocks come while it
#             catches up. Printed: the time until its "chain.json" is the
#             miner's file of that moment (the moving tip) against the limit
#             (the peer's file read and parsed by simdjson in a fresh process
#             plus one durable write of it, timed in the same run), the bytes
#             it wrote (write_bytes of /proc/PID/io) against the final file,
#             its replacements of "chain.json" (renames seen by strace, when
#             there is one), the wire bytes through the counting forwarders
#             that every peer advertises and is known by (the peers' own
#             traffic among themselves included) against the compact chain,
#             and, for the two blocks mined once it was at the tip, the time
#             from a block's save by the miner to its save by the newcomer.
#             For each N of DAX_MOVING_SIZES ("64000 256000").
#   burst     DAX_MOVING_BURST_NODES `daxd node`s (5) holding the same
#             DAX_MOVING_BURST_BLOCKS (4000), each bootstrapped from the next
#             two; 20 blocks (DAX_MOVING_BURST) mined 1 s apart by `daxd mine
#             1` on the data directory of one of them while it runs. Printed:
#             the most any node fell behind, and the time from the last block
#             until every node's file and status line hold it.
# DAX_MOVING_CASES ("newcomer burst") picks the cases. Each daxd of
# DAX_MOVING_DAXD (the build's; give several, e.g. the build before a change
# and after, to time them in one run) runs every case. Chains come from
# DAX_MOVING_CHAINS/light{N/1000}k when that holds a ".done" (copied, never
# used in place), else from dax_make_chain.
# Usage: bench/moving_network.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/dax-bench-moving.XXXXXX)
[ -n "${DAX_MOVING_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
source_dir=$(cd "$(dirname "$0")/.." && pwd)

PYTHONPATH="$source_dir/bench/tools" python3 - "${DAX_MOVING_DAXD:-$build/daxd}" "$build" "$work" \
  "${DAX_MOVING_SIZES:-64000 256000}" "${DAX_MOVING_CHAINS:-}" "${DAX_MOVING_CASES:-newcomer burst}" <<'PY'
import json, os, re, shutil, signal, socket, subprocess, sys, threading, time
from bench_node import Proxy, free_port, io, set_value, wait_listening, write_node_config

daxds, build, work, sizes, chains, cases = (sys.argv[1].split(), sys.argv[2], sys.argv[3], sys.argv[4].split(),
                                             sys.argv[5], sys.argv[6].split())
MB = 1e6
interval = float(os.environ.get("DAX_MOVING_INTERVAL", "10"))
burst = int(os.environ.get("DAX_MOVING_BURST", "20"))
burst_nodes = int(os.environ.get("DAX_MOVING_BURST_NODES", "5"))
burst_blocks = int(os.environ.get("DAX_MOVING_BURST_BLOCKS", "4000"))
strace = shutil.which("strace")
advertise = os.environ.get("DAX_MOVING_ADVERTISE", "1") != "0"

def config(template, name, data, bind, boot, advertise=""):
    return write_node_config(work, template, name, data, bind, boot, advertise)

def tail(path, size=65536):
    """The file's length and its last bytes; the same for two files at one tip."""
    try:
        with open(path, "rb") as f:
            length = os.fstat(f.fileno()).st_size
            f.seek(max(0, length - size))
            return length, f.read()
    except OSError:
        return -1, b""

def make_chain(n, dest):
    named = os.path.join(chains, "light%dk" % (n // 1000)) if chains else ""
    if named and os.path.exists(os.path.join(named, ".done")):
        shutil.copytree(named, dest)
    else:
        subprocess.run([os.path.join(build, "dax_make_chain"), dest, str(n), "0"], check=True,
                       stdout=subprocess.DEVNULL)

def stop(proc):
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
    proc.wait()

def start_node(daxd, cfg, out, traced=None):
    command = [daxd, "--config", cfg, "node"]
    if traced:
        command = [strace, "-f", "-qq", "-tt", "--seccomp-bpf", "-e", "trace=rename,renameat,renameat2", "-o", traced] + command
    return subprocess.Popen(command, stdout=open(out, "w"), stderr=open(out[:-len(".out")] + ".err", "w"))

def daxd_pid(proc, traced, daxd):
    """The pid of daxd itself, under strace when traced."""
    if not traced:
        return proc.pid
    wanted = os.path.realpath(daxd)
    for _ in range(1000):
        try:
            for child in open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)).read().split():
                if os.path.realpath("/proc/%s/exe" % child) == wanted:
                    return int(child)
        except OSError:
            pass
        time.sleep(0.01)
    sys.exit("no daxd under strace")

def stop_traced(proc, pid):
    """Stops daxd itself, then waits for strace, which ends with it."""
    if pid != proc.pid:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    stop(proc)

def replacements(traced):
    if not traced or not os.path.exists(traced):
        return "?"
    return str(sum(1 for line in open(traced) if "chain.json\"" in line and "rename" in line and "= 0" in line))

class Miner:
    """`daxd mine 1` on a data directory every `every` seconds, from its start;
    `saved` holds, for each block, its height and when the miner's file held it."""
    def __init__(self, daxd, cfg, every, blocks=None):
        self.daxd, self.cfg, self.every, self.blocks = daxd, cfg, every, blocks
        self.saved = []
        self.started = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        next_at = time.time()
        while not self.done.is_set() and (self.blocks is None or len(self.saved) < self.blocks):
            delay = next_at - time.time()
            if delay > 0 and self.done.wait(delay):
                return
            next_at += self.every
            self.started.append(time.time())
            out = subprocess.run([self.daxd, "--config", self.cfg, "mine", "1"], capture_output=True, text=True)
            if out.returncode != 0:
                print("mine 1 failed (%d): %s" % (out.returncode, out.stderr.strip()), file=sys.stderr, flush=True)
            height = re.search(r"mined height=(\d+)", out.stdout)
            self.saved.append((int(height.group(1)) if height else -1, time.time()))
        self.done.set()

    def stop(self):
        self.done.set()
        self.thread.join()

def run_newcomer(daxd, n):
    source = os.path.join(work, "chain-%d" % n)
    if not os.path.exists(source):
        make_chain(n, source)
    template = open(os.path.join(source, "bench.toml")).read()
    names = ["miner", "peer1", "peer2"]
    ports = [free_port() for _ in names]
    addrs = ["127.0.0.1:%d" % p for p in ports]
    dirs, procs = [], []
    for i, name in enumerate(names):
        dirs.append(os.path.join(work, "%s-%d" % (name, n)))
        shutil.copytree(source, dirs[-1])
    # Each peer advertises its counting forwarder and knows the others by
    # theirs, so that the newcomer dials forwarders whatever address it learns.
    proxies = [Proxy(p) for p in ports]
    fronts = ["127.0.0.1:%d" % p.port for p in proxies]
    cfgs = [config(template, "%s-%d" % (name, n), dirs[i], addrs[i], [a for a in fronts if a != fronts[i]],
                   fronts[i])
            for i, name in enumerate(names)]
    final_file = os.path.join(dirs[0], "chain.json")
    compact = int(subprocess.run([os.path.join(build, "dax_chain_wire_bytes"), cfgs[0]], check=True,
                                 capture_output=True, text=True).stdout)
    limit_line = subprocess.run([os.path.join(build, "dax_newcomer_limit"), final_file, work], check=True,
                                capture_output=True, text=True).stdout.split()
    limit = dict(kv.split("=") for kv in limit_line)
    limit_s = (float(limit["read_parse_ms"]) + float(limit["write_ms"])) / 1000
    miner = None
    node = None
    pid = None
    try:
        for i, name in enumerate(names):
            procs.append(start_node(daxd, cfgs[i], os.path.join(work, "%s-%d.out" % (name, n))))
        for port, proc in zip(ports, procs):
            wait_listening(port, proc)
        miner = Miner(daxd, cfgs[0], interval)
        # The newcomer joins once every peer has saved the first block: the
        # network moves on while it catches up.
        files = [os.path.join(d, "chain.json") for d in dirs]
        while not miner.saved or any(tail(f) != tail(files[0]) for f in files[1:]):
            time.sleep(0.02)
        # ... and the next block is due about one limit after it joins.
        join_at = miner.started[-1] + interval - limit_s
        while time.time() < join_at:
            time.sleep(0.01)
        relayed = sum(p.count() for p in proxies)
        new_dir = os.path.join(work, "new-%d" % n)
        new_port = free_port()
        to_new = Proxy(new_port)
        new_cfg = config(template, "new-%d" % n, new_dir, "127.0.0.1:%d" % new_port,
                         ["127.0.0.1:%d" % p.port for p in proxies], "127.0.0.1:%d" % to_new.port if advertise else "")
        traced = os.path.join(work, "new-%d.strace" % n) if strace else None
        start = time.time()
        node = start_node(daxd, new_cfg, os.path.join(work, "new-%d.out" % n), traced)
        pid = daxd_pid(node, traced, daxd)
        new_file = os.path.join(new_dir, "chain.json")
        timeout = float(os.environ.get("DAX_MOVING_TIMEOUT", max(300, 100 * limit_s)))
        at_tip = None
        while time.time() - start < timeout and node.poll() is None:
            if tail(new_file) == tail(final_file):
                at_tip = time.time() - start
                break
            time.sleep(0.01)
        written = io(pid)["write_bytes"]
        wire = sum(p.count() for p in proxies) - relayed + to_new.count()
        renames = replacements(traced)
        # The blocks after the tip: each saved by the newcomer soon after the miner's save.
        lags = []
        if at_tip is not None:
            seen = len(miner.saved)
            for _ in range(2):
                waited = time.time()
                while len(miner.saved) == seen and time.time() - waited < 3 * interval + 30:
                    time.sleep(0.005)
                if len(miner.saved) == seen:
                    break
                seen = len(miner.saved)
                mined_at = miner.saved[-1][1]
                target = tail(final_file)
                while tail(new_file) != target and time.time() - mined_at < 30:
                    time.sleep(0.005)
                lags.append(time.time() - mined_at if tail(new_file) == target else float("inf"))
        final = os.path.getsize(new_file) if os.path.exists(new_file) else 0
        print("newcomer N=%d %s: at the moving tip %s, wrote %.1f MB (%.2fx final %.1f MB), chain.json replaced %s "
              "times, wire %.1f MB (%.2fx compact %.1f MB); blocks after: saved %s s after the miner's save; "
              "limit %.3f s (read+parse %s ms, durable write %s ms)"
              % (n, daxd, "in %.2f s (%.1fx limit)" % (at_tip, at_tip / limit_s) if at_tip is not None else "NOT reached",
                 written / MB, written / max(final, 1), final / MB, renames, wire / MB, wire / compact, compact / MB,
                 "/".join("%.2f" % l for l in lags) or "-", limit_s, limit["read_parse_ms"], limit["write_ms"]),
              flush=True)
    finally:
        if miner:
            miner.stop()
        if node:
            stop_traced(node, pid or node.pid)
        for proc in procs:
            stop(proc)
        for d in dirs + [os.path.join(work, "new-%d" % n)]:
            shutil.rmtree(d, ignore_errors=True)

def status_height(out):
    heights = re.findall(r"p2p status height=(\d+)", open(out).read())
    return int(heights[-1]) if heights else -1

def run_burst(daxd, n):
    source = os.path.join(work, "chain-%d" % n)
    if not os.path.exists(source):
        make_chain(n, source)
    template = open(os.path.join(source, "bench.toml")).read()
    ports = [free_port() for _ in range(burst_nodes)]
    addrs = ["127.0.0.1:%d" % p for p in ports]
    dirs, cfgs, outs, procs = [], [], [], []
    for i in range(burst_nodes):
        dirs.append(os.path.join(work, "burst-%d-%d" % (n, i)))
        shutil.copytree(source, dirs[-1])
        cfgs.append(config(template, "burst-%d-%d" % (n, i), dirs[-1], addrs[i],
                           [addrs[(i + 1) % burst_nodes], addrs[(i + 2) % burst_nodes]]))
        outs.append(os.path.join(work, "burst-%d-%d.out" % (n, i)))
    try:
        for i in range(burst_nodes):
            procs.append(start_node(daxd, cfgs[i], outs[i]))
        for port, proc in zip(ports, procs):
            wait_listening(port, proc)
        time.sleep(3)
        behind = [0] * burst_nodes
        miner = Miner(daxd, cfgs[0], 1.0, burst)
        while not miner.done.is_set():
            mined = miner.saved[-1][0] if miner.saved else n - 1
            for i in range(burst_nodes):
                behind[i] = max(behind[i], mined - status_height(outs[i]))
            time.sleep(0.2)
        miner.thread.join()
        last = miner.saved[-1][1]
        top = miner.saved[-1][0]
        files = [os.path.join(d, "chain.json") for d in dirs]
        level = None
        while time.time() - last < 60:
            # Coinbase-only chains at one tip with empty mempools are the same file.
            if all(status_height(o) == top for o in outs) and all(tail(f) == tail(files[0]) for f in files[1:]):
                level = time.time() - last
                break
            time.sleep(0.05)
        short = [top - status_height(o) for o in outs]
        files_level = sum(1 for f in files if tail(f) == tail(files[0]))
        print("burst N=%d %s: %d blocks 1 s apart into %d nodes: most behind %d; every node level %s; status lines short at the "
              "end %s, files at the miner's tip %d of %d" % (n, daxd, burst, burst_nodes, max(behind),
                          "%.2f s after the last block" % level if level is not None else "NOT within 60 s",
                          short, files_level, burst_nodes), flush=True)
    finally:
        for proc in procs:
            stop(proc)
        for d in dirs:
            shutil.rmtree(d, ignore_errors=True)

print("load: %s" % open("/proc/loadavg").read().strip(), flush=True)
if "newcomer" in cases:
    for size in sizes:
        for daxd in daxds:
            run_newcomer(daxd, int(size))
if "burst" in cases:
    for daxd in daxds:
        run_burst(daxd, burst_blocks)
print("load: %s" % open("/proc/loadavg").read().strip(), flush=True)
PY
