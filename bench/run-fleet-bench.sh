#!/usr/bin/env bash
# run-fleet-bench.sh PROVISION [DEVICES] [SMALL]: the fleet view against a generated fleet
# (bench/make-fleet.sh) of DEVICES devices (default 100000) of 128 records each, as one stream
# in a file: the time of business-provision fleet on it beside `cut -f1` of the same file to
# /dev/null (the floor of a program that reads every line once) and beside
# awk -F'\t' '{c[$1]++}' (what counting the devices takes), the best of 3 rounds that take
# turns; then peak resident memory (GNU time) at SMALL devices (default DEVICES / 10) and at
# DEVICES. The file stays in the page cache between runs, so reading it costs no disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
provision=${1:?usage: run-fleet-bench.sh PROVISION [DEVICES] [SMALL]}
devices=${2:-100000}
small=${3:-$((devices / 10))}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$root/bench/make-manifest.sh" 128 >"$scratch/older.json"
# The newest version: every generation raised, so every record line differs from the older's.
sed 's/"generation": \([0-9]*\)/"generation": 1\1/' "$scratch/older.json" >"$scratch/newest.json"
"$provision" check "$scratch/newest.json" >"$scratch/newest.lines"
"$provision" check "$scratch/older.json" >"$scratch/older.lines"
for count in "$small" "$devices"; do
  "$root/bench/make-fleet.sh" "$count" "$scratch/newest.lines" "$scratch/older.lines" \
    >"$scratch/fleet-$count.tsv"
done
provision=$(realpath "$provision")
cd "$scratch"
fleet=("$provision" fleet newest.json older.json)
stream=fleet-$devices.tsv

# seconds COMMAND...: the wall time of one run of COMMAND, its output to /dev/null.
seconds() {
  local start=$EPOCHREALTIME status=0
  "$@" >/dev/null 2>&1 || status=$?
  ((status <= 1)) || { echo "run-fleet-bench.sh: $* ended with $status" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}
best() { printf '%s\n' "$@" | sort -n | head -1; }

cat "$stream" >/dev/null  # into the page cache
declare -a view=() floor=() counted=()
for round in 1 2 3; do
  view+=("$(seconds "${fleet[@]}" "$stream")")
  floor+=("$(seconds cut -f1 "$stream")")
  counted+=("$(seconds awk -F'\t' '{c[$1]++}' "$stream")")
done
v=$(best "${view[@]}")
f=$(best "${floor[@]}")
c=$(best "${counted[@]}")
# rss STREAM: the peak resident memory of the fleet view on STREAM, in KiB (it exits 1, as
# not every device is current).
rss() {
  { /usr/bin/time -v "${fleet[@]}" "$1" 2>&1 >/dev/null || true; } |
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p'
}
rss_small=$(rss "fleet-$small.tsv")
rss_large=$(rss "$stream")
"${fleet[@]}" "$stream" 2>/dev/null | head -1 || true
awk -v d="$devices" -v s="$small" -v v="$v" -v f="$f" -v c="$c" -v rs="$rss_small" \
  -v rl="$rss_large" -v bytes="$(stat -c %s "$stream")" -v lines="$(wc -l <"$stream")" 'BEGIN {
    printf "fleet of %d devices (%d lines, %.0f MB): fleet %.3f s, %.2fx the floor (cut -f1 %.3f s); awk count %.3f s (%.2fx)\n",
      d, lines, bytes / 1e6, v, v / f, f, c, c / f
    printf "fleet peak RSS: %d KiB at %d devices, %d KiB at %d devices (%+.1f%%)\n",
      rs, s, rl, d, (rl - rs) * 100 / rs
  }'
