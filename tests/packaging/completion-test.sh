#!/usr/bin/env bash
# completion-test.sh COMPLETION_FILE: runs the bash completion of business-provision on command
# lines as bash would hand them over, with the bash-completion package's helpers when they are
# installed and with bash alone.
set -uo pipefail
completion=$(realpath "${1:?usage: completion-test.sh COMPLETION_FILE}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch business.key records.json records.bin -- -dash.json

checks=0
failures=0
# complete WORD...: the sorted candidates for the last word of "business-provision WORD...".
complete_line() {
  COMP_WORDS=(business-provision "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _business_provision
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ' -
}
expect() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  checks=$((checks + 1))
  if [[ $got != "$expected" ]]; then
    echo "FAIL ($mode): business-provision $*: expected '$expected', got '$got'" >&2
    failures=$((failures + 1))
  fi
}

run_cases() {
  expect "build-id check create-key fleet help inspect key-id rekey seal show stage" ""
  expect "seal show stage" s
  expect "key-id" k
  expect "--help --version" --
  expect "--help --version -h" -
  expect "" --version ch  # --version stands alone
  expect "-- --dry-run --force --help --strict-generations --version" seal --
  expect "--dry-run" seal business.key --d
  expect "--strict-generations" seal --force --s
  expect "-- --help" check business.key --
  expect "-- --help --version" rekey --
  expect "--force" seal business.key records.json records.bin --f
  expect "build-id check create-key fleet inspect key-id rekey seal show stage" help ""
  expect "" help seal ""
  expect "business.key" create-key bu
  expect "records.bin records.json" seal business.key rec
  expect "records.bin records.json" seal --force business.key rec
  expect "records.bin records.json" check rec
  expect "records.bin records.json" check business.key rec
  expect "records.bin records.json" rekey business.key new.key rec
  expect "records.bin records.json" rekey business.key new.key records.bin rec
  expect "business.key" key-id bu
  expect "records.bin records.json" build-id rec
  expect "-dash.json" seal -- -d
  expect "-dash.json" show business.key -- -d
  # Once every operand is there, nothing more: "-" is the manifest, and "--" no operand.
  expect "" create-key business.key ""
  expect "" seal business.key records.json records.bin ""
  expect "" seal business.key - records.bin ""
  expect "" seal --dry-run business.key records.json records.bin ""
  expect "" check business.key records.json ""
  expect "" check business.key - ""
  expect "" check - ""
  # --version after an operand is a usage error, so it is not offered there.
  expect "-- --dry-run --force --help --strict-generations" seal business.key --
  expect "" show business.key records.bin ""
  expect "" inspect business.key -- records.bin ""
  expect "" rekey business.key new.key records.bin new.bin ""
  expect "" key-id business.key ""
  expect "records.bin records.json" stage business.key rec
  expect "" stage business.key records.bin new ""
  expect "" build-id records.bin rec
  # fleet takes manifests, then the reports: any number of files, and --json.
  expect "records.bin records.json" fleet records.json records.json rec
  expect "--json" fleet records.json --j
}

source "$completion"
mode="bash alone"
unset -f _init_completion 2>/dev/null
run_cases
for helpers in /usr/share/bash-completion/bash_completion; do
  [[ -r $helpers ]] || continue
  # shellcheck disable=SC1090
  source "$helpers"
  source "$completion"
  mode="with bash-completion"
  run_cases
done

echo "$((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
