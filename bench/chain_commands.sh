#!/usr/bin/env bash
# Every chain command as a whole process against simdjson's on-demand parser
# reading and parsing the same "chain.json" in a fresh process (the yardstick,
# "parse"), with a RapidJSON DOM parse of it beside ("dom"), and for the
# commands that save, against the parse plus one durable write of the file
# (write, fsync, rename: "save"); with the peak memory of each against the
# file's size. p2p is off. The yardstick rows come first for each chain.
#
# Chains (made once by dax_make_chain and kept in DAX_CHAIN_BENCH_DIR, else
# /tmp/dax-bench-chains; a kept one is copied before it is used): light16
# (16,000 blocks of the coinbase alone), light64 (64,000), light128k (128,000),
# light256k (256,000), light525k (525,600, a year of blocks a minute), heavy16
# (16,000 blocks of six signed payments each) and heavy32k (32,000); pick them
# with DAX_CHAINS ("light16 light64 heavy16"). Each is made and run under the
# configuration dax_make_chain leaves beside it ("bench.toml"): its subsidy
# lasts, so `mine 1` finds a block in every run, and early in the chain the
# wallet's key is given MUR for `mur-balance` and `send-mur`. Runs per figure:
# DAX_RUNS (3), after DAX_WARMUP (1) uncounted ones. DAX_COMMANDS
# ("info send ...") picks commands by their first word. "first-load" is `info`
# on the chain as it arrives, without the replay record and image a first
# load leaves ("chain.checked", "chain.image"): every run replays it.
# A second daxd (the build before a change) is timed in the same run, on its
# own copy of each chain.
# Usage: bench/chain_commands.sh [build-dir] [daxd-before]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
before=${2:-}
timer="$(cd "$(dirname "$0")" && pwd)/tools/wall_runs.py"
store=${DAX_CHAIN_BENCH_DIR:-/tmp/dax-bench-chains}
runs=${DAX_RUNS:-3}
warmup=${DAX_WARMUP:-1}
chains=${DAX_CHAINS:-light16 light64 heavy16}
work=$(mktemp -d /tmp/dax-bench-commands.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$store"

make_chain() {  # name
  local blocks payments
  case "$1" in
    light16) blocks=16000 payments=0 ;;
    light64) blocks=64000 payments=0 ;;
    light128k) blocks=128000 payments=0 ;;
    light256k) blocks=256000 payments=0 ;;
    light525k) blocks=525600 payments=0 ;;
    heavy16) blocks=16000 payments=6 ;;
    heavy32k) blocks=32000 payments=6 ;;
    *) echo "unknown chain $1" >&2; exit 2 ;;
  esac
  # A chain kept from before the configuration was kept beside it is made anew.
  [ -f "$store/$1/chain.json" ] && [ -f "$store/$1/bench.toml" ] && return
  rm -rf "${store:?}/$1"
  "$build/dax_make_chain" "$store/$1" "$blocks" "$payments"
}

config_for() {  # data-dir config-path: the chain's own configuration, p2p off
  python3 - "$1/bench.toml" "$1" "$2" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
text = re.sub(r'^data_dir = .*$', 'data_dir = ' + json.dumps(sys.argv[2]), text, count=1, flags=re.M)
text = re.sub(r'(\[p2p\]\nenabled = )true', r'\1false', text)
open(sys.argv[3], 'w').write(text)
PY
}

# median of a figure of tools/wall_runs.py: field "A wall s", "A peak MiB", "A/B wall"
figure() { awk -v key="$2" 'index($0, key) == 1 { n = split($0, f, " "); print f[n - 1] }' "$1"; }

# the median of one figure of a lone command: yardstick FILE COMMAND...
yardstick() {
  local out=$1
  shift
  python3 "$timer" -n "$runs" --warmup "$warmup" --timeout 3600 -- "$@" >"$out" 2>&1 || true
  figure "$out" "A wall s"
}

ratio_of() { python3 -c "import sys; a, b = map(float, sys.argv[1:]); print('%.2f' % (a / b) if b > 0 else '-')" "$@"; }

