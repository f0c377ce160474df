#!/usr/bin/env bash
# What `daxd node` processes hold in memory under traffic: 12 nodes (or
# DAX_MEM_NODES) on 127.0.0.1 with `max_inbound_peers` 4 and
# `max_outbound_peers` 3, each bootstrapped from the next two; three of them
# have a miner beside them that mines one block in turn every 3 s, and the
# miners pay a wallet of another node every 2 s, for 600 s (or DAX_MEM_SECS);
# the line of figures tells how many turns found their data directory busy.
# Each node's RSS and "chain.json" are sampled at 120 s (or DAX_MEM_EARLY)
# and at the end. A node passes when its RSS at the end is at most 3x its
# "chain.json" + 48 MB and at most 1.3x its RSS at the early sample plus the
# growth of the file since. The nodes start on a chain of 1,000 blocks (or
# DAX_MEM_SEED_BLOCKS) mined beforehand, so that work that scales with the
# chain shows; DAX_MEM_SEED_DIR keeps that chain and its miner's wallet for
# later runs. Exits 1 when a node fails.
# Usage: bench/node_memory.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/dax-bench-memory.XXXXXX)
[ -n "${DAX_MEM_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

PYTHONPATH="$source_dir/bench/tools" python3 - "$build/daxd" "$source_dir/config/regtest.toml" "$work" \
  "${DAX_MEM_NODES:-12}" "${DAX_MEM_SECS:-600}" "${DAX_MEM_EARLY:-120}" "${DAX_MEM_SEED_BLOCKS:-1000}" "${DAX_MEM_SEED_DIR:-}" <<'PY'
import json, os, random, re, shutil, socket, subprocess, sys, time
from bench_node import free_port, set_value

daxd, template, work = sys.argv[1], sys.argv[2], sys.argv[3]
count, seconds, early, seed_blocks = int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7])
seed_dir = sys.argv[8] or os.path.join(work, "seed")
miners = 3
base = open(template).read()
MB = 1024 * 1024

def config(name, bind, boot, enabled=True, data=None):
    text = base
    for section, key, value in [
        ("node", "data_dir", json.dumps(data or os.path.join(work, name))),
        ("p2p", "enabled", "true" if enabled else "false"),
        ("p2p", "bind", json.dumps(bind)),
        ("p2p", "connect_interval_secs", "1"),
        ("p2p", "max_inbound_peers", "4"),
        ("p2p", "max_outbound_peers", "3"),
        ("p2p", "bootnodes", json.dumps(boot)),
    ]:
        text = set_value(text, section, key, value)
    path = os.path.join(work, name + ".toml")
    open(path, "w").write(text)
    return path

def run(path, *args):
    return subprocess.run([daxd, "--config", path] + list(args), capture_output=True, text=True)

