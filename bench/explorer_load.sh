#!/usr/bin/env bash
# Requests per second and the 99th-percentile latency of `daxd explorer-api`
# on a generated chain (2,000 blocks, or DAX_EXPLORER_BENCH_BLOCKS; one data
# directory per length), 8 concurrent connections on the loopback interface,
# beside the floor of reading "chain.json" whole. Needs wrk (Debian package
# "wrk").
# Usage: bench/explorer_load.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
export DAX_EXPLORER_BENCH_DIR=${DAX_EXPLORER_BENCH_DIR:-/tmp/dax-bench-explorer}

"$build/dax_bench" --benchmark_filter=BM_ExplorerFloorReadChainFile
{ read -r tip; read -r txid; read -r address; } < "$DAX_EXPLORER_BENCH_DIR/targets.txt"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/daxd" --config "$DAX_EXPLORER_BENCH_DIR/explorer.toml" explorer-api "127.0.0.1:$port" \
  > "$DAX_EXPLORER_BENCH_DIR/daxd.out" 2> "$DAX_EXPLORER_BENCH_DIR/daxd.err" &
daxd_pid=$!
trap 'kill "$daxd_pid" 2>/dev/null || true; wait "$daxd_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "Read-only mode" "$DAX_EXPLORER_BENCH_DIR/daxd.out" 2>/dev/null && break
  sleep 0.1
done
# The first request loads, replays and indexes the chain.
curl -s -o /dev/null -w "first request (load and index): %{time_total} s\n" "http://127.0.0.1:$port/health"

for path in "/api/v1/block/$tip" "/api/v1/tx/$txid" "/api/v1/address/$address"; do
  echo "== $path"
  curl -s -o /dev/null -w "status %{http_code}, %{size_download} bytes, %{time_total} s alone\n" "http://127.0.0.1:$port$path"
  wrk -t4 -c8 -d"${seconds}s" --timeout 30s --latency "http://127.0.0.1:$port$path" \
    | grep -E "Requests/sec|Latency  |99%|requests in|Non-2xx|errors"
done
