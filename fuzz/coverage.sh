#!/usr/bin/env bash
# coverage.sh [BUILD_DIR] [CORPUS_ROOT...]: replays the corpora of every fuzz target through the
# coverage build (default build/fuzz-coverage, the fuzz-coverage preset) and prints the line and
# branch coverage of each product folder, all targets together, then of each target alone.
# A CORPUS_ROOT holds one directory per target (fuzz/corpus, or the work directory of
# run-fuzzers.sh, BUILD/fuzz/work); the default is fuzz/corpus and, when it exists, the grown
# corpus of the last make fuzz, build/fuzz/fuzz/work. TARGETS="a_fuzzer b_fuzzer" replays those
# only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/fuzz-coverage}" && pwd)
shift || true
roots=()
for corpus_root in "$@"; do roots+=("$(cd "$corpus_root" && pwd)"); done
if [[ ${#roots[@]} -eq 0 ]]; then
  roots=("$root/fuzz/corpus")
  [[ -d $root/build/fuzz/fuzz/work ]] && roots+=("$root/build/fuzz/fuzz/work")
fi
profdata=llvm-profdata-14
cov=llvm-cov-14

profiles="$build/fuzz/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
read -r -a targets <<<"${TARGETS:-$(cd "$root/fuzz/corpus" && echo */ | tr -d /)}"
objects=()
for target in "${targets[@]}"; do
  corpora=()
  for corpus_root in "${roots[@]}"; do
    [[ -d $corpus_root/$target ]] && corpora+=("$corpus_root/$target")
  done
  [[ ${#corpora[@]} -gt 0 ]] || continue
  # A replay runs each input once (-runs=0), in a scratch directory of its own, as the targets
  # that take paths expect; no input is cut (-max_len above the largest).
  scratch=$(mktemp -d)
  (cd "$scratch" && LLVM_PROFILE_FILE="$profiles/$target.profraw" \
    "$build/fuzz/$target" -runs=0 -max_len=2000000 "${corpora[@]}" >"$profiles/$target.log" 2>&1) ||
    { echo "coverage.sh: $target failed on its corpus, see $profiles/$target.log" >&2; exit 1; }
  rm -rf "$scratch"
  "$profdata" merge -sparse "$profiles/$target.profraw" -o "$profiles/$target.profdata"
  objects+=("$target")
done
[[ ${#objects[@]} -gt 0 ]] || { echo "coverage.sh: no corpus to replay" >&2; exit 1; }
"$profdata" merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"

# by_folder PROFDATA OBJECT...: the report's per-file lines summed per product folder (the
# first component of the path, and tools/provision/<folder> for the operator's tool).
by_folder() {
  local data=$1
  shift
  local args=("$build/fuzz/$1")
  shift
  for object in "$@"; do args+=(-object "$build/fuzz/$object"); done
  "$cov" report -instr-profile "$data" "${args[@]}" -show-branch-summary \
    -show-region-summary=false -show-functions=false -show-instantiation-summary=false 2>/dev/null |
    awk -v root="$root/" '
      $1 ~ /\.(cc|h|c)$/ {
        file = $1
        if (index(file, root) == 1) file = substr(file, length(root) + 1)
        n = split(file, part, "/")
        if (part[1] == "tools" && part[2] == "provision" && n > 3) folder = part[1] "/" part[2] "/" part[3]
        else if (n > 1) folder = part[1]
        else next
        if (folder == "tests" || folder == "fuzz" || folder ~ /^\//) next
        # Columns: functions, missed, executed, lines, missed, cover, branches, missed, cover.
        lines[folder] += $5; missedLines[folder] += $6
        branches[folder] += $8; missedBranches[folder] += $9
        seen[folder] = 1
      }
      END {
        printf "  %-28s %15s %17s\n", "folder", "lines", "branches"
        for (folder in seen) order[++count] = folder
        for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++)
          if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
        for (i = 1; i <= count; i++) {
          f = order[i]
          l = lines[f]; hitL = l - missedLines[f]; b = branches[f]; hitB = b - missedBranches[f]
          printf "  %-28s %6d/%-5d %5.1f%% %6d/%-5d %5.1f%%\n", f, hitL, l, l ? 100 * hitL / l : 0,
            hitB, b, b ? 100 * hitB / b : 0
        }
      }'
}

echo "== all targets (${objects[*]}), corpora: ${roots[*]}"
by_folder "$profiles/all.profdata" "${objects[@]}"
for target in "${objects[@]}"; do
  echo "== $target"
  by_folder "$profiles/$target.profdata" "$target"
done