def start(path, *args):
    return subprocess.Popen([daxd, "--config", path] + list(args), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

def rss(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0

def file_size(name):
    return os.path.getsize(os.path.join(work, name, "chain.json"))

names = ["node%d" % i for i in range(count)]
addrs = ["127.0.0.1:%d" % free_port() for _ in names]
paths = [config(n, addrs[i], [addrs[(i + 1) % count], addrs[(i + 2) % count]]) for i, n in enumerate(names)]
wallets = []
for path in paths:
    made = run(path, "wallet-new")
    assert made.returncode == 0, made.stderr
    wallets.append(re.search(r"^address: (\S+)", made.stdout, re.M).group(1))
# The seed's coins go to the first miner, whose payments start at once.
seed_chain, seed_wallet = os.path.join(seed_dir, "chain.json"), os.path.join(seed_dir, "wallet.json")
if not (os.path.exists(seed_chain) and os.path.exists(seed_wallet)):
    seed = config("seed", "127.0.0.1:1", [], enabled=False, data=seed_dir)
    made = run(seed, "wallet-new")
    assert made.returncode == 0, made.stderr
    made = run(seed, "mine", str(seed_blocks))
    assert made.returncode == 0, made.stderr
shutil.copy(seed_wallet, os.path.join(work, names[0], "wallet.json"))
wallets[0] = run(paths[0], "wallet-address").stdout.strip()
for n in names:
    shutil.copy(seed_chain, os.path.join(work, n, "chain.json"))

procs = []
try:
    for i, n in enumerate(names):
        out = open(os.path.join(work, n + ".out"), "w")
        procs.append(subprocess.Popen([daxd, "--config", paths[i], "node"], stdout=out, stderr=subprocess.STDOUT))
    mining = [i * count // miners for i in range(miners)]
    began = time.monotonic()
    samples, early_at = {}, None
    turn, mined, paid, failed, skipped = 0, 0, 0, 0, 0
    next_block, next_payment = began, began + 1
    # At most three commands at a time per data directory; a turn that finds
    # three running is skipped.
    running = []

    def reap():
        global mined, paid, failed
        for item in list(running):
            kind, _, proc = item
            if proc.poll() is None:
                continue
            running.remove(item)
            if kind == "mine":
                mined += proc.returncode == 0
            elif proc.returncode == 0:
                paid += 1
            else:
                failed += 1

    def busy(i):
        return sum(1 for _, at, _ in running if at == i) >= 3

    while time.monotonic() - began < seconds:
        now = time.monotonic()
        reap()
        if now >= next_block:
            m = mining[turn % miners]
            turn += 1
            next_block += 3
            if busy(m):
                skipped += 1
            else:
                running.append(("mine", m, start(paths[m], "mine", "1", wallets[m])))
        if now >= next_payment:
            # The first miner holds the seed's coins; the others pay once
            # their own have matured.
            payer = mining[random.randrange(miners)] if turn > 3 * miners else mining[0]
            to = random.choice([w for i, w in enumerate(wallets) if i != payer])
            next_payment += 2
            if busy(payer):
                skipped += 1
            else:
                running.append(("send", payer, start(paths[payer], "send", to, "0.01")))
        if early_at is None and time.monotonic() - began >= early:
            early_at = {i: (rss(p.pid), file_size(n)) for i, (n, p) in enumerate(zip(names, procs))}
        time.sleep(0.05)
    # The end is measured once the last commands and the relays they set off
    # are over.
    for _, _, proc in running:
        proc.wait()
    reap()
    time.sleep(5)
    end = {i: (rss(p.pid), file_size(n)) for i, (n, p) in enumerate(zip(names, procs))}
    for i, p in enumerate(procs):
        assert p.poll() is None, "%s ended early" % names[i]
    heights = set()
    for n in names:
        lines = [l for l in open(os.path.join(work, n + ".out")).read().splitlines() if l.startswith("p2p status ")]
        heights.add(lines[-1].split()[2] if lines else "-")
    print("nodes=%d for %.0f s on %d seed blocks: %d blocks mined, %d payments made, %d refused, %d turns skipped; tips at the end: %s" % (
        count, seconds, seed_blocks, mined, paid, failed, skipped, " ".join(sorted(heights))))
    print("%-7s %10s %10s %10s %10s %12s %12s  %s" % (
        "node", "rss@early", "file@early", "rss@end", "file@end", "3xfile+48MB", "1.3xearly+g", "verdict"))
    bad = 0
    worst_file, worst_growth = 0.0, 0.0
    for i, n in enumerate(names):
        r0, f0 = early_at[i] if early_at else (0, 0)
        r1, f1 = end[i]
        to_file = 3 * f1 + 48 * MB
        to_early = 1.3 * r0 + max(0, f1 - f0)
        ok = r1 <= to_file and (early_at is None or r1 <= to_early)
        bad += not ok
        worst_file = max(worst_file, r1 / to_file)
        if early_at:
            worst_growth = max(worst_growth, r1 / to_early)
        print("%-7s %9.1fM %9.2fM %9.1fM %9.2fM %11.1fM %11.1fM  %s" % (
            n, r0 / MB, f0 / MB, r1 / MB, f1 / MB, to_file / MB, to_early / MB, "ok" if ok else "OVER"))
    print("largest share of the file bound %.2f, of the growth bound %.2f; %d of %d nodes over" % (
        worst_file, worst_growth, bad, count))
    sys.exit(1 if bad else 0)
finally:
    for p in procs:
        p.kill()
        p.wait()
PY
