#!/usr/bin/env bash
# device-steps-test.sh PROVISION SOURCE_DIR: the steps that put a staged pair on a debug device
# are written out in several places; each must give them as `business-provision stage --help`
# does, line for line among the document's adb commands (the man page's after its "$ " prompt,
# its output between them left out; "stage" or "DIR" for the directory that stage made).
set -uo pipefail
provision=${1:?usage: device-steps-test.sh PROVISION SOURCE_DIR}
source_dir=${2:?usage: device-steps-test.sh PROVISION SOURCE_DIR}
expected=$("$provision" stage --help | sed -n 's/^  \(adb .*\)$/\1/p')
if [[ $(wc -l <<<"$expected") -lt 4 ]]; then
  echo "stage --help gives no adb steps" >&2
  exit 1
fi
first=$(head -n 1 <<<"$expected")
last=$(tail -n 1 <<<"$expected")
failures=0
for doc in README.md docs/operator-guide.md docs/platform-integration.md docs/man/business-install.8; do
  # The first block that starts as the steps start and ends as they end.
  found=$(sed -e 's/^\$ //' -e 's#^adb push stage #adb push DIR #' "$source_dir/$doc" |
    grep '^adb ' | awk -v first="$first" -v last="$last" '
      !inside && $0 == first { block = ""; inside = 1 }
      inside { block = block $0 "\n" }
      inside && $0 == last && block != first "\n" { printf "%s", block; exit }')
  if [[ $found != "$expected" ]]; then
    failures=$((failures + 1))
    echo "$doc does not give the steps of stage --help:" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found") >&2
  fi
done
((failures == 0)) && echo "the device steps agree in stage --help and 4 documents"
