#!/usr/bin/env bash
# check-file-heads.sh: every header of the tree opens with a comment that says what it is for,
# right after its #pragma once. Prints each header that does not, and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=0
while IFS= read -r header; do
  [[ -f $header ]] || continue
  # The first line that is neither blank nor the #pragma once.
  first=$(grep -v -m1 -E '^[[:space:]]*(#pragma once)?[[:space:]]*$' "$header" || true)
  case $first in
    //* | /\**) ;;
    *)
      echo "$header: no opening comment after #pragma once"
      missing=$((missing + 1))
      ;;
  esac
done < <(find . \( -path ./build -o -path ./.git \) -prune -o -name '*.h' -print | sed 's|^\./||' | sort)

if ((missing > 0)); then
  echo "check-file-heads.sh: $missing header(s) without an opening comment" >&2
  exit 1
fi