printf '%-9s %-7s %-13s %9s %9s %7s %7s %7s %9s %7s\n' chain daxd command wall_s parse_s x_parse x_dom \
  x_save peak_MiB x_file
for chain in $chains; do
  make_chain "$chain"
  file_mib=$(du -m --apparent-size "$store/$chain/chain.json" | cut -f1)
  # The yardsticks of this chain, timed in the same run as its commands.
  yard="$work/$chain-yard"
  cp -a "$store/$chain" "$yard"
  parse_s=$(yardstick "$work/out" "$build/dax_simdjson_parse" "$yard/chain.json")
  dom_s=-
  [ -x "$build/dax_reference_parse" ] && dom_s=$(yardstick "$work/out" "$build/dax_reference_parse" "$yard/chain.json")
  write_s=$(yardstick "$work/out" "$build/dax_durable_write" "$yard/chain.json" "$yard/written.json")
  save_s=$(python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) + float(sys.argv[2])))" "$parse_s" "$write_s")
  rm -rf "$yard"
  printf '%-9s %-7s %-13s %9s\n' "$chain" yard "read+parse" "$parse_s" "$chain" yard "dom parse" "$dom_s" \
    "$chain" yard "durable write" "$write_s" "$chain" yard "parse+write" "$save_s"
  address=$(python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['keys'][0]['address'])" \
    "$store/$chain/wallet.json")
  for which in after ${before:+before}; do
    daxd="$build/daxd"
    [ "$which" = before ] && daxd="$before"
    data="$work/$chain-$which"
    cp -a "$store/$chain" "$data"
    config_for "$data" "$work/$chain-$which.toml"
    cfg="$work/$chain-$which.toml"
    # One load to settle what a first load leaves beside the file.
    "$daxd" --config "$cfg" validate >/dev/null
    while read -r label; do
      args=($label)
      if [ -n "${DAX_COMMANDS:-}" ] && [[ " $DAX_COMMANDS " != *" ${args[0]} "* ]]; then continue; fi
      case "${args[0]}" in
        kns-register) cmd=(sh -c "exec \"$daxd\" --config \"$cfg\" kns-register n\$\$.dax") ;;
        first-load)
          cmd=(sh -c "rm -f \"$data/chain.checked\" \"$data/chain.image\"; exec \"$daxd\" --config \"$cfg\" info") ;;
        send | send-mur) cmd=("$daxd" --config "$cfg" "${args[0]}" "$address" "${args[1]}") ;;
        *) cmd=("$daxd" --config "$cfg" "${args[@]}") ;;
      esac
      out="$work/out"
      python3 "$timer" -n "$runs" --warmup "$warmup" --timeout 3600 --vs "$build/dax_simdjson_parse $data/chain.json" \
        -- "${cmd[@]}" >"$out" 2>&1 || true
      wall=$(figure "$out" "A wall s")
      parse=$(figure "$out" "B wall s")
      ratio=$(figure "$out" "A/B wall")
      peak=$(figure "$out" "A peak MiB")
      exits=$(grep -o '^A exit [0-9]*' "$out" | head -1)
      x=$(python3 -c "print('%.2f' % (float('${peak:-0}') / max(1, $file_mib)))")
      x_dom=-
      [ "$dom_s" != - ] && x_dom=$(ratio_of "${wall:-0}" "$dom_s")
      x_save=-
      case "${args[0]}" in send | send-mur | kns-register | mine) x_save=$(ratio_of "${wall:-0}" "$save_s") ;; esac
      printf '%-9s %-7s %-13s %9s %9s %7s %7s %7s %9s %7s %s\n' "$chain" "$which" "$label" "$wall" "$parse" \
        "$ratio" "$x_dom" "$x_save" "$peak" "$x" "${exits/A exit 0/}"
    done <<'LIST'
first-load
info
balance
mempool
kns-list
mur-balance
validate
send 0.001
send-mur 1
kns-register
mine 1
LIST
    rm -rf "$data"
  done
done
