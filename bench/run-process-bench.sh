#!/usr/bin/env bash
# run-process-bench.sh [RUNS] [WARMUP]: whole-process benchmark of business-inspect, with
# BoringSSL and with OpenSSL. For each library it builds an optimised configuration whose data
# directory lies in its build tree, with an empty store there (0 active records) and a full one
# (128 active records as large as a slot allows, bench/make-manifest.sh) in the data directory
# of a second inspector. One process_timer run takes turns between the inspector on the full
# store, the inspector on the empty store, bench-floor and bench-floor-crypto (the floor linked
# to the same libcrypto without calling it; both floors read the full store and write its
# report), RUNS times each after WARMUP (defaults 2000 and 200), so that every ratio comes from
# the same run. The same run takes turns with a probe build of the four programs
# (BUSINESS_PHASE_MARKS, built apart), whose steps report their time and minor page faults;
# those are printed by step, medians over the same rounds. With BENCH_CPU set (taskset's list,
# such as 13) the timed run is pinned there; BENCH_CRYPTO=BoringSSL (or OpenSSL) measures one
# library only. Then, for each program, peak resident memory and minor page faults (GNU time),
# instructions (valgrind --tool=callgrind) and heap allocations (valgrind's heap summary), and
# the inspectors' instructions by phase: callgrind's inclusive cost of the functions that do
# each step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2000}
warmup=${2:-200}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# callgrind OUT COMMAND...: runs COMMAND under callgrind, its profile in OUT; prints the total.
callgrind() {
  local out=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  sed -n 's/^summary: //p' "$out"
}

allocations() {
  valgrind --tool=memcheck --leak-check=no "$@" 2>&1 >/dev/null |
    sed -n 's/^.*total heap usage: \([0-9,]*\) allocs.*/\1/p'
}

# time_v FIELD COMMAND...: one field of GNU time -v for one run of COMMAND.
time_v() {
  local field=$1
  shift
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n "s/^[[:space:]]*$field: //p"
}

