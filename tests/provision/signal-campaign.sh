#!/usr/bin/env bash
# signal-campaign.sh [--final-release] PROVISION [MANIFEST]: runs each writing command of business-provision once per
# system call it makes, with SIGINT, SIGTERM or SIGHUP delivered as that call is entered (strace's
# signal injection), and checks every run against the tool's promise: it ends by the signal with
# nothing changed and at most the line that it cancelled, or with its report, the new files in
# place and a last line that says they stay; no temporary file or staging directory is left.
# A signal at exit_group comes once the run is over, and one at the first execve before the
# program is there; neither is counted against it. Prints the
# count of trials per command and exits 1 when any broke the promise. --final-release signals
# only the last change of the signal mask, where a run lets the signals it held through.
set -uo pipefail
only_final=""
if [[ ${1:-} == --final-release ]]; then
  only_final=1
  shift
fi
provision=$(realpath "${1:?usage: signal-campaign.sh [--final-release] PROVISION [MANIFEST]}")
manifest=$(realpath "${2:-$(dirname "$0")/../../examples/demo-records.json}")
# shellcheck source=../support/strace-trials.sh
source "$(dirname "$0")/../support/strace-trials.sh"
requireStrace signal-campaign.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base=$work/base
mkdir "$base"
(cd "$base" && "$provision" create-key k >/dev/null && cp "$manifest" m.json &&
  "$provision" seal k m.json r.bin >/dev/null 2>&1) || exit 2

# A listing of a directory's files with their contents' hashes, to compare before and after.
snapshot() { (cd "$1" && find . -mindepth 1 -printf '%p %y\n' | sort && find . -type f -exec sha256sum {} + | sort); }

failures=0
total=0
trial() { # NAME SIGNAL CALL OCCURRENCE ARGS...
  local name=$1 signal=$2 call=$3 occurrence=$4
  shift 4
  # A dry run holds no signal back: one ends it at once, its report cut short, and changes nothing.
  local dryRun=""
  [[ $name == *--dry-run* ]] && dryRun=1
  local dir=$work/run
  rm -rf "$dir" && cp -a "$base" "$dir"
  local before status out err
  before=$(snapshot "$dir")
  # The subshell ends normally with strace's status, so that no shell reports the signal.
  (
    cd "$dir" && strace -qq -o /dev/null -e trace="$call" \
      -e inject="$call":signal="$signal":when="$occurrence" \
      "$provision" "$@" >"$work/out" 2>"$work/err"
  ) 2>/dev/null
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  total=$((total + 1))
  local problem=""
  local signalNumber
  signalNumber=$(kill -l "$signal")
  if [[ -n $(find "$dir" -name '*.tmp.*' -print -quit) ]]; then
    problem="a temporary file or staging directory is left"
  elif ((status == 128 + signalNumber)); then
    if [[ -n $dryRun ]]; then
      [[ $(snapshot "$dir") == "$before" ]] || problem="the dry run changed a file"
    elif [[ $(snapshot "$dir") == "$before" ]]; then
      [[ -z $out ]] || problem="nothing changed, but it printed a report"
      [[ -z $err || $err == *"interrupted by SIG$signal before"* ]] ||
        problem="nothing changed, but it said: $err"
    else
      [[ -n $out ]] || problem="the new files are in place, but no report"
      [[ $err == *"interrupted by SIG$signal after"*"stay"* ]] ||
        problem="the new files are in place, but no line says they stay: $err"
    fi
  elif ((status == 0)); then
    [[ $call == exit_group || ($call == execve && $occurrence == 1) ]] ||
      problem="the signal went unnoticed (exit 0)"
  else
    problem="exit status $status: $err"
  fi
  if [[ -n $problem ]]; then
    failures=$((failures + 1))
    echo "FAIL $name, SIG$signal at $call #$occurrence: $problem" >&2
  fi
}

campaign() { # NAME ARGS...
  local name=$1
  shift
  local dir=$work/run
  rm -rf "$dir" && cp -a "$base" "$dir"
  (cd "$dir" && strace -qq -o "$work/calls" "$provision" "$@" >/dev/null 2>&1)
  # The calls in order, each with its occurrence among calls of its name.
  local calls=() occurrences=() line call
  declare -A seen=()
  while IFS= read -r line; do
    call=${line%%(*}
    [[ $call =~ ^[a-z_0-9]+$ ]] || continue
    seen[$call]=$((${seen[$call]:-0} + 1))
    calls+=("$call")
    occurrences+=("${seen[$call]}")
  done <"$work/calls"
  local picked=("${!calls[@]}")
  if [[ -n $only_final ]]; then
    picked=()
    for i in "${!calls[@]}"; do
      [[ ${calls[i]} == rt_sigprocmask ]] && picked=("$i")
    done
  fi
  local before=$total i signal
  for signal in INT TERM HUP; do
    for i in "${picked[@]}"; do
      trial "$name" "$signal" "${calls[i]}" "${occurrences[i]}" "$@"
    done
  done
  echo "$name: $((total - before)) trials (${#picked[@]} of ${#calls[@]} system calls, 3 signals)"
}

campaign create-key create-key new.key
campaign seal seal k m.json r.bin
campaign "seal --dry-run" seal --dry-run k m.json r.bin
campaign rekey rekey k new.key r.bin new.bin
campaign stage stage k r.bin pair
echo "$total trials, $failures broke the promise"
((failures == 0))
