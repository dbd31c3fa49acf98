#!/usr/bin/env bash
# check-android-bp.sh COMPILE_COMMANDS...: checks Android.bp against the CMake build.
#  1. bpfmt parses it (a syntax error fails) and would not reformat it (bpfmt exits 0 even
#     then, so its output is compared with the file).
#  2. Every source file the CMake targets compile (as listed in the given compile_commands.json
#     files) is listed in Android.bp, and every source Android.bp lists is compiled by CMake,
#     except the files below, which only one of the two builds has, for the reason given.
#  3. The version Android.bp gives the operator tool is the project's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Sources only the CMake build compiles.
cmake_only=(
  bench/floor.c                           # benchmarks are not part of the platform build
  bench/micro_benchmarks.cc
  bench/process_timer.cc
  fuzz/seed_corpus.cc                     # writes the committed corpora; not shipped
  tests/common/crypto_config_test.cc      # OpenSSL builds only
  inspect/silent_terminate.cc             # replaces libstdc++'s handler; the platform has libc++
  inspect/exception_allocation.cc         # replaces libstdc++'s emergency pool; the same
  tests/inspect/inspect_e2e_test.cc       # run the programs at paths of the CMake build tree
  tests/inspect/large_allocations_fail.c  # preloaded into that program
  tests/provision/provision_e2e_test.cc
  tests/provision/cli/command_docs_test.cc  # reads the manual page and completions from the source tree
  tests/inspect/secret_hygiene_test.cc    # replaces glibc's malloc through its __libc_ entries
)

status=0
formatted=$(mktemp)
trap 'rm -f "$formatted"' EXIT
if ! bpfmt -o Android.bp >"$formatted"; then
  echo "Android.bp: bpfmt cannot parse it" >&2
  exit 1
fi
if ! diff -u Android.bp "$formatted" >&2; then
  echo "Android.bp: not formatted as bpfmt writes it (bpfmt -w Android.bp)" >&2
  status=1
fi

[[ $# -gt 0 ]] || { echo "usage: check-android-bp.sh COMPILE_COMMANDS..." >&2; exit 64; }
cmake_sources=$(sed -n 's/^[[:space:]]*"file": "\(.*\)",\{0,1\}$/\1/p' "$@" |
  sed "s|^$root/||" | grep -v '^/' | grep -v '^build/' | sort -u)
bp_sources=$(sed 's|//.*||' Android.bp | grep -v '^[[:space:]]*out:' | grep -oE '"[^":]+\.(cc|c)"' | tr -d '"' | sort -u)
excluded=$(printf '%s\n' "${cmake_only[@]}" | sort -u)

missing=$(comm -23 <(echo "$cmake_sources") <(echo "$bp_sources") | comm -23 - <(echo "$excluded"))
extra=$(comm -13 <(echo "$cmake_sources") <(echo "$bp_sources"))
if [[ -n $missing ]]; then
  echo "compiled by CMake but not listed in Android.bp:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  status=1
fi
if [[ -n $extra ]]; then
  echo "listed in Android.bp but not compiled by CMake:" >&2
  echo "$extra" | sed 's/^/  /' >&2
  status=1
fi
# The operator tool's version, given to the platform build as a flag.
cmake_version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! grep -qF -- "-DBUSINESS_PROJECT_VERSION=\\\"$cmake_version\\\"" Android.bp; then
  echo "Android.bp: BUSINESS_PROJECT_VERSION differs from the project version $cmake_version" >&2
  status=1
fi
[[ $status -eq 0 ]] && echo "Android.bp: formatted, and in step with the CMake build ($(echo "$bp_sources" | wc -l) sources)"
exit $status
