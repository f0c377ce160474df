#!/usr/bin/env bash
# The real dax_core with its embedded node on a stored chain, in a virtual X
# server of its own: the time from start to the first balance on screen next
# to a `daxd balance` on the same chain, and the CPU it takes while it sits
# idle (ticks of /proc/PID/stat over DAX_IDLE_SECS, default 60, after
# DAX_IDLE_SETTLE seconds, default 30), with the share of its busiest
# threads and the frames it drew. `daxd node` alone on the same chain is
# measured the same way unless DAX_IDLE_NODE is 0 (with blocks arriving,
# as the desktop is, from a peer of its own).
#
# Each program given is run in turn, DAX_IDLE_ROUNDS times (default 1),
# interleaved, so that a before and an after share the machine's load. Every
# run gets a fresh base directory: a copy of the chain, the checkout's
# regtest preset (or the chain's own "bench.toml") listening on a free
# loopback port without peers, and
# preferences whose update address is a closed loopback port.
# The chain directory holds "chain.json" and "wallet.json" (bench/tools/
# make_chain.cpp writes them); it is copied, never changed.
# With DAX_IDLE_BLOCK_EVERY set to N seconds, blocks arrive: a peer `daxd
# node` runs on a copy of its own, the desktop's embedded node dials it, and
# `daxd mine 1` runs on the peer's data directory every N seconds, for
# DAX_IDLE_BLOCKS blocks (default 8) after the settle time. The CPU is then
# that of each window from one `mine` start to the next (the block's arrival,
# save and refresh included: median and worst), the threads' shares (looked
# at every 0.2 s, so that one that ends within a window counts under its
# name; those that ended between two looks as one) and the frames summed
# over all of them, and the count of windows in which the desktop's
# "chain.json" changed. Then the desktop is stopped and started
# again on the directory it wrote, DAX_IDLE_RESTARTS times (default 3): its
# first balance on screen against a warm `daxd balance` on that directory,
# timed once the window has closed, each figure the median of those runs.
# The CPU beside the peer sessions (the threads that take the block and save
# it, and the helpers a save starts, which carry their name) is the desktop's
# own: the window, its workers and the node's loop.
# With DAX_IDLE_MINE set to a CPU power percent, the window starts mining on
# open (GPU off, peer gate passed on regtest) and the figures are those of the
# mining run instead: on this machine's processor count a power of 2, 3 or 6
# gives one worker at 32, 48 or 96 % duty on 16 processors.
# Usage: bench/desktop/desktop_idle.sh CHAIN_DIR [DAX_CORE...]
#        (default build/dax_core; daxd from DAX_IDLE_DAXD or build/daxd)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 CHAIN_DIR [DAX_CORE...]" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
chain=$(cd "$1" && pwd)
shift
programs=()
for p in "${@:-$source_dir/build/dax_core}"; do programs+=("$(cd "$(dirname "$p")" && pwd)/$(basename "$p")"); done
daxd=${DAX_IDLE_DAXD:-$source_dir/build/daxd}
work=$(mktemp -d /tmp/dax-bench-idle.XXXXXX)
[ -n "${DAX_IDLE_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
uptime

PYTHONPATH="$source_dir/bench/tools" python3 - "$source_dir" "$chain" "$work" "$daxd" "${DAX_IDLE_SECS:-60}" "${DAX_IDLE_SETTLE:-30}" \
  "${DAX_IDLE_ROUNDS:-1}" "${DAX_IDLE_NODE:-1}" "${DAX_IDLE_MINE:-}" "${DAX_IDLE_BLOCK_EVERY:-}" \
  "${DAX_IDLE_BLOCKS:-8}" "${DAX_IDLE_RESTARTS:-3}" "${programs[@]}" <<'PY'
import json, os, re, shutil, signal, socket, statistics, subprocess, sys, time
from bench_node import free_port, set_value, wait_listening, write_node_config

source, chain, work, daxd = sys.argv[1:5]
idle_secs, settle_secs, rounds, with_node = float(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7]), sys.argv[8] != "0"
mine = int(sys.argv[9]) if sys.argv[9] else None
block_every = float(sys.argv[10]) if sys.argv[10] else None
block_count = int(sys.argv[11])
restarts_per_run = int(sys.argv[12])
programs = sys.argv[13:]
hz = os.sysconf("SC_CLK_TCK")

