#!/usr/bin/env bash
# check-man-pages.sh: lints the manual pages with mandoc at its strictest level (style). A
# reference between the project's own pages is the one report allowed: they are not installed
# where mandoc looks while they are checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v mandoc >/dev/null || { echo "check-man-pages.sh: mandoc is not installed" >&2; exit 1; }

pages=("$root"/docs/man/*.[18])
own=$(for page in "${pages[@]}"; do basename "$page" | sed 's/\.[18]$//'; done | paste -sd'|')
status=0
for page in "${pages[@]}"; do
  report=$(mandoc -T lint -W style "$page" 2>&1 || true)
  report=$(grep -vE "STYLE: referenced manual not found: Xr ($own) [18]( \(|$)" <<<"$report" || true)
  if [[ -n $report ]]; then
    echo "$report" >&2
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "manual pages: ${#pages[@]} pages lint clean"
exit $status
