#!/usr/bin/env bash
# signal-at-release.sh INSTALLER INSPECTOR PROVISION MANIFEST PARENT: runs each command of
# business-install that changes or finds the live pair with SIGINT, SIGTERM or SIGHUP delivered
# as it lets its held signals through (strace's signal injection at each change of the signal
# mask after the first, which holds them back), and checks each run: its report on standard output, then the line that says what
# stays live, then the end by the signal, with the reported pair live. INSTALLER and INSPECTOR are
# built for PARENT/.business.d and PARENT/.business, which this script lays out as init does.
set -uo pipefail
usage="usage: signal-at-release.sh INSTALLER INSPECTOR PROVISION MANIFEST PARENT"
installer=$(realpath "${1:?$usage}")
inspector=$(realpath "${2:?$usage}")
provision=$(realpath "${3:?$usage}")
manifest=$(realpath "${4:?$usage}")
parent=${5:?$usage}
# shellcheck source=../support/strace-trials.sh
source "$(dirname "$0")/../support/strace-trials.sh"
requireStrace signal-at-release.sh
work=$(mktemp -d)
trap 'rm -rf "$work" "$parent"' EXIT
# Two pairs under one key, the same records sealed twice (so other bytes), staged as the installer
# takes them.
(cd "$work" && "$provision" create-key k >/dev/null &&
  "$provision" seal k "$manifest" a.bin >/dev/null 2>&1 &&
  "$provision" seal k "$manifest" b.bin >/dev/null 2>&1 &&
  "$provision" stage k a.bin a >/dev/null && "$provision" stage k b.bin b >/dev/null) || exit 2

# The first pair a line names: the live one, in every report and in status.
pairOf() { grep -o -m 1 'pair-[0-9a-f]\{16\}' | head -n 1; }

# A device as init leaves it, with the pairs named (in order) installed; names[PAIR] is what the
# installer called each.
declare -A names=()
device() {
  rm -rf "$parent" && mkdir -p "$parent" && mkdir -m 0700 "$parent/.business.d" &&
    ln -s .business.d/current "$parent/.business" || exit 2
  local pair
  for pair in "$@"; do
    names[$pair]=$("$installer" "$work/$pair" | pairOf)
    [[ -n ${names[$pair]} ]] || exit 2
  done
}
device a b
[[ ${names[a]} != "${names[b]}" ]] || { echo "the two pairs have one name" >&2; exit 2; }

failures=0
total=0
trial() { # NAME REPORT LINE LIVE SETUP... -- ARGS...: LINE ends the line on standard error
  local name=$1 report=$2 line=$3 live=$4
  shift 4
  local setup=()
  while [[ $1 != -- ]]; do setup+=("$1") && shift; done
  shift
  device "${setup[@]}"
  strace -qq -o "$work/calls" -e trace=rt_sigprocmask "$installer" "$@" >/dev/null 2>&1
  # The first change holds the signals back; every later one lets them through again.
  local last occurrence signal
  last=$(grep -c '^rt_sigprocmask' "$work/calls")
  for occurrence in $(seq 2 "$last"); do
  for signal in INT TERM HUP; do
    device "${setup[@]}"
    # strace ends by the signal that ended the installer; the subshell, quiet about it, exits
    # with its status, so that no shell reports the signal.
    (
      strace -qq -o /dev/null -e trace=rt_sigprocmask \
        -e inject=rt_sigprocmask:signal="$signal":when="$occurrence" \
        "$installer" "$@" >"$work/out" 2>"$work/err"
      exit $?
    ) 2>/dev/null
    local status=$? problem=""
    total=$((total + 1))
    if ((status != 128 + $(kill -l "$signal"))); then
      problem="exit status $status, not the end by the signal"
    elif [[ $(cat "$work/out") != "$report"* ]]; then
      problem="no report: $(cat "$work/out")"
    elif [[ $(cat "$work/err") != "business-install: "*": interrupted by SIG$signal "*"$line" ]]; then
      problem="no line that says what stays: $(cat "$work/err")"
    elif ! "$inspector" >/dev/null; then
      problem="business-inspect fails on what is live"
    elif [[ $(pairOf <"$work/out") != "${names[$live]}" ||
      $("$installer" status | pairOf) != "${names[$live]}" ]]; then
      problem="the report or status does not name pair $live (${names[$live]}) as live"
    fi
    if [[ -n $problem ]]; then
      failures=$((failures + 1))
      echo "FAIL $name, SIG$signal at rt_sigprocmask #$occurrence of $last: $problem" >&2
    fi
  done
  done
}

trial "a first install" "installed $work/a" "so the run finished; it stays live" a -- "$work/a"
trial "an install over a live pair" "installed $work/b" "so the run finished; it stays live" b \
  a -- "$work/b"
trial "the live pair again" "$work/b holds the live pair" "so it finished; nothing changed" b \
  a b -- "$work/b"
trial "a rollback" "rolled back" "so the run finished; it stays live" a a b -- rollback
echo "$total trials, $failures broke the promise"
((failures == 0))
