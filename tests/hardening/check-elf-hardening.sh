#!/usr/bin/env bash
# check-elf-hardening.sh [--fortify] BINARY...: fails unless every BINARY is a position-
# independent executable with full RELRO, immediate binding, a non-executable stack and stack
# protection, built with stack clash protection (and, on x86-64, control-flow protection); with
# --fortify also fortified libc calls.
set -uo pipefail

fortify=false
if [[ ${1:-} == --fortify ]]; then
  fortify=true
  shift
fi

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

for binary in "$@"; do
  header=$(readelf -h "$binary") || { fail "$binary" "not an ELF file"; continue; }
  dynamic=$(readelf -d "$binary")
  segments=$(readelf -lW "$binary")
  symbols=$(readelf --dyn-syms -W "$binary")
  switches=$(readelf -p .GCC.command.line "$binary" 2>/dev/null)

  grep -q 'Type:[[:space:]]*DYN' <<<"$header" || fail "$binary" "not position independent"
  grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$binary" "no PIE flag"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$binary" "no RELRO segment"
  grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "$binary" "no immediate binding"
  grep -E 'GNU_STACK' <<<"$segments" | grep -q 'RWE' && fail "$binary" "executable stack"
  grep -q 'GNU_STACK' <<<"$segments" || fail "$binary" "no GNU_STACK header"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$binary" "no stack protector"
  grep -q -- '-fstack-protector-strong' <<<"$switches" || fail "$binary" "not built with -fstack-protector-strong"
  grep -q -- '-fstack-clash-protection' <<<"$switches" || fail "$binary" "not built with -fstack-clash-protection"
  if grep -q 'Machine:.*X86-64' <<<"$header"; then
    grep -q -- '-fcf-protection' <<<"$switches" || fail "$binary" "not built with -fcf-protection"
  fi
  if $fortify; then
    grep -Eq '__[a-z]+_chk' <<<"$symbols" || fail "$binary" "no fortified libc calls"
  fi
done

if [[ $failures -ne 0 ]]; then
  echo "$failures hardening check(s) failed" >&2
  exit 1
fi
echo "hardening checks passed for $# binaries"
