#!/usr/bin/env bash
# make-manifest.sh COUNT: prints a manifest with COUNT active records (native and APK service
# records alternating) whose lists are close to a slot's capacity.
set -euo pipefail
count=${1:?usage: make-manifest.sh COUNT}
pad=$(printf '%040d' 0)
echo '{"records": ['
for ((i = 0; i < count; i++)); do
  [[ $i -gt 0 ]] && echo ','
  if ((i % 2 == 0)); then
    printf '{"slot": %d, "kind": "native", "generation": %d, "identifier": "native-%d",' "$i" "$i" "$i"
    printf ' "nativeName": "worker%d", "nativePath": "opt/vendor/bin/worker%d",' "$i" "$i"
    printf ' "arguments": ["--a=%s", "--b=%s", "--c=%s", "-v"],' "$pad" "$pad" "$pad"
    printf ' "environment": ["ENV_A=%s", "TZ=UTC"]}' "${pad:0:30}"
  else
    printf '{"slot": %d, "kind": "apkService", "generation": %d, "identifier": "apk-%d",' "$i" "$i" "$i"
    printf ' "apkName": "service%d", "apkPackage": "com.example.app%d",' "$i" "$i"
    printf ' "apkServiceClass": ".sync.BackgroundSyncService$Worker",'
    printf ' "apkHex64": "%s", "apkHex32": "%s",' "$(printf '%064x' "$i")" "$(printf '%032x' "$i")"
    printf ' "environment": ["MODE=%s", "LEVEL=3", "FLAGS="]}' "${pad:0:40}${pad:0:40}"
  fi
done
echo ']}'