def base_dir(name, boot=()):
    base = os.path.join(work, name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(os.path.join(base, "config"))
    data = os.path.join(base, "data", "chain")
    os.makedirs(data)
    for f in ("chain.json", "wallet.json"):
        shutil.copyfile(os.path.join(chain, f), os.path.join(data, f))
    os.symlink(os.path.join(source, "assets"), os.path.join(base, "assets"))
    # A chain made by dax_make_chain names the settings it was made under.
    made_under = os.path.join(chain, "bench.toml")
    text = open(made_under if os.path.exists(made_under) else os.path.join(source, "config", "regtest.toml")).read()
    for section, key, value in [("node", "data_dir", json.dumps(data)),
                                ("p2p", "bind", json.dumps("127.0.0.1:%d" % free_port())),
                                ("p2p", "bootnodes", json.dumps(list(boot)))]:
        text = set_value(text, section, key, value)
    config = os.path.join(base, "config", "bench.toml")
    open(config, "w").write(text)
    address = json.load(open(os.path.join(data, "wallet.json")))["keys"][0]["address"]
    prefs = {"config_path": config, "payout_address": address, "setup_complete": True,
             "update_url": "https://127.0.0.1:9/mainnet/linux-x64/manifest.json"}
    if mine is not None:
        prefs.update({"start_mining_on_open": True, "cpu_percent": mine, "gpu_percent": 0,
                      "allow_isolated_regtest_mining": True})
    json.dump(prefs, open(os.path.join(base, "data", "dax-core-gui-settings.json"), "w"))
    return base, config

def ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def thread_ticks(pid):
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            stat = open("/proc/%d/task/%s/stat" % (pid, tid)).read()
        except OSError:
            continue
        # The window's own thread carries the process's id; others share its name.
        name = "window" if tid == str(pid) else stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        out[tid] = (re.sub(r"\d+$", "", name), int(fields[11]) + int(fields[12]))
    return out

def idle_cpu(pid, trace=None):
    time.sleep(settle_secs)
    before, threads_before, t0 = ticks(pid), thread_ticks(pid), time.monotonic()
    # Each frame replaces the draw trace: a new file is a frame drawn.
    frames, seen = 0, None
    while time.monotonic() - t0 < idle_secs:
        if trace:
            try:
                st = os.stat(trace)
                if (st.st_ino, st.st_mtime_ns) != seen:
                    frames, seen = frames + (seen is not None), (st.st_ino, st.st_mtime_ns)
            except OSError:
                pass
        time.sleep(0.004 if trace else 0.5)
    after, threads_after, t1 = ticks(pid), thread_ticks(pid), time.monotonic()
    groups = {}
    for tid, (name, t) in threads_after.items():
        groups[name] = groups.get(name, 0) + t - threads_before.get(tid, (name, 0))[1]
    share = lambda t: 100.0 * t / hz / (t1 - t0)
    top = sorted(groups.items(), key=lambda kv: -kv[1])[:5]
    return share(after - before), ", ".join("%s %.2f%%" % (n, share(t)) for n, t in top if t > 0), frames

def virtual_display():
    for n in range(300 + os.getpid() % 300, 999):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            time.sleep(0.05)
            if server.poll() is not None:
                break
            try:
                if int(open("/tmp/.X%d-lock" % n).read().strip()) == server.pid:
                    return server, ":%d" % n
            except (OSError, ValueError):
                pass
        if server.poll() is None:
            server.kill()
            server.wait()
    sys.exit("no virtual display")

def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

def balance_text(config):
    # The first load of a copied chain replays it and leaves the record that
    # spares later loads the replay; both programs are timed after it.
    subprocess.run([daxd, "--config", config, "balance"], capture_output=True, check=True)
    runs = []
    # The median of three: one run that meets a busy disk is not the figure.
    for _ in range(3):
        begin = time.monotonic()
        out = subprocess.run([daxd, "--config", config, "balance"], capture_output=True, text=True, check=True).stdout
        runs.append(time.monotonic() - begin)
    seconds = statistics.median(runs)
    spendable = re.search(r"spendable: ([0-9.]+) DAX", out).group(1)
    return seconds, spendable

def start_desktop(program, base, spendable):
    """Starts the window on `base` in a display of its own; gives the process,
    the display's server, the draw trace and the seconds until `spendable`
    was on screen (None when it was not within 300 s)."""
    # The balance as the window writes it: grouped thousands, trailing zeros kept.
    whole, _, frac = spendable.partition(".")
    shown = "{:,}".format(int(whole)) + ("." + frac if frac else "")
    server, display = virtual_display()
    trace = os.path.join(base, "draw-trace.txt")
    if os.path.exists(trace):
        os.remove(trace)  # a restart's frames are its own
    env = dict(os.environ, DISPLAY=display, LANG="C", DAX_CORE_DRAW_TRACE=trace)
    begin = time.monotonic()
    app = subprocess.Popen([program], cwd=base, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first, last_stamp = None, None
    while time.monotonic() - begin < 300 and app.poll() is None:
        try:
            st = os.stat(trace)
            text = open(trace).read()
        except OSError:
            time.sleep(0.01)
            continue
        if (st.st_ino, st.st_mtime_ns) != last_stamp:
            last_stamp = (st.st_ino, st.st_mtime_ns)
            if shown in text or spendable in text:
                first = time.monotonic() - begin
                break
        time.sleep(0.01)
    if first is None:
        print("%s: no balance %s on screen within 300 s" % (program, shown))
    return app, server, trace, first

def desktop_run(program, round_no):
    if block_every is not None:
        return desktop_blocks_run(program, round_no)
    base, config = base_dir("desktop")
    daxd_secs, spendable = balance_text(config)
    app, server, trace, first = start_desktop(program, base, spendable)
    try:
        cpu, threads, frames = idle_cpu(app.pid, trace) if first is not None else (0.0, "", 0)
    finally:
        stop(app)
        stop(server)
    if first is None:
        return
    print("round %d %s\n  first balance %.2f s, daxd balance %.2f s, ratio %.2f\n"
          "  %s %.2f%% of a core over %d s, %d frames (%s)"
          % (round_no, program, first, daxd_secs, first / daxd_secs,
             "idle" if mine is None else "mining at %d%% power," % mine, cpu, idle_secs, frames, threads), flush=True)

def chain_key(data):
    try:
        st = os.stat(os.path.join(data, "chain.json"))
        return (st.st_ino, st.st_size, st.st_mtime_ns)
    except OSError:
        return None

def peer_node(round_no):
    """A `daxd node` on a copy of the chain of its own; gives it, its
    configuration and its address."""
    base, _ = base_dir("peer")
    port = free_port()
    made_under = os.path.join(chain, "bench.toml")
    template = open(made_under if os.path.exists(made_under) else os.path.join(source, "config", "regtest.toml")).read()
    config = write_node_config(base, template, "peer", os.path.join(base, "data", "chain"), "127.0.0.1:%d" % port, [])
    balance_text(config)  # its derived files, so that it starts as a node that ran before
    node = subprocess.Popen([daxd, "--config", config, "node"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port, node)
    return node, config, "127.0.0.1:%d" % port

def block_windows(pid, data, peer_config, trace=None):
    """Runs `mine 1` on the peer every block_every seconds, block_count times,
    and measures process `pid` over each window from one start to the next:
    its CPU share per window, the threads' shares and the ended workers' over
    all of them, the frames drawn, the windows in which the file in `data`
    changed and the exit codes of `mine`."""
    windows, rest, groups, frames, changed, mine_exits = [], [], {}, 0, 0, []
    seen_key, seen_trace = chain_key(data), None
    for _ in range(block_count):
        t0 = time.monotonic()
        before, threads_before = ticks(pid), thread_ticks(pid)
        miner = subprocess.Popen([daxd, "--config", peer_config, "mine", "1"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        file_changed = False
        # Threads are looked at every 0.2 s as well, so that one that ends
        # within the window (a save's helpers, named after the session that
        # started them; a worker) is counted under its name up to its last look.
        seen_threads, looked = dict(threads_before), t0
        while time.monotonic() - t0 < block_every:
            if time.monotonic() - looked >= 0.2:
                seen_threads.update(thread_ticks(pid))
                looked = time.monotonic()
            if trace:
                try:
                    st = os.stat(trace)
                    if (st.st_ino, st.st_mtime_ns) != seen_trace:
                        frames, seen_trace = frames + (seen_trace is not None), (st.st_ino, st.st_mtime_ns)
                except OSError:
                    pass
            key = chain_key(data)
            if key != seen_key:
                seen_key, file_changed = key, True
            if miner is not None and miner.poll() is not None:
                mine_exits.append(miner.returncode)
                miner = None
            time.sleep(0.004 if trace else 0.05)
        if miner is not None:
            mine_exits.append(miner.wait())
        after, threads_after, t1 = ticks(pid), thread_ticks(pid), time.monotonic()
        seen_threads.update(threads_after)
        windows.append(100.0 * (after - before) / hz / (t1 - t0))
        changed += file_changed
        sessions = 0
        for tid, (name, t) in seen_threads.items():
            spent = t - threads_before.get(tid, (name, 0))[1]
            groups[name] = groups.get(name, 0) + spent
            if name in ("dax-outbound", "dax-inbound"):
                sessions += spent
        rest.append(100.0 * (after - before - sessions) / hz / (t1 - t0))
    span = block_count * block_every
    top = sorted(groups.items(), key=lambda kv: -kv[1])[:6]
    threads = ", ".join("%s %.2f%%" % (n, 100.0 * t / hz / span) for n, t in top if t > 0)
    # Workers that ended between two looks are gone from /proc: what the
    # process took beyond the threads seen was theirs.
    ended = sum(w * block_every / 100.0 for w in windows) - sum(groups.values()) / hz
    threads += ", ended workers %.2f%%" % max(0.0, 100.0 * ended / span)
    return ("idle between blocks median %.2f%%, worst %.2f%% of a core over %d windows (%d with the file changed, "
            "mine exits %s); beside the peer sessions (which take the block and save it) median %.2f%%, "
            "worst %.2f%%; %s%s" % (statistics.median(windows), max(windows), len(windows), changed,
                                    sorted(set(mine_exits)), statistics.median(rest), max(rest),
                                    "%d frames, " % frames if trace else "", threads))

def desktop_blocks_run(program, round_no):
    peer, peer_config, peer_addr = peer_node(round_no)
    server = app = None
    try:
        base, config = base_dir("desktop", [peer_addr])
        data = os.path.join(base, "data", "chain")
        _, spendable = balance_text(config)
        app, server, trace, first = start_desktop(program, base, spendable)
        if first is None:
            return
        time.sleep(settle_secs)
        idle = block_windows(app.pid, data, peer_config, trace)
        stop(app)
        stop(server)
        app = server = None
        # The peer stays, its tip now the desktop's: the balance to wait for.
        # Restarts alternate with warm balances, so that both meet the same load.
        _, spendable_now = balance_text(peer_config)
        restarts, warm = [], []
        for _ in range(restarts_per_run):
            app, server, trace, again = start_desktop(program, base, spendable_now)
            stop(app)
            stop(server)
            app = server = None
            if again is None:
                break
            restarts.append(again)
            warm_secs, warm_spendable = balance_text(config)
            warm.append(warm_secs)
    finally:
        for p in (app, server, peer):
            if p is not None:
                stop(p)
    if not restarts:
        print("round %d %s: no balance on screen after a restart" % (round_no, program), flush=True)
        return
    ratios = [a / w for a, w in zip(restarts, warm)]
    print("round %d %s, a block every %g s from a peer\n  first balance %.2f s; %s\n"
          "  after a restart (median of %d): first balance %.2f s, warm daxd balance %.2f s (%s DAX), ratio %.2f "
          "(each: %s)" % (round_no, program, block_every, first, idle, len(restarts), statistics.median(restarts),
                          statistics.median(warm), warm_spendable, statistics.median(ratios),
                          " ".join("%.2f" % r for r in ratios)), flush=True)

def node_blocks_run(round_no):
    peer, peer_config, peer_addr = peer_node(round_no)
    node = None
    try:
        base, config = base_dir("node", [peer_addr])
        balance_text(config)
        node = subprocess.Popen([daxd, "--config", config, "node"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(settle_secs)
        idle = block_windows(node.pid, os.path.join(base, "data", "chain"), peer_config)
    finally:
        for p in (node, peer):
            if p is not None:
                stop(p)
    print("round %d daxd node alone, a block every %g s from a peer\n  %s" % (round_no, block_every, idle),
          flush=True)

def node_run(round_no):
    base, config = base_dir("node")
    balance_text(config)  # the node then starts as the desktop did, without a replay
    node = subprocess.Popen([daxd, "--config", config, "node"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        cpu, threads, _ = idle_cpu(node.pid)
    finally:
        stop(node)
    print("round %d daxd node alone\n  idle %.2f%% of a core over %d s (%s)" % (round_no, cpu, idle_secs, threads),
          flush=True)

for r in range(1, rounds + 1):
    for program in programs:
        desktop_run(program, r)
    if with_node:
        node_run(r) if block_every is None else node_blocks_run(r)
PY
uptime
