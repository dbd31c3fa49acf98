#!/usr/bin/env bash
# run-process-bench.sh [RUNS] [WARMUP]: whole-process benchmark of business-inspect, with
# BoringSSL and with OpenSSL. For each library it builds an optimised configuration whose data
# directory lies in its build tree and provisions stores of 0, 64 and 128 active records. For
# each store it runs business-inspect, bench-floor and bench-floor-crypto (the floor linked to
# the same libcrypto without calling it) in turn, RUNS times each after WARMUP (defaults 2000
# and 200), and reports their medians and the ratios of the inspector to both floors, peak
# resident memory (GNU time -v), instruction counts (valgrind --tool=callgrind) and the
# inspector's heap allocations (valgrind's heap summary). Last, the inspector on the full store
# alternates with the inspector on the empty one: the cost of 128 active records.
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

allocations() {
  valgrind --tool=memcheck --leak-check=no "$@" 2>&1 >/dev/null |
    sed -n 's/^.*total heap usage: \([0-9,]*\) allocs.*/\1/p'
}

peak_rss_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p'
}

for crypto in BoringSSL OpenSSL; do
  build="$root/build/bench-$crypto"
  data="$build/data"
  second="$build/bench/second-data"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBUSINESS_CRYPTO="$crypto" -DBUSINESS_DATA_DIR="$data" >/dev/null
  cmake --build "$build" --target business-inspect business-provision bench-floor \
    bench-floor-crypto bench-inspect-second process_timer >/dev/null
  mkdir -p "$data" "$second" "$build/stores"
  rm -f "$data/.key" "$data/records.bin" "$second/records.bin"  # an earlier key's store is refused
  "$build/bin/business-provision" create-key "$data/.key" >/dev/null
  cp "$data/.key" "$second/.key"

  echo "== $crypto ($(readelf -d "$build/bin/business-inspect" | grep -c NEEDED) shared libraries needed)"
  for active in 0 64 128; do
    manifest="$build/stores/$active.json"
    "$root/bench/make-manifest.sh" "$active" >"$manifest"
    "$build/bin/business-provision" seal "$data/.key" "$manifest" "$data/records.bin" >/dev/null
    "$build/bin/business-inspect" >"$build/stores/$active.out"
    inputs=("$data/.key" "$data/records.bin" "$build/stores/$active.out")
    floor=("$build/bench/bench-floor" "${inputs[@]}")
    floor_crypto=("$build/bench/bench-floor-crypto" "${inputs[@]}")
    cmp -s <("${floor[@]}") "$build/stores/$active.out"

    echo "-- $active active records"
    "$build/bench/process_timer" "$runs" "$warmup" inspect -- "$build/bin/business-inspect" \
      -- floor -- "${floor[@]}" -- floor-crypto -- "${floor_crypto[@]}"
    echo "peak RSS (time -v): inspect $(peak_rss_kib "$build/bin/business-inspect") KiB," \
      "floor $(peak_rss_kib "${floor[@]}") KiB, floor-crypto $(peak_rss_kib "${floor_crypto[@]}") KiB"
    echo "instructions (callgrind): inspect $(instructions "$build/bin/business-inspect")," \
      "floor $(instructions "${floor[@]}"), floor-crypto $(instructions "${floor_crypto[@]}")"
    echo "heap allocations (memcheck): inspect $(allocations "$build/bin/business-inspect")"
    if [[ $active -eq 128 ]]; then
      cp "$data/records.bin" "$second/records.bin"  # for the growth run below
    fi
  done

  echo "-- 128 active records against 0"
  "$build/bin/business-provision" seal "$data/.key" "$build/stores/0.json" "$data/records.bin" \
    >/dev/null
  cmp -s <("$build/bench/bench-inspect-second") "$build/stores/128.out"
  "$build/bench/process_timer" "$runs" "$warmup" inspect-128 -- "$build/bench/bench-inspect-second" \
    -- inspect-0 -- "$build/bin/business-inspect"
done
