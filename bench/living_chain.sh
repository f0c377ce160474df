#!/usr/bin/env bash
# A living chain: `daxd node` processes on 127.0.0.1 while blocks keep
# arriving, each case beside its limit measured in the same run (the peer's
# "chain.json" read and parsed by simdjson in a fresh process, plus one
# durable write of it: dax_newcomer_limit). The cases (DAX_LIVING_ROWS picks
# them, default all):
#   kill      a newcomer whose only peer is killed (SIGKILL) once half the
#             compact chain has crossed the wire, and started again
#             DAX_LIVING_PAUSE (30) s later: the newcomer's status-line height
#             against the height its "chain.json" holds, sampled every
#             DAX_LIVING_SAMPLE (0.5) s for DAX_LIVING_WATCH (60) s after the
#             restart, the longest stretch in which the status line reported
#             a height the file lacked, and `daxd info` after the newcomer is
#             stopped; then the same again, stopped as soon as its status
#             line shows the tip
#   moving    a newcomer joining DAX_LIVING_PEERS (3) peers, one of which has
#             `daxd mine 1` run on its data directory every
#             DAX_LIVING_MINE_EVERY (10) s: time until its file holds the
#             moving tip (DAX_LIVING_TIMEOUT bounds the wait), and its bytes
#             written (/proc/PID/io) against its file
#   explorer  `daxd explorer-api` on a node's data directory, each block mined
#             on another node's directory and relayed to the node: the first
#             answer once the node's file changed, for DAX_LIVING_BLOCKS_SEEN
#             (5) blocks, against an answer with nothing new
#   arrivals  a node taking DAX_LIVING_ARRIVALS (5) blocks, their `mine 1`
#             runs DAX_LIVING_SPACING ("15 30": uniform between) s apart on a
#             peer node's directory: from the block's arrival (the end of the
#             first message line carrying it, seen by forwarders in front of
#             both nodes) until the node's file holds it, against one durable
#             write; bytes the node wrote per block (DAX_LIVING_SEED seeds
#             the spacing)
#   burst     DAX_LIVING_BURST (20) runs of `mine 1` DAX_LIVING_BURST_GAP (1) s
#             apart on a running node's directory, DAX_LIVING_NODES (3) more
#             nodes bootstrapped from it: the most any node fell behind, and
#             whether every node's status line and file are level within
#             DAX_LIVING_LEVEL (60) s of the last block
# Light chains (the coinbase alone) of DAX_LIVING_BLOCKS (16000) blocks, or
# DAX_LIVING_BLOCKS_<CASE> for one case (DAX_LIVING_BLOCKS_KILL=256000); a
# chain bench/chain_commands.sh keeps in DAX_CHAIN_BENCH_DIR
# (/tmp/dax-bench-chains) is copied, any other made by dax_make_chain. A
# second daxd (the build before a change) runs each case right after the
# first. Limits are the medians of three runs. A file's height is its count
# of block headers, read again only when the file changed. DAX_LIVING_KEEP
# keeps the work directory.
# Usage: bench/living_chain.sh [build-dir] [daxd-before]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
before=${2:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/dax-bench-living.XXXXXX)
[ -n "${DAX_LIVING_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

uptime
PYTHONPATH="$source_dir/bench/tools" python3 - "$build" "$work" "${DAX_CHAIN_BENCH_DIR:-/tmp/dax-bench-chains}" \
  "$build/daxd${before:+ $before}" <<'PY'
import json, os, random, re, shutil, signal, socket, statistics, subprocess, sys, threading, time
import urllib.request
import bench_node
from bench_node import FileHeight, Proxy, accepts, free_port, io, set_value, write_node_config

build, work, store, builds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split()
tools = os.path.dirname(os.path.abspath(bench_node.__file__))
MB = 1e6


def setting(name, default):
    return os.environ.get("DAX_LIVING_" + name, default)


def blocks_for(case):
    return int(setting("BLOCKS_" + case.upper(), setting("BLOCKS", "16000")))


# The names bench/chain_commands.sh keeps its light chains under.
KEPT = {16000: "light16", 64000: "light64", 128000: "light128k", 256000: "light256k", 525600: "light525k"}


def copy_chain(n, dest):
    kept = os.path.join(store, KEPT.get(n, "-"))
    if os.path.exists(os.path.join(kept, "chain.json")) and os.path.exists(os.path.join(kept, "bench.toml")):
        shutil.copytree(kept, dest, symlinks=True)
        return
    made = os.path.join(work, "chain-%d" % n)
    if not os.path.exists(os.path.join(made, ".made")):
        shutil.rmtree(made, ignore_errors=True)
        subprocess.run([os.path.join(build, "dax_make_chain"), made, str(n), "0"], check=True)
        open(os.path.join(made, ".made"), "w").close()
    shutil.copytree(made, dest, ignore=shutil.ignore_patterns(".made"))


def limit_of(data):
    """The medians of three runs: a durable write swings with what else the disk does."""
    parse, write = [], []
    for _ in range(3):
        out = subprocess.run([os.path.join(build, "dax_newcomer_limit"), os.path.join(data, "chain.json"), work],
                             check=True, capture_output=True, text=True).stdout.split()
        fields = dict(kv.split("=") for kv in out)
        parse.append(float(fields["read_parse_ms"]) / 1000)
        write.append(float(fields["write_ms"]) / 1000)
    return statistics.median(parse), statistics.median(write)


def say(case, text):
    print("%-8s %-6s %s" % (case, which, text), flush=True)


def say_limit(case, n, parse_s, write_s, data):
    say(case, "N=%d limit %.3f s (read+parse %.3f s, durable write %.3f s, file %.1f MB)"
        % (n, parse_s + write_s, parse_s, write_s, os.path.getsize(os.path.join(data, "chain.json")) / MB))


def spread(values, digits=2):
    if not values:
        return "-"
    return "median %.*f s, worst %.*f s" % (digits, statistics.median(values), digits, max(values))


def stat_key(path):
    try:
        st = os.stat(path)
        return (st.st_ino, st.st_size, st.st_mtime_ns)
    except OSError:
        return None


def wait_quiet(*dirs):
    subprocess.run([sys.executable, os.path.join(tools, "wait_quiet.py")] + list(dirs), check=True)


def get_height(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/summary" % port, timeout=600) as answer:
        return json.loads(answer.read())["height"]


running = []  # every process started, stopped by pid at the end of its case


def stop(proc, signum=signal.SIGTERM):
    """Seconds from the signal until the process was reaped."""
    if proc.poll() is not None:
        return 0.0
    began = time.monotonic()
    os.kill(proc.pid, signum)
    try:
        proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    return time.monotonic() - began


def stop_all():
    while running:
        stop(running.pop())


def start(command, out=subprocess.DEVNULL):
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    running.append(proc)
    return proc


class Node:
    """A `daxd node` on one data directory, its output kept for its status lines."""

    def __init__(self, name, template, data, port, boot, advertise=""):
        self.name, self.data, self.port = name, data, port
        self.out = os.path.join(work, name + ".out")
        self.cfg = write_config(template, name, data, "127.0.0.1:%d" % port, boot, advertise)
        self.height = FileHeight(data)
        self.read_to, self.reported, self.proc = 0, None, None

    def start(self, limit=3600):
        self.proc = start([daxd, "--config", self.cfg, "node"], open(self.out, "a"))
        began = time.monotonic()
        while not accepts(self.port):
            if self.proc.poll() is not None or time.monotonic() - began > limit:
                raise SystemExit("%s did not listen" % self.name)
            time.sleep(0.01)
        return self

    def status(self):
        """The height of the node's last status line."""
        with open(self.out, "rb") as f:
            f.seek(self.read_to)
            text = f.read()
        whole = text.rfind(b"\n") + 1
        self.read_to += whole
        for found in re.finditer(rb"p2p status height=(\d+)", text[:whole]):
            self.reported = int(found.group(1))
        return self.reported

    def mine(self):
        """`daxd mine 1` on this node's data directory, relaying to its peers."""
        return start([daxd, "--config", self.cfg, "mine", "1"])


def write_config(template, name, data, bind, boot, advertise="", enabled=True):
    return write_node_config(work, template, name, data, bind, boot, advertise, enabled)


def addr(port):
    return "127.0.0.1:%d" % port


def info_height(template, data, name):
    off = write_config(template, name + "-off", data, "127.0.0.1:1", [], enabled=False)
    done = subprocess.run([daxd, "--config", off, "info"], capture_output=True, text=True)
    try:
        return json.loads(done.stdout)["height"]
    except (ValueError, KeyError):
        return "error (%s)" % done.stderr.strip()[:120]


def template_of(data):
    return open(os.path.join(data, "bench.toml")).read()


def fresh(*names):
    paths = [os.path.join(work, name) for name in names]
    for path in paths:
        shutil.rmtree(path, ignore_errors=True)
    return paths


# The newcomer whose only peer is killed halfway.
def case_kill():
    n = blocks_for("kill")
    tip = n - 1
    pause, watch = float(setting("PAUSE", "30")), float(setting("WATCH", "60"))
    sample = float(setting("SAMPLE", "0.5"))
    peer_dir, = fresh("kill-peer")
    copy_chain(n, peer_dir)
    template = template_of(peer_dir)
    parse_s, write_s = limit_of(peer_dir)
    say_limit("kill", n, parse_s, write_s, peer_dir)
    peer = Node("kill-peer", template, peer_dir, free_port(), [])
    compact = int(subprocess.run([os.path.join(build, "dax_chain_wire_bytes"), peer.cfg], check=True,
                                 capture_output=True, text=True).stdout)
    peer.start()
    for stop_at_tip in (False, True):
        new_dir, = fresh("kill-new")
        new_port = free_port()
        # The newcomer reaches the peer, and the peer the newcomer, through
        # counting forwarders: the kill comes at half the compact chain.
        to_peer, to_new = Proxy(peer.port), Proxy(new_port)
        new = Node("kill-new-%d" % stop_at_tip, template, new_dir, new_port, [addr(to_peer.port)],
                   addr(to_new.port)).start()
        while to_peer.count() + to_new.count() < compact / 2:
            if new.proc.poll() is not None:
                raise SystemExit("the newcomer ended")
            time.sleep(0.002)
        stop(peer.proc, signal.SIGKILL)
        # While the peer is away its address refuses connections, as a host's would.
        to_peer.pause()
        killed = time.monotonic()
        at_kill = (new.status(), new.height())
        samples = []

        def take():
            samples.append((time.monotonic() - killed, new.status(), new.height()))

        while time.monotonic() < killed + pause:
            take()
            time.sleep(sample)
        peer.start()
        to_peer.resume()
        back = time.monotonic() - killed
        if not stop_at_tip:
            while time.monotonic() - killed < back + watch:
                take()
                time.sleep(sample)
            stop(new.proc)
            kill_report(n, at_kill, back, samples, info_height(template, new_dir, "kill-new"), new.height())
        else:
            while new.status() != tip and time.monotonic() - killed < back + watch:
                time.sleep(0.01)
            seen = time.monotonic() - killed - back
            # Stopped at once; whether the stop itself wrote the file shows in its change.
            chain_file = os.path.join(new_dir, "chain.json")
            key = stat_key(chain_file)
            took = stop(new.proc)
            say("kill", "stopped %s after the restart (in %.2f s, %s): `daxd info` height %s of %d" % (
                "as its status line showed the tip %.1f s" % seen if new.status() == tip
                else "%.0f s (status never at the tip)" % watch, took,
                "the file unchanged by the stop" if stat_key(chain_file) == key else "the stop wrote the file",
                info_height(template, new_dir, "kill-new"), tip))
        to_peer.close()
        to_new.close()
    stop_all()


def kill_report(n, at_kill, back, samples, info, file_after):
    tip = n - 1
    say("kill", "killed at half the wire: status %s, file %s of %d; peer back %.1f s after the kill"
        % (at_kill[0], at_kill[1], tip, back))

    def first(pred):
        hits = [t - back for t, s, f in samples if t >= back and pred(s, f)]
        return "+%.1f s" % hits[0] if hits else "never"

    say("kill", "after the restart: status at the tip %s, file at the tip %s"
        % (first(lambda s, f: s == tip), first(lambda s, f: f == tip)))
    # The longest stretch over which the status line reported a height the file lacked.
    longest, since, open_end = 0.0, None, False
    for t, s, f in samples:
        lacking = s is not None and (f is None or s > f)
        if lacking and since is None:
            since = t
        elif not lacking and since is not None:
            longest, since = max(longest, t - since), None
    if since is not None:
        longest, open_end = max(longest, samples[-1][0] - since), True
    say("kill", "status above the file for at most %.1f s%s (from the kill to %.0f s after the restart)"
        % (longest, " and still at the end" if open_end else "", samples[-1][0] - back))
    marks, last = [], None
    for t, s, f in samples:
        if t >= back and (s, f) != last:
            marks.append("+%.1f s %s/%s" % (t - back, s, f))
            last = (s, f)
    say("kill", "status/file after the restart, when changed: " + ", ".join(marks))
    say("kill", "stopped %.0f s after the restart: file %s, `daxd info` height %s of %d"
        % (samples[-1][0] - back, file_after, info, tip))


# A newcomer to a network that keeps mining.
def case_moving():
    n = blocks_for("moving")
    count, every = int(setting("PEERS", "3")), float(setting("MINE_EVERY", "10"))
    dirs = fresh(*["moving-peer%d" % i for i in range(count)]) + fresh("moving-new")
    for d in dirs[:count]:
        copy_chain(n, d)
    template = template_of(dirs[0])
    parse_s, write_s = limit_of(dirs[0])
    limit = parse_s + write_s
    say_limit("moving", n, parse_s, write_s, dirs[0])
    ports = [free_port() for _ in range(count)]
    peers = [Node("moving-peer%d" % i, template, dirs[i], ports[i],
                  [addr(ports[j]) for j in range(count) if j != i]).start() for i in range(count)]
    halt, mined = threading.Event(), []

    def mining():
        while not halt.is_set():
            began = time.monotonic()
            proc = peers[0].mine()
            mined.append(proc.wait())
            halt.wait(max(0.0, every - (time.monotonic() - began)))

    miner = threading.Thread(target=mining)
    miner.start()
    try:
        while not mined:
            time.sleep(0.05)
        new = Node("moving-new", template, dirs[count], free_port(), [addr(p) for p in ports])
        began = time.monotonic()
        new.start()
        timeout = float(setting("TIMEOUT", max(600, 200 * limit)))
        status_at = file_at = None
        while file_at is None and time.monotonic() - began < timeout and new.proc.poll() is None:
            tip = peers[0].height()
            if status_at is None and new.status() is not None and tip is not None and new.status() >= tip:
                status_at = time.monotonic() - began
            height = new.height()
            if height is not None and tip is not None and height >= tip:
                file_at = time.monotonic() - began
                written = io(new.proc.pid)["write_bytes"]
                final = os.path.getsize(os.path.join(dirs[count], "chain.json"))
            time.sleep(0.01)
    finally:
        halt.set()
        miner.join()
    stop_all()
    if file_at is None:
        say("moving", "the newcomer's file never held the moving tip in %.0f s (status %s, file %s, tip %s)"
            % (timeout, new.status(), new.height(), peers[0].height()))
        return
    say("moving", "file at the moving tip (height %d, %d blocks mined meanwhile, exits %s) in %.2f s = %.1fx limit; "
        "status line there %s" % (height, len(mined), sorted(set(mined)), file_at, file_at / limit,
                                  "%.2f s" % status_at if status_at is not None else "later"))
    say("moving", "wrote %.1f MB = %.2fx its file of %.1f MB" % (written / MB, written / final, final / MB))


# The explorer beside a node on one data directory.
def case_explorer():
    n = blocks_for("explorer")
    rounds = int(setting("BLOCKS_SEEN", "5"))
    node_dir, peer_dir = fresh("explorer-node", "explorer-peer")
    copy_chain(n, node_dir)
    copy_chain(n, peer_dir)
    template = template_of(node_dir)
    parse_s, write_s = limit_of(node_dir)
    say_limit("explorer", n, parse_s, write_s, node_dir)
    node = Node("explorer-node", template, node_dir, free_port(), []).start()
    peer = Node("explorer-peer", template, peer_dir, free_port(), [addr(node.port)]).start()
    port = free_port()
    off = write_config(template, "explorer-off", node_dir, "127.0.0.1:1", [], enabled=False)
    start([daxd, "--config", off, "explorer-api", addr(port)])
    while not accepts(port):
        time.sleep(0.01)
    get_height(port)
    chain_file = os.path.join(node_dir, "chain.json")
    quiet, first, shown, stale = [], [], [], 0
    for _ in range(rounds):
        wait_quiet(node_dir, peer_dir)
        began = time.monotonic()
        before_height = get_height(port)
        quiet.append(time.monotonic() - began)
        key = stat_key(chain_file)
        mining = peer.mine()
        while stat_key(chain_file) == key:
            if time.monotonic() - began > 300:
                raise SystemExit("the block never reached the node's file")
            time.sleep(0.002)
        changed = time.monotonic()
        height = get_height(port)
        first.append(time.monotonic() - changed)
        if height <= before_height:
            stale += 1
            while get_height(port) <= before_height:
                time.sleep(0.01)
        shown.append(time.monotonic() - changed)
        mining.wait()
    stop_all()
    say("explorer", "first answer once the node's file changed: %s (worst %.2fx read+parse); nothing new: median %.3f s"
        % (spread(first, 3), max(first) / parse_s, statistics.median(quiet)))
    say("explorer", "cost of the block (first answer less the median answer with nothing new): median %.3f s, worst %.3f s"
        % (statistics.median(first) - statistics.median(quiet), max(first) - statistics.median(quiet)))
    say("explorer", "file changed to an answer with the block: %s; first answer without it %d of %d"
        % (spread(shown, 3), stale, rounds))


# A node with blocks arriving far apart.
def case_arrivals():
    n = blocks_for("arrivals")
    rounds = int(setting("ARRIVALS", "5"))
    low, high = (float(x) for x in setting("SPACING", "15 30").split())
    node_dir, peer_dir = fresh("arrivals-node", "arrivals-peer")
    copy_chain(n, node_dir)
    copy_chain(n, peer_dir)
    template = template_of(node_dir)
    parse_s, write_s = limit_of(node_dir)
    say_limit("arrivals", n, parse_s, write_s, node_dir)
    # Every line towards the node passes one of two forwarders: the peer
    # dials the node through one and the node the peer through the other.
    lines, lock = [], threading.Lock()

    def seen(head, at):
        if head.startswith(b'{"type":"block"') or (head.startswith(b'{"type":"chain"') and b'"blocks":[]' not in head):
            with lock:
                lines.append(at)

    node_port, peer_port = free_port(), free_port()
    to_node, to_peer = Proxy(node_port, seen, "to_target"), Proxy(peer_port, seen, "to_client")
    node = Node("arrivals-node", template, node_dir, node_port, [], addr(to_node.port)).start()
    peer = Node("arrivals-peer", template, peer_dir, peer_port, [addr(to_node.port)], addr(to_peer.port)).start()
    wait_quiet(node_dir, peer_dir)
    chain_file = os.path.join(node_dir, "chain.json")
    spacing = random.Random(int(setting("SEED", "1")))
    saved, written, late = [], [], 0
    written_at = io(node.proc.pid)["write_bytes"]
    next_at = time.monotonic()
    for k in range(rounds):
        while time.monotonic() < next_at:
            time.sleep(0.01)
        began = time.monotonic()
        next_at = began + spacing.uniform(low, high)
        height = node.height()
        key = stat_key(chain_file)
        mining = peer.mine()
        while True:
            now_key = stat_key(chain_file)
            if now_key != key:
                changed = time.monotonic()
                key = now_key
                if (node.height() or -1) > height:
                    break
            if time.monotonic() - began > 300:
                raise SystemExit("the block never reached the node's file")
            time.sleep(0.002)
        mining.wait()
        with lock:
            arrived = [t for t in lines if t >= began]
        if arrived:
            saved.append(changed - arrived[0])
        else:
            late += 1
        if k + 1 < rounds:
            while time.monotonic() < next_at:
                time.sleep(0.01)
        else:
            time.sleep(low)
        now = io(node.proc.pid)["write_bytes"]
        written.append(now - written_at)
        written_at = now
    stop_all()
    to_node.close()
    to_peer.close()
    say("arrivals", "arrival to saved over %d blocks: %s (worst %.2fx one durable write)%s"
        % (len(saved), spread(saved, 3), max(saved) / write_s if saved else 0,
           "; %d blocks with no arrival seen" % late if late else ""))
    final = os.path.getsize(chain_file)
    say("arrivals", "written per block: median %.1f MB, worst %.1f MB (file %.1f MB)"
        % (statistics.median(written) / MB, max(written) / MB, final / MB))


# A burst of blocks from one running node into several.
def case_burst():
    n = blocks_for("burst")
    burst, gap = int(setting("BURST", "20")), float(setting("BURST_GAP", "1"))
    count, level = int(setting("NODES", "3")), float(setting("LEVEL", "60"))
    dirs = fresh("burst-miner", *["burst-node%d" % i for i in range(count)])
    for d in dirs:
        copy_chain(n, d)
    template = template_of(dirs[0])
    parse_s, write_s = limit_of(dirs[0])
    say_limit("burst", n, parse_s, write_s, dirs[0])
    ports = [free_port() for _ in dirs]
    nodes = [Node("burst-miner", template, dirs[0], ports[0], [addr(p) for p in ports[1:]])]
    nodes += [Node("burst-node%d" % i, template, dirs[i + 1], ports[i + 1], [addr(ports[0])]) for i in range(count)]
    for node in nodes:
        node.start()
    wait_quiet(*dirs)
    time.sleep(3)  # sessions made
    miner = nodes[0]
    exits, done = [], threading.Event()

    def mining():
        began = time.monotonic()
        for k in range(burst):
            while time.monotonic() < began + k * gap:
                time.sleep(0.005)
            exits.append(miner.mine().wait())
        done.set()

    thread = threading.Thread(target=mining)
    thread.start()
    behind = 0
    while not done.is_set():
        tip = miner.height()
        lowest = min(min(node.status() or 0, node.height() or 0) for node in nodes[1:])
        behind = max(behind, tip - lowest)
        time.sleep(0.1)
    thread.join()
    last = time.monotonic()
    tip = miner.height()
    status_level = file_level = None
    while time.monotonic() - last < level and file_level is None:
        if status_level is None and all(node.status() == tip for node in nodes):
            status_level = time.monotonic() - last
        if status_level is not None and all(node.height() == tip for node in nodes):
            file_level = time.monotonic() - last
        if status_level is None:
            behind = max(behind, tip - min(min(node.status() or 0, node.height() or 0) for node in nodes[1:]))
        time.sleep(0.1)
    stop_all()
    say("burst", "%d blocks %.0f s apart (mine exits %s) into %d nodes: at most %d behind the miner's file"
        % (burst, gap, sorted(set(exits)), count, behind))
    if file_level is not None:
        say("burst", "level within %.0f s: status lines %.1f s, files %.1f s after the last block"
            % (level, status_level, file_level))
    else:
        say("burst", "NOT level %.0f s after the last block (tip %d): status %s, files %s"
            % (level, tip, [node.status() for node in nodes], [node.height() for node in nodes]))


CASES = {"kill": case_kill, "moving": case_moving, "explorer": case_explorer, "arrivals": case_arrivals,
         "burst": case_burst}
print("load: %s" % open("/proc/loadavg").read().strip(), flush=True)
try:
    for case in setting("ROWS", "kill moving explorer arrivals burst").split():
        for which, daxd in zip(["after", "before"], builds):
            CASES[case]()
            print("load: %s" % open("/proc/loadavg").read().strip(), flush=True)
finally:
    stop_all()
PY
