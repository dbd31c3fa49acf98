#!/usr/bin/env bash
# run-fuzzers.sh [SECONDS] [BUILD_DIR]: runs every fuzz target for SECONDS (default 60) on a
# copy of its seed corpus and fails on the first finding. Findings (crash-*, leak-*, ...) are
# left in BUILD_DIR/fuzz/findings/<target>/.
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
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" -max_len=70000 "$work" "$seeds" 2>&1 |
    grep -E '^(stat::|#[0-9]+[[:space:]]+DONE|==[0-9]+==|SUMMARY|property violated)' || true
  # grep hides libFuzzer's progress lines; its own status decides.
  status=${PIPESTATUS[0]}
  if [[ $status -ne 0 ]]; then
    echo "$target: finding (exit status $status), see $findings" >&2
    exit 1
  fi
done
