#!/usr/bin/env bash
# make-manifest.sh COUNT: prints a manifest with COUNT active native records in slots 0 to
# COUNT-1, each as large as a slot allows: identifier and name of 31 bytes, a program path of
# 127, and 7 arguments and 7 environment entries of 16 and 17 bytes that fill the 264 bytes the
# two lists share (2 + 7 * 2 + 116 bytes each). Every string is longer than a std::string holds
# inline. Native records are the only kind with both lists.
set -euo pipefail
count=${1:?usage: make-manifest.sh COUNT}

# padded TEXT LENGTH: TEXT followed by zeros up to LENGTH bytes.
padded() {
  local zeros
  zeros=$(printf '%0*d' "$2" 0)
  printf '%s' "$1${zeros:0:$(($2 - ${#1}))}"
}

# list PREFIX: the 7 entries of a list, quoted and separated by commas: 4 of 17 bytes, 3 of 16.
list() {
  local k entries=()
  for k in 1 2 3 4 5 6 7; do
    entries+=("\"$(padded "$1$k=" $((k <= 4 ? 17 : 16)))\"")
  done
  local IFS=,
  printf '%s' "${entries[*]}"
}

arguments="[$(list --option)]"
environment="[$(list VARIABLE_)]"
segment=$(padded vendor-business-programs- 31)
echo '{"records": ['
for ((i = 0; i < count; i++)); do
  [[ $i -gt 0 ]] && echo ','
  printf '{"slot": %d, "kind": "native", "generation": %d, "identifier": "%s",' \
    "$i" "$i" "$(padded "native-record-$i-" 31)"
  printf ' "nativeName": "%s", "nativePath": "%s/%s/%s/%s",' "$(padded "service-$i-" 31)" \
    "$segment" "$segment" "$segment" "$(padded "worker-$i-" 31)"
  printf ' "arguments": %s, "environment": %s}' "$arguments" "$environment"
done
echo ']}'
