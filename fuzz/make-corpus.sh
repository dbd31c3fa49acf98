#!/usr/bin/env bash
# make-corpus.sh [BUILD_DIR]: regenerates fuzz/corpus/ with the seed generator of a fuzz build
# (default build/fuzz, configured and built first when it is missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
if [[ ! -x $build/fuzz/fuzz_seed_corpus ]]; then
  cmake --preset fuzz -S "$root"
  cmake --build "$build" --target fuzz_seed_corpus
fi
rm -rf "$root/fuzz/corpus"
mkdir -p "$root/fuzz/corpus"
"$build/fuzz/fuzz_seed_corpus" "$root/fuzz/corpus" "$root/examples/demo-records.json"
ls "$root/fuzz/corpus"
