#!/usr/bin/env bash
# run-fuzzers.sh [SECONDS] [BUILD_DIR] [JOBS]: runs every fuzz target for SECONDS (default 60) on
# a copy of its seed corpus with its dictionary, JOBS targets at a time (default 1; each target is
# one process on one core), and fails if any of them finds something (an input that runs for 30 s,
# a wait for a lock or a hang, is one). Each target's log and its findings (crash-*, leak-*,
# timeout-*, ...) are left in BUILD_DIR/fuzz/findings/<target>/; the summaries are printed in the
# targets' order once all have run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$(cd "${2:-$root/build/fuzz}" && pwd)  # absolute: the targets that take paths chdir
jobs=${3:-1}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "run-fuzzers.sh: JOBS must be a positive number" >&2; exit 64; }

# The longest input of each target: room for a record file and a unit more (65,536 and 469
# bytes), and for a payload past the deployment record writer's 65,536 bytes. The manifests at
# the size limits (1 MiB) are written in a few bytes (fuzz_support.h, expandedText): inputs that
# long would make every mutation of them slow.
max_len() {
  case $1 in
    command_line_fuzzer | install_fuzzer) echo 4096 ;;
    fleet_reports_fuzzer) echo 32768 ;;
    *) echo 70000 ;;
  esac
}

# The dictionary a target's mutations draw words from, in fuzz/dictionaries/.
dictionary() {
  case $1 in
    manifest_fuzzer | store_words_fuzzer) echo manifest.dict ;;
    elf_build_note_fuzzer) echo elf.dict ;;
    command_line_fuzzer) echo command_line.dict ;;
    fleet_reports_fuzzer) echo fleet_reports.dict ;;
    install_fuzzer) echo install.dict ;;
    *) echo slot_payload.dict ;;
  esac
}

# fuzz TARGET SEEDS: one target's run; its exit status goes to its findings directory.
fuzz() {
  local target=$1 seeds=$2
  local work="$build/fuzz/work/$target" findings="$build/fuzz/findings/$target"
  local status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" -max_len="$(max_len "$target")" -timeout=30 \
    -dict="$root/fuzz/dictionaries/$(dictionary "$target")" "$work" "$seeds" >"$findings/log" 2>&1 ||
    status=$?
  echo "$status" >"$findings/status"
}

targets=()
for seeds in "$root"/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  targets+=("$target")
  work="$build/fuzz/work/$target"
  findings="$build/fuzz/findings/$target"
  rm -rf "$work"
  rm -f "$findings/status"
  mkdir -p "$work" "$findings"
  while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do
    wait -n || true
  done
  fuzz "$target" "$seeds" &
done
wait

failed=0
for target in "${targets[@]}"; do
  findings="$build/fuzz/findings/$target"
  echo "== $target: $seconds s"
  # The last progress line carries the coverage reached; the stat:: lines the totals.
  status=$(cat "$findings/status" 2>/dev/null || echo "none")
  if ! grep -E '^#[0-9]+' "$findings/log" | tail -n 1 ||
    ! grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$findings/log"; then
    echo "$target: its log has no progress or final statistics" >&2
    failed=1
  fi
  if [[ $status != 0 ]]; then
    grep -E 'property violated|ERROR|SUMMARY' "$findings/log" >&2 || true
    echo "$target: finding (exit status $status), see $findings" >&2
    failed=1
  fi
done
exit $failed
