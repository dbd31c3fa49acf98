#!/usr/bin/env bash
# check-elf-hardening.sh [--fortify] [--objects DIR] BINARY...: fails unless every BINARY is a
# position-independent executable with full RELRO, immediate binding, a non-executable stack and
# stack protection, built with stack clash protection (and, on x86-64, control-flow protection).
# With --fortify, every object file under DIR (the ones this build compiled) must have been
# compiled with _FORTIFY_SOURCE=2 or more and optimisation, as DIR/compile_commands.json records:
# GCC leaves preprocessor definitions out of -frecord-gcc-switches, and a program may rightly
# make no call that fortification replaces, so neither the binaries' recorded switches nor their
# symbols can show it. What an object's own relocations do show is checked too: none may call
# directly a function of the printf family that fortification at level 2 always replaces by its
# __*_chk form, whatever it knows of the buffer.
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
done

# compile_fortification COMMAND: the _FORTIFY_SOURCE level in force for a compile command, the
# last definition winning, or 0 when it does not optimise (glibc's headers then fortify nothing).
compile_fortification() {
  local level=0 optimised=false word
  local -a words
  read -r -a words <<<"$1"
  for word in "${words[@]}"; do
    word=${word#-Wp,}
    case $word in
      -U_FORTIFY_SOURCE) level=0 ;;
      -D_FORTIFY_SOURCE) level=1 ;;
      -D_FORTIFY_SOURCE=*) level=${word#-D_FORTIFY_SOURCE=} ;;
      -O0) optimised=false ;;
      -O*) optimised=true ;;
    esac
  done
  [[ $level =~ ^[0-9]+$ ]] || level=0
  $optimised && echo "$level" || echo 0
}

# Direct calls, not references: std::to_string takes vsnprintf's address, which fortification
# leaves as it is.
call_relocations='^R_(X86_64_PLT32|AARCH64_(CALL|JUMP)26|ARM_(CALL|JUMP24|THM_CALL|THM_JUMP24|PLT32))$'
always_fortified='^(printf|fprintf|dprintf|sprintf|snprintf|vprintf|vfprintf|vdprintf|vsprintf|vsnprintf|asprintf|vasprintf|obstack_printf|obstack_vprintf|wprintf|fwprintf|swprintf|vwprintf|vfwprintf|vswprintf)$'

# Whether Ninja's build of |objects| has no edge that makes the object file $1 (its query then
# names no input).
leftover_object() {
  [[ -f $objects/build.ninja ]] && command -v ninja >/dev/null &&
    ! ninja -C "$objects" -t query "${1#"$objects"/}" 2>/dev/null | grep -q '^  input: '
}

if $fortify; then
  commands=$objects/compile_commands.json
  if [[ -z $objects || ! -f $commands ]]; then
    fail "${objects:---objects}" "no compile_commands.json to see how the objects were compiled"
  else
    declare -A level_of=()
    directory=
    # CMake writes one entry per object: "directory", then "command" with its "-o OBJECT".
    while IFS= read -r line; do
      case $line in
        *'"directory": "'*)
          directory=${line#*\"directory\": \"}
          directory=${directory%\",*}
          ;;
        *'"command": "'*)
          command=${line#*\"command\": \"}
          command=${command%\",*}
          output=$(sed -n 's/.* -o \([^ ]*\) .*/\1/p' <<<"$command")
          [[ $output == /* ]] || output=$directory/$output
          level_of[$output]=$(compile_fortification "$command")
          ;;
      esac
    done <"$commands"
    count=0
    calling=0
    before=$failures
    while IFS= read -r -d '' object; do
      level=${level_of[$object]-}
      # An object whose source has moved or gone stays in a build tree that was built before;
      # the build no longer makes it or links it, so it is not one of the programs' objects.
      if [[ -z $level ]] && leftover_object "$object"; then
        echo "$object: left from an earlier build, which no target makes now; not checked"
        continue
      fi
      count=$((count + 1))
      if [[ -z $level ]]; then
        fail "$object" "no compile command for it in $commands"
      elif [[ $level -lt 2 ]]; then
        fail "$object" "not compiled with _FORTIFY_SOURCE=2 and optimisation (level $level)"
      fi
      called=$(readelf -rW "$object" | awk -v call="$call_relocations" '$3 ~ call { print $5 }' |
        sort -u)
      unfortified=$(grep -E "$always_fortified" <<<"$called" | tr '\n' ' ')
      [[ -z $unfortified ]] || fail "$object" "calls ${unfortified% } without fortification"
      grep -v '^__stack_chk_' <<<"$called" | grep -Eq '^__[a-z0-9_]+_chk$' && calling=$((calling + 1))
    done < <(find "$objects" -name '*.o' -print0)
    [[ $count -gt 0 ]] || fail "$objects" "no object files"
    [[ $failures -eq $before ]] &&
      echo "all $count object files under $objects compiled with _FORTIFY_SOURCE=2 and" \
        "optimisation; $calling of them call fortified functions"
  fi
  for binary in "$@"; do
    fortified=$(readelf --dyn-syms -W "$binary" 2>/dev/null | grep -oE '__[a-z0-9_]+_chk\b' |
      grep -v '^__stack_chk_' | sort -u | tr '\n' ' ')
    echo "$binary: fortified calls: ${fortified:-none}" | sed 's/ $//'
  done
fi

if [[ ${#unmarked[@]} -gt 0 ]]; then
  if [[ -z $objects ]]; then
    fail "${unmarked[*]}" "no GNU property note (BTI, PAC), and no --objects to look at instead"
  else
    count=0
    before=$failures
    while IFS= read -r -d '' object; do
      leftover_object "$object" && continue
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
