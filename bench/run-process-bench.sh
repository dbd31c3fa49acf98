#!/usr/bin/env bash
# run-process-bench.sh [RUNS] [WARMUP]: whole-process benchmark of business-inspect against
# bench-floor, with BoringSSL and with OpenSSL. For each library it builds an optimised
# configuration whose data directory lies in its build tree, provisions stores of 0, 64 and 128
# active records, and for each store reports the median wall times of the two programs run
# alternately (RUNS each after WARMUP, defaults 2000 and 200), their ratio, peak resident memory
# (GNU time -v), and instruction counts (valgrind --tool=callgrind).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2000}
warmup=${2:-200}

instructions() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  sed -n 's/^summary: //p' "$out"
  rm -f "$out"
}

peak_rss_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p'
}

for crypto in BoringSSL OpenSSL; do
  build="$root/build/bench-$crypto"
  data="$build/data"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBUSINESS_CRYPTO="$crypto" -DBUSINESS_DATA_DIR="$data" >/dev/null
  cmake --build "$build" --target business-inspect business-provision bench-floor process_timer \
    >/dev/null
  mkdir -p "$data" "$build/stores"
  rm -f "$data/.key" "$data/records.bin"  # a store of an earlier key would be refused
  "$build/bin/business-provision" create-key "$data/.key" >/dev/null

  echo "== $crypto ($(readelf -d "$build/bin/business-inspect" | grep -c NEEDED) shared libraries needed)"
  for active in 0 64 128; do
    manifest="$build/stores/$active.json"
    "$root/bench/make-manifest.sh" "$active" >"$manifest"
    "$build/bin/business-provision" seal "$data/.key" "$manifest" "$data/records.bin" >/dev/null
    "$build/bin/business-inspect" >"$build/stores/$active.out"
    floor=("$build/bench/bench-floor" "$data/.key" "$data/records.bin" "$build/stores/$active.out")
    cmp -s <("${floor[@]}") "$build/stores/$active.out"

    echo "-- $active active records"
    "$build/bench/process_timer" "$runs" "$warmup" inspect -- "$build/bin/business-inspect" \
      -- floor -- "${floor[@]}"
    echo "peak RSS (time -v): inspect $(peak_rss_kib "$build/bin/business-inspect") KiB," \
      "floor $(peak_rss_kib "${floor[@]}") KiB"
    echo "instructions (callgrind): inspect $(instructions "$build/bin/business-inspect")," \
      "floor $(instructions "${floor[@]}")"
  done
done
