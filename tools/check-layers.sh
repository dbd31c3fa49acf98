#!/usr/bin/env bash
# check-layers.sh: every folder of the tree includes only the folders below it, and no header
# includes itself round a cycle. From the bottom up:
#   common; model, container; validation; records, keystore; inspect, words;
#   tools/provision (system text elf manifest fleet store messages commands cli, then main.cc);
#   installer
# The operator's tool and the device's installer stand side by side: neither includes the other,
# and what they share is in words/. Tests, benchmarks and fuzzers stand above them all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The folders each product folder may include besides its own.
declare -A below=(
  [common]=""
  [model]="common"
  [container]="common"
  [validation]="common model"
  [records]="common model validation"
  [keystore]="common container"
  [inspect]="common model container validation records keystore"
  [words]="common model container validation records keystore"
  [tools/provision]="common model container validation records keystore inspect words"
  [installer]="common model container validation records keystore words"
)
# Above every product folder: they may include any of them, and nothing includes them.
above=(tests bench fuzz)

# The top folder of a path: tools/provision counts as one.
folderOf() {
  case $1 in
    tools/provision/*) echo tools/provision ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

# The folders of business-provision, from the bottom up.
layers=(system text elf manifest fleet store messages commands cli)
rank() {
  local i
  for i in "${!layers[@]}"; do [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo "${#layers[@]}"  # main.cc stands above every folder
}

includesOf() { sed -n 's|^#include "\([^"]*\)"$|\1|p' "$1"; }

# Every source of the tree but the builds': one in a folder this check does not know fails, so
# that a new folder is given its place here before it is used.
sourcesOf() {
  find . \( -path ./build -o -path ./.git \) -prune -o -type f \( "$@" \) -print | sed 's|^\./||' |
    sort
}

status=0
while IFS= read -r file; do
  own=$(folderOf "$file")
  if [[ -z $own ]] || [[ -z ${below[$own]+set} && " ${above[*]} " != *" $own "* ]]; then
    echo "$file: is in no folder this check places" >&2
    status=1
    continue
  fi
  while IFS= read -r included; do
    [[ -n $included ]] || continue
    theirs=$(folderOf "$included")
    [[ -n $theirs && $theirs != "$own" ]] || continue
    if [[ " ${above[*]} " == *" $own "* ]]; then
      continue
    elif [[ -z ${below[$theirs]+set} ]]; then
      echo "$file: includes $included, from $theirs, which no product folder may include" >&2
      status=1
    elif [[ " ${below[$own]} " != *" $theirs "* ]]; then
      echo "$file: includes $included, from $theirs, which is not below $own" >&2
      status=1
    fi
  done < <(includesOf "$file")
  # Within the operator's tool, its own folders.
  if [[ $own == tools/provision ]]; then
    inner=${file#tools/provision/}
    folder=${inner%%/*}
    [[ $inner == */* ]] || folder=main
    mine=$(rank "$folder")
    while IFS= read -r included; do
      [[ -n $included ]] || continue
      if [[ $included != */* ]]; then
        echo "$file: includes tools/provision/$included, which is in no folder" >&2
        status=1
      elif (($(rank "${included%%/*}") > mine)); then
        echo "$file: includes tools/provision/$included, a folder above its own" >&2
        status=1
      fi
    done < <(sed -n 's|^#include "tools/provision/\(.*\)"$|\1|p' "$file")
  fi
done < <(sourcesOf -name '*.cc' -o -name '*.h' -o -name '*.c')

# Cycles among the headers: a depth-first walk that meets a header still on its path.
declare -A state
cycle=0
visit() {
  local header=$1 next
  state[$header]=open
  while IFS= read -r next; do
    [[ -n $next && -f $next ]] || continue
    if [[ ${state[$next]:-} == open ]]; then
      echo "include cycle through $header and $next" >&2
      cycle=1
    elif [[ -z ${state[$next]:-} ]]; then
      visit "$next"
    fi
  done < <(includesOf "$header")
  state[$header]=done
}
while IFS= read -r header; do
  [[ -n ${state[$header]:-} ]] || visit "$header"
done < <(sourcesOf -name '*.h')
((cycle == 0)) || status=1

[[ $status -eq 0 ]] && echo "every include points down, and no header cycle"
exit $status
