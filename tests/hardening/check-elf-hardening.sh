#!/usr/bin/env bash
# check-elf-hardening.sh [--fortify] [--objects DIR] BINARY...: fails unless every BINARY is a
# position-independent executable with full RELRO, immediate binding, a non-executable stack and
# stack protection, built with stack clash protection (and, on x86-64, control-flow protection);
# with --fortify also fortified libc calls.
# On AArch64 the binaries must be built with -mbranch-protection=standard and their GNU property
# note must announce BTI and PAC. The linker keeps that note only when every input carries it;
# where a binary has none because the C runtime or a static library it links was built without
# (Debian 12's are), every object file under DIR, the ones this build compiled, must carry it.
set -uo pipefail

fortify=false
objects=
while [[ $# -gt 0 ]]; do
  case $1 in
    --fortify) fortify=true ;;
    --objects) objects=$2; shift ;;
    *) break ;;
  esac
  shift
done

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

branch_protection() { readelf -n "$1" 2>/dev/null | grep -o 'AArch64 feature: .*'; }
unmarked=()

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
  if grep -q 'Machine:.*AArch64' <<<"$header"; then
    grep -q -- '-mbranch-protection=standard' <<<"$switches" ||
      fail "$binary" "not built with -mbranch-protection=standard"
    features=$(branch_protection "$binary")
    if [[ -z $features ]]; then
      unmarked+=("$binary")
    elif [[ $features != *BTI* || $features != *PAC* ]]; then
      fail "$binary" "GNU property note lacks BTI or PAC ($features)"
    fi
  fi
  if $fortify; then
    grep -Eq '__[a-z]+_chk' <<<"$symbols" || fail "$binary" "no fortified libc calls"
  fi
done

if [[ ${#unmarked[@]} -gt 0 ]]; then
  if [[ -z $objects ]]; then
    fail "${unmarked[*]}" "no GNU property note (BTI, PAC), and no --objects to look at instead"
  else
    count=0
    before=$failures
    while IFS= read -r -d '' object; do
      count=$((count + 1))
      features=$(branch_protection "$object")
      [[ $features == *BTI* && $features == *PAC* ]] ||
        fail "$object" "GNU property note lacks BTI or PAC (${features:-none})"
    done < <(find "$objects" -name '*.o' -print0)
    [[ $count -gt 0 ]] || fail "$objects" "no object files"
    [[ $failures -eq $before ]] &&
      echo "no GNU property note in ${unmarked[*]}: C runtime or static libraries without one;" \
        "all $count object files under $objects announce BTI and PAC"
  fi
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures hardening check(s) failed" >&2
  exit 1
fi
echo "hardening checks passed for $# binaries"
