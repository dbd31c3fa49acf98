#!/usr/bin/env bash
# check-layers.sh: the folders of business-provision include only the folders below them, and
# no header includes itself round a cycle. From the bottom up:
#   text elf manifest fleet store messages commands cli, then main.cc
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/tools/provision"

layers=(text elf manifest fleet store messages commands cli)
rank() {
  local i
  for i in "${!layers[@]}"; do [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo "${#layers[@]}"  # main.cc stands above every folder
}

status=0
while IFS= read -r file; do
  folder=${file%%/*}
  [[ $file == */* ]] || folder=main
  own=$(rank "$folder")
  while IFS= read -r included; do
    [[ -n $included ]] || continue
    if [[ $included != */* ]]; then
      echo "$file: includes tools/provision/$included, which is in no folder" >&2
      status=1
      continue
    fi
    theirs=$(rank "${included%%/*}")
    if ((theirs > own)); then
      echo "$file: includes tools/provision/$included, a folder above its own" >&2
      status=1
    fi
  done < <(sed -n 's|^#include "tools/provision/\(.*\)"$|\1|p' "$file")
done < <(find . -name '*.cc' -o -name '*.h' | sed 's|^\./||' | sort)

# Cycles among the headers: a depth-first walk that meets a header still on its path.
declare -A state
cycle=0
visit() {
  local header=$1 next
  state[$header]=open
  while IFS= read -r next; do
    [[ -n $next && -f $next ]] || continue
    if [[ ${state[$next]:-} == open ]]; then
      echo "include cycle through tools/provision/$header and tools/provision/$next" >&2
      cycle=1
    elif [[ -z ${state[$next]:-} ]]; then
      visit "$next"
    fi
  done < <(sed -n 's|^#include "tools/provision/\(.*\)"$|\1|p' "$header")
  state[$header]=done
}
while IFS= read -r header; do
  [[ -n ${state[$header]:-} ]] || visit "$header"
done < <(find . -name '*.h' | sed 's|^\./||' | sort)
((cycle == 0)) || status=1

[[ $status -eq 0 ]] && echo "business-provision: every include points down, and no header cycle"
exit $status
