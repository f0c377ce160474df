#!/usr/bin/env bash
# Requests per second and the 99th-percentile latency of `daxd explorer-api`
# on a generated chain (2,000 blocks, or DAX_EXPLORER_BENCH_BLOCKS; one data
# directory per length), 8 concurrent connections on the loopback interface,
# beside the floor of reading "chain.json" whole; then the same for one path
# while DAX_EXPLORER_IDLE_SOCKETS (2,000) clients hold connections open and
# send nothing, with the time a single request takes among them. Needs wrk
# (Debian package "wrk").
# Usage: bench/explorer_load.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
idle_sockets=${DAX_EXPLORER_IDLE_SOCKETS:-2000}
export DAX_EXPLORER_BENCH_DIR=${DAX_EXPLORER_BENCH_DIR:-/tmp/dax-bench-explorer}

"$build/dax_bench" --benchmark_filter=BM_ExplorerFloorReadChainFile
{ read -r tip; read -r txid; read -r address; } < "$DAX_EXPLORER_BENCH_DIR/targets.txt"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/daxd" --config "$DAX_EXPLORER_BENCH_DIR/explorer.toml" explorer-api "127.0.0.1:$port" \
  > "$DAX_EXPLORER_BENCH_DIR/daxd.out" 2> "$DAX_EXPLORER_BENCH_DIR/daxd.err" &
daxd_pid=$!
idle_pid=
stop() {
  if [ -n "$idle_pid" ]; then kill "$idle_pid" 2>/dev/null || true; wait "$idle_pid" 2>/dev/null || true; fi
  kill "$daxd_pid" 2>/dev/null || true
  wait "$daxd_pid" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 100); do
  grep -q "Read-only mode" "$DAX_EXPLORER_BENCH_DIR/daxd.out" 2>/dev/null && break
  sleep 0.1
done
# The first request loads, replays and indexes the chain.
curl -s -o /dev/null -w "first request (load and index): %{time_total} s\n" "http://127.0.0.1:$port/health"

load() {
  wrk -t4 -c8 -d"${seconds}s" --timeout 30s --latency "http://127.0.0.1:$port$1" \
    | grep -E "Requests/sec|Latency  |99%|requests in|Non-2xx|errors"
}
for path in "/api/v1/block/$tip" "/api/v1/tx/$txid" "/api/v1/address/$address" "/api/v1/summary"; do
  echo "== $path"
  curl -s -o /dev/null -w "status %{http_code}, %{size_download} bytes, %{time_total} s alone\n" "http://127.0.0.1:$port$path"
  load "$path"
done

# Idle clients: each connects and sends nothing; one the server drops is
# opened again at once.
python3 - "$port" "$idle_sockets" > "$DAX_EXPLORER_BENCH_DIR/idle.out" <<'PY' &
import resource, selectors, socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
sel = selectors.DefaultSelector()
def open_one():
    s = socket.create_connection(("127.0.0.1", port))
    sel.register(s, selectors.EVENT_READ)
for _ in range(count):
    open_one()
print("open", flush=True)
reopened = 0
while True:
    for key, _ in sel.select():
        sel.unregister(key.fileobj)
        key.fileobj.close()
        open_one()
        reopened += 1
PY
idle_pid=$!
for _ in $(seq 300); do
  grep -q open "$DAX_EXPLORER_BENCH_DIR/idle.out" 2>/dev/null && break
  sleep 0.1
done
echo "== /api/v1/block/$tip with $idle_sockets idle sockets open"
for _ in 1 2 3; do
  curl -s -o /dev/null -w "status %{http_code}, %{time_total} s alone\n" --max-time 30 "http://127.0.0.1:$port/api/v1/block/$tip" || echo "no answer"
done
load "/api/v1/block/$tip"
