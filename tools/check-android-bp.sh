#!/usr/bin/env bash
# check-android-bp.sh COMPILE_COMMANDS...: checks Android.bp against the CMake build.
#  1. bpfmt parses it (a syntax error fails) and would not reformat it (bpfmt exits 0 even
#     then, so its output is compared with the file).
#  2. Every source file the CMake targets compile (as listed in the given compile_commands.json
#     files) is listed in Android.bp, and every source Android.bp lists is compiled by CMake,
#     except the files below, which only one of the two builds has, for the reason given.
#  3. The version Android.bp gives the operator tool is the project's.
#  4. The files under android/ that an integrator copies agree with Android.bp: every init_rc
#     file it names exists, makes the install directory the installer is built for (0700,
#     owned by system, as whom it runs), its staging directory, and the data directory as a
#     link to its `current`; file_contexts labels every program installed on system_ext at the
#     path it lands at, the link, the install directory and the staging directory with their
#     types; and every type file_contexts names is declared by a .te file of android/sepolicy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Sources only the CMake build compiles.
cmake_only=(
  bench/floor.c                           # benchmarks are not part of the platform build
  bench/micro_benchmarks.cc
  bench/process_timer.cc
  fuzz/seed_corpus.cc                     # writes the committed corpora; not shipped
  fuzz/install_seeds.cc                   # the same, for the installer's target
  tests/common/crypto_config_test.cc      # OpenSSL builds only
  inspect/silent_terminate.cc             # replaces libstdc++'s handler; the platform has libc++
  inspect/exception_allocation.cc         # replaces libstdc++'s emergency pool; the same
  tests/inspect/inspect_e2e_test.cc       # run the programs at paths of the CMake build tree
  tests/inspect/large_allocations_fail.c  # preloaded into that program
  tests/provision/provision_e2e_test.cc
  tests/provision/cli/command_docs_test.cc  # reads the manual page and completions from the tree
  tests/provision/held_sync.c             # preloaded into business-provision by that test
  tests/provision/failing_draw.c          # the same
  tests/installer/install_e2e_test.cc     # the same, for the installer
  tests/installer/slow_sync.c             # preloaded into that program
  tests/installer/held_exit.c             # the same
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

# The android/ files, against the modules: the .rc file makes the install directory, owned by
# system (the user the installer runs as), and the data directory as a link to its `current`.
bp_text=$(sed 's|//.*||' Android.bp)
data_dirs=$(grep -oE -- '-DBUSINESS_DATA_DIR=\\"[^\\]*' <<<"$bp_text" | sed 's/.*"//' | sort -u)
install_dirs=$(grep -oE -- '-DBUSINESS_INSTALL_DIR=\\"[^\\]*' <<<"$bp_text" | sed 's/.*"//' | sort -u)
if [[ -z $data_dirs || -z $install_dirs || $(wc -l <<<"$data_dirs") -ne 1 ||
      $(wc -l <<<"$install_dirs") -ne 1 ]]; then
  echo "Android.bp: the modules disagree on the data or the install directory, or do not name them" >&2
  status=1
fi
# The link's target, relative to the directory that holds the data directory.
link_target="${install_dirs#"${data_dirs%/*}/"}/current"
literal() { sed 's/[.]/\\./g' <<<"$1"; }
rc_files=$(grep -oE 'init_rc: \["[^"]+"' <<<"$bp_text" | sed 's/.*"\(.*\)"/\1/')
[[ -n $rc_files ]] || { echo "Android.bp: no module installs an init_rc file" >&2; status=1; }
for rc in $rc_files; do
  if [[ ! -f $rc ]]; then
    echo "Android.bp: init_rc $rc does not exist" >&2
    status=1
    continue
  fi
  if ! grep -qE "^[[:space:]]*mkdir $(literal "$install_dirs") 0700 system system\$" "$rc"; then
    echo "$rc: does not make the install directory: 'mkdir $install_dirs 0700 system system', as Android.bp builds the installer" >&2
    status=1
  fi
  if ! grep -qE "^[[:space:]]*symlink $(literal "$link_target") $(literal "$data_dirs")\$" "$rc"; then
    echo "$rc: does not make the data directory a link to the live pair: 'symlink $link_target $data_dirs'" >&2
    status=1
  fi
  # The one directory in it that the installer takes a pair from (installer/install_directory.h).
  if ! grep -qE "^[[:space:]]*mkdir $(literal "$install_dirs")/staging 0770 system system\$" "$rc"; then
    echo "$rc: does not make the staging directory: 'mkdir $install_dirs/staging 0770 system system'" >&2
    status=1
  fi
done
if ! grep -qF 'kStagingDirectory[] = "staging"' installer/install_directory.h; then
  echo "installer/install_directory.h: the staging directory is no longer 'staging'; the .rc file and file_contexts name it so" >&2
  status=1
fi

contexts=android/sepolicy/file_contexts
system_ext_programs=$(awk '/^[a-z_]+ \{/ { name = ""; ext = 0 }
  /^    name: / { gsub(/[",]/, "", $2); name = $2 }
  /^    system_ext_specific: true/ { ext = 1 }
  /^\}/ { if (ext) print name }' <<<"$bp_text")
[[ -n $system_ext_programs ]] || { echo "Android.bp: no module on system_ext" >&2; status=1; }
for program in $system_ext_programs; do
  if ! grep -qE "^/system_ext/bin/$program[[:space:]]+u:object_r:${program//-/_}_exec:s0\$" "$contexts"; then
    echo "$contexts: no line labels /system_ext/bin/$program as ${program//-/_}_exec" >&2
    status=1
  fi
done
# labels PATTERN KIND TYPE: file_contexts has the line "PATTERN [KIND] u:object_r:TYPE:s0" (PATTERN as
# written there, a regular expression; KIND "-" for none).
labels() {
  PATTERN=$1 KIND=$2 CONTEXT="u:object_r:$3:s0" awk '$1 == ENVIRON["PATTERN"] &&
    $NF == ENVIRON["CONTEXT"] && (ENVIRON["KIND"] == "-" ? NF == 2 : $2 == ENVIRON["KIND"]) {
      found = 1 } END { exit !found }' "$contexts"
}
for entry in "$(literal "$data_dirs") -l business_data_file the data directory, a link" \
    "$(literal "$install_dirs")(/.*)? - business_data_file the install directory" \
    "$(literal "$install_dirs")/staging(/.*)? - business_staging_file the staging directory"; do
  read -r pattern kind type what <<<"$entry"
  if ! labels "$pattern" "$kind" "$type"; then
    echo "$contexts: does not label $what: '$pattern $kind u:object_r:$type:s0'" >&2
    status=1
  fi
done
for type in $(grep -oE 'u:object_r:[a-z_]+:s0' "$contexts" | cut -d: -f3 | sort -u); do
  if ! grep -qE "^type $type," android/sepolicy/*.te; then
    echo "$contexts: type $type is declared by no .te file of android/sepolicy" >&2
    status=1
  fi
done

[[ $status -eq 0 ]] && echo "Android.bp: formatted, and in step with the CMake build ($(echo "$bp_sources" | wc -l) sources) and with android/"
exit $status
