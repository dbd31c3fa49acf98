#!/usr/bin/env bash
# zsh-completion-test.sh COMPLETION_DIR: loads the zsh completion of business-provision from
# COMPLETION_DIR through compinit in an interactive zsh on a pseudo-terminal, presses Tab on
# command lines and compares the candidates the completion adds with the expected ones.
set -uo pipefail
dir=$(realpath "${1:?usage: zsh-completion-test.sh COMPLETION_DIR}")
command -v zsh >/dev/null || { echo "zsh-completion-test.sh: zsh is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
cd "$work/files" || exit 1
touch business.key records.json records.bin -- -dash.json

# Each case: the expected candidates, sorted and joined by spaces, a bar, and the words after
# "business-provision " on the line when Tab is pressed.
cases=$(cat <<'CASES'
build-id check create-key fleet help inspect key-id rekey seal show stage|
seal show stage|s
key-id|k
--help --version|--
--help --version -h|-
|--version ch
--dry-run --force --help --strict-generations --version|seal --
--dry-run|seal business.key --d
--strict-generations|seal --force --s
--help --version|check business.key --
--help|rekey --h
build-id check create-key fleet inspect key-id rekey seal show stage|help 
|help seal 
business.key|create-key bu
records.bin records.json|seal business.key rec
records.bin records.json|seal --force business.key rec
records.bin records.json|check rec
records.bin records.json|check business.key rec
records.bin records.json|rekey business.key new.key rec
records.bin records.json|rekey business.key new.key records.bin rec
business.key|key-id bu
records.bin records.json|build-id rec
-dash.json|seal -- -d
|create-key business.key 
|seal business.key records.json records.bin 
|seal business.key - records.bin 
|check business.key records.json 
|show business.key records.bin rec
|inspect business.key -- records.bin 
|rekey business.key new.key records.bin new.bin 
|key-id business.key 
|build-id records.bin rec
records.bin records.json|fleet records.json records.json rec
--json|fleet records.json --j
CASES
)

# The driver runs in zsh: one interactive shell on a pseudo-terminal takes every line in turn.
# There, compadd is redefined to write each candidate it adds to the capture file (its calls with
# -O, -A or -D only sort matches out and add none), and Tab runs the completion and then writes
# a marker. The driver waits for the marker before it clears the
# line and types the next one: zsh does not complete while more input is waiting.
capture=$work/capture
cat >"$work/driver.zsh" <<'DRIVER'
zmodload zsh/zpty || exit 1
dir=$1 capture=$2 cases=$3
# waitFor LINE: until the capture file holds LINE, for at most 10 s. What the shell writes on
# the terminal is read meanwhile, so that it never waits for room to write, and kept in screen.
screen=
waitFor() {
  local i output
  for i in {1..200}; do
    while zpty -r -t shell output; do screen+=$output; done
    grep -qx -- "$1" $capture && return 0
    sleep 0.05
  done
  print -r -- "zsh-completion-test.sh: no $1 from zsh; the terminal's last lines:" >&2
  print -r -- "$screen" | cat -v | tail -5 >&2
  return 1
}
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell "compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a added; builtin compadd -O added \"\$@\"; print -rl -- \$added >> ${(q)capture}
  builtin compadd \"\$@\"
}"
zpty -w shell "integer cases=0
complete-and-mark() { zle complete-word; print -r -- __case_\$((cases++)) >> ${(q)capture}; }
zle -N complete-and-mark; bindkey '^I' complete-and-mark; print -r -- __ready >> ${(q)capture}"
waitFor __ready || exit 1
integer n=0
while IFS='|' read -r expected words; do
  zpty -w -n shell "business-provision $words"$'\t'
  waitFor __case_$((n++)) || exit 1
  zpty -w -n shell $'\x15'
done < $cases
zpty -d shell
DRIVER
printf '%s\n' "$cases" >"$work/cases"
: >"$capture"
zsh -f "$work/driver.zsh" "$dir" "$capture" "$work/cases" || exit 1

checks=0
failures=0
n=0
while IFS='|' read -r expected words; do
  # The candidates between the marker before and this case's marker.
  got=$(awk -v mark="__case_$n" '
    $0 == mark { exit } /^__/ { lines = ""; next } { lines = lines $0 "\n" }
    END { printf "%s", lines }' "$capture" | grep -v '^$' | sort -u | paste -sd' ' -)
  checks=$((checks + 1))
  if [[ $got != "$expected" ]]; then
    echo "FAIL: business-provision $words<Tab>: expected '$expected', got '$got'" >&2
    failures=$((failures + 1))
  fi
  n=$((n + 1))
done <"$work/cases"

echo "$((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