# phases PROFILE: a profile's instructions by step. Start-up is everything before main (loading,
# relocation, initialisers), exit everything in exit(); the other steps are the inclusive costs
# of the functions named, and differences of them where a step has no function of its own.
phases() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null | awk '
    function cost(pattern, optional,   name) {
      for (name in total) if (index(name, pattern) > 0) return total[name]
      if (!optional) missing = missing " " pattern
      return 0
    }
    match($0, /^ *[0-9,]+ \( *[0-9.]+%\) +/) {
      n = substr($0, 1, RLENGTH); sub(/ \(.*/, "", n); gsub(/[ ,]/, "", n)
      name = substr($0, RLENGTH + 1); sub(/ \[.*$/, "", name)
      if (!(name in total) || total[name] < n + 0) total[name] = n + 0
    }
    END {
      all = cost("PROGRAM TOTALS"); main = cost("???:main"); quit = cost("/exit.c:exit")
      key = cost("business::loadBusinessKeyAt("); load = cost("business::loadBusinessRecordsAt(")
      slots = cost("decodeSlotsInto("); duplicates = cost("business::findIdentityFault(")
      gcm = cost("business::openGcm(") + cost("business::newGcmOpener(")
      report = cost("business::inspectionReport["); sha = cost("business::recordFingerprint(", 1)
      written = cost("business::writeAndClose(")
      if (missing != "") { print "not available, the profile has none of" missing; exit }
      printf "start-up %d, key file %d, record file read %d, slot AES-GCM %d, decoding and validation %d, duplicates %d, report %d (SHA-256 fingerprints %d), write %d, rest of main %d, exit %d\n",
        all - main - quit, key, load - slots, gcm, slots - gcm - duplicates, duplicates,
        report, sha, written, main - key - load - report - written, quit
    }'
}

for crypto in ${BENCH_CRYPTO:-BoringSSL OpenSSL}; do
  build="$root/build/bench-$crypto"
  data="$build/data"
  full="$build/bench/second-data"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBUSINESS_CRYPTO="$crypto" -DBUSINESS_DATA_DIR="$data" >/dev/null
  cmake --build "$build" --target business-inspect business-provision bench-floor \
    bench-floor-crypto bench-inspect-second process_timer >/dev/null
  probes="$root/build/bench-$crypto-phases"
  cmake -S "$root" -B "$probes" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBUSINESS_CRYPTO="$crypto" -DBUSINESS_DATA_DIR="$data" -DBUSINESS_PHASE_MARKS=ON \
    -DBUSINESS_BENCH_SECOND_DATA_DIR="$full" \
    -DBUSINESS_CONTAINER_KEY_FILE="$build/container-key.hex" >/dev/null
  cmake --build "$probes" --target business-inspect bench-floor bench-floor-crypto \
    bench-inspect-second >/dev/null
  mkdir -p "$data" "$full" "$build/stores"
  rm -f "$data/.key" "$data/records.bin" "$full/records.bin"  # an earlier key's store is refused
  "$build/bin/business-provision" create-key "$data/.key" >/dev/null
  cp "$data/.key" "$full/.key"
  for active in 0 128; do
    "$root/bench/make-manifest.sh" "$active" >"$build/stores/$active.json"
  done
  "$build/bin/business-provision" seal "$data/.key" "$build/stores/0.json" "$data/records.bin" \
    >/dev/null
  "$build/bin/business-provision" seal "$full/.key" "$build/stores/128.json" \
    "$full/records.bin" >/dev/null

  inspect_full=("$build/bench/bench-inspect-second")
  inspect_empty=("$build/bin/business-inspect")
  "${inspect_full[@]}" >"$build/stores/128.out"
  "${inspect_empty[@]}" >"$build/stores/0.out"
  [[ $(grep -c '^RECORD=' "$build/stores/128.out") -eq 128 ]]
  inputs=("$full/.key" "$full/records.bin" "$build/stores/128.out")
  floor=("$build/bench/bench-floor" "${inputs[@]}")
  floor_crypto=("$build/bench/bench-floor-crypto" "${inputs[@]}")
  cmp -s <("${floor[@]}") "$build/stores/128.out"

  echo "== $crypto ($(readelf -d "$build/bin/business-inspect" | grep -c NEEDED) shared libraries needed)"
  pin=()
  [[ -n ${BENCH_CPU:-} ]] && pin=(taskset -c "$BENCH_CPU")
  "${pin[@]}" "$build/bench/process_timer" "$runs" "$warmup" inspect-128 -- "${inspect_full[@]}" \
    -- inspect-0 -- "${inspect_empty[@]}" -- floor -- "${floor[@]}" \
    -- floor-crypto -- "${floor_crypto[@]}" \
    -- inspect-128/phases -- "$probes/bench/bench-inspect-second" \
    -- inspect-0/phases -- "$probes/bin/business-inspect" \
    -- floor/phases -- "$probes/bench/bench-floor" "${inputs[@]}" \
    -- floor-crypto/phases -- "$probes/bench/bench-floor-crypto" "${inputs[@]}"
  for program in inspect-128 inspect-0 floor floor-crypto; do
    case $program in
      inspect-128) command=("${inspect_full[@]}") ;;
      inspect-0) command=("${inspect_empty[@]}") ;;
      floor) command=("${floor[@]}") ;;
      floor-crypto) command=("${floor_crypto[@]}") ;;
    esac
    line="$program: peak RSS $(time_v 'Maximum resident set size (kbytes)' "${command[@]}") KiB"
    line+=", minor faults $(time_v 'Minor (reclaiming a frame) page faults' "${command[@]}")"
    line+=", instructions $(callgrind "$scratch/$program.callgrind" "${command[@]}")"
    if [[ $program == inspect-* ]]; then
      line+=", heap allocations $(allocations "${command[@]}")"
    fi
    echo "$line"
  done
  for program in inspect-128 inspect-0; do
    echo "$program instructions by step: $(phases "$scratch/$program.callgrind")"
  done
done

# The fleet view of business-provision (bench/run-fleet-bench.sh), built in the last tree: a
# fleet of 100000 devices, or of 2000 in a short run (fewer than 100 runs); BENCH_FLEET_DEVICES
# sets the number.
"$root/bench/run-fleet-bench.sh" "$build/bin/business-provision" \
  "${BENCH_FLEET_DEVICES:-$((runs >= 100 ? 100000 : 2000))}"
