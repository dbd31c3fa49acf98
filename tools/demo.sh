#!/usr/bin/env bash
# demo.sh BUILD_DIR: provisions a key and the demo store in the data directory that BUILD_DIR's
# inspector was built for, then runs the inspector and shows its output and exit status.
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
data=$(sed -n 's/^BUSINESS_DATA_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")

mkdir -p "$data"
chmod 700 "$data"
"$build/bin/business-provision" create-key "$data/.key"
"$build/bin/business-provision" seal "$data/.key" "$root/examples/demo-records.json" \
  "$data/records.bin"

echo
echo "\$ business-inspect    # reads $data/.key and $data/records.bin"
status=0
"$build/bin/business-inspect" || status=$?
echo "exit status: $status"
