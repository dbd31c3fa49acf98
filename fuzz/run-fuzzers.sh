#!/usr/bin/env bash
# run-fuzzers.sh [SECONDS] [BUILD_DIR]: runs every fuzz target for SECONDS (default 60) on a
# copy of its seed corpus and fails on the first finding. Each target's log and its findings
# (crash-*, leak-*, ...) are left in BUILD_DIR/fuzz/findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build/fuzz}

for seeds in "$root"/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  work="$build/fuzz/work/$target"
  findings="$build/fuzz/findings/$target"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  echo "== $target: $seconds s"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" -max_len=70000 "$work" "$seeds" >"$findings/log" 2>&1 ||
    status=$?
  # The last progress line carries the coverage reached; the stat:: lines the totals.
  grep -E '^#[0-9]+' "$findings/log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$findings/log"
  if [[ $status -ne 0 ]]; then
    grep -E 'property violated|ERROR|SUMMARY' "$findings/log" >&2 || true
    echo "$target: finding (exit status $status), see $findings" >&2
    exit 1
  fi
done
