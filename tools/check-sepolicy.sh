#!/usr/bin/env bash
# check-sepolicy.sh [BUILD_DIR]: compiles android/sepolicy with the platform's policy as the
# platform build does, and asks the result for what the programs do on a device.
#
# For every platform folder (PLATFORM_SEPOLICY: a platform tree's system/sepolicy, several
# separated by blanks or colons; unset, the two snapshots under ../shared/platform-sepolicy) and
# for user and userdebug builds:
#  1. m4 and checkpolicy over the platform's public and private files and android/sepolicy, in
#     the platform's order and with its definitions: every neverallow of the platform is checked.
#  2. The same with the sample component (tests/sepolicy/sample), a product's own domain that
#     calls every macro of android/sepolicy/te_macros.
#  3. setfiles -c: every context of the two file_contexts exists in the compiled policy.
#  4. sesearch: no product domain holds dac_override or dac_read_search, the two programs hold no
#     capability at all, the inspector can change no data file, no product domain changes /data
#     itself or files of its generic type, and su reaches the installer on debug builds only.
#  5. The platform's own policy tests (tests/sepolicy_tests.py), where python3 and libsepol's
#     static library are there to build their wrapper.
#  6. With BUILD_DIR (a build tree holding business-provision and the installer's end-to-end
#     programs): the programs run under strace through a first boot, installs, a rollback,
#     status and inspections on a data root laid out as on a device; every system call on a
#     path or descriptor becomes the SELinux access it asks for (tools/sepolicy/accesses.py),
#     and each must be allowed by the compiled policy. The mapping's own cases
#     (tools/sepolicy/trace_model_test.py) run first.
# Without PLATFORM_SEPOLICY and without ../shared the check says so and skips.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
product=android/sepolicy
sample=tests/sepolicy/sample
work=build/sepolicy
build_dir=${1-}

if [[ -n ${PLATFORM_SEPOLICY-} ]]; then
  read -r -a platforms <<<"${PLATFORM_SEPOLICY//:/ }"
elif [[ -d ../shared/platform-sepolicy ]]; then
  platforms=(../shared/platform-sepolicy/android-14 ../shared/platform-sepolicy/android-15)
else
  echo "check-sepolicy: skipped: PLATFORM_SEPOLICY is not set and there is no ../shared/platform-sepolicy (set PLATFORM_SEPOLICY to a platform tree's system/sepolicy)"
  exit 0
fi
for platform in "${platforms[@]}"; do
  if [[ ! -f $platform/public/te_macros || ! -f $platform/private/file_contexts ]]; then
    echo "check-sepolicy: $platform is no platform policy folder (no public/te_macros or private/file_contexts)" >&2
    exit 1
  fi
done
for tool in m4 checkpolicy setfiles sesearch; do
  command -v "$tool" >/dev/null || { echo "check-sepolicy: $tool is missing (make ci-packages installs it)" >&2; exit 1; }
done

# policy_conf PLATFORM VARIANT OUT PRODUCT_DIR...: the platform's policy.conf with the product's
# folders, as its build writes it.
policy_conf() {
  local platform=$1 variant=$2 out=$3
  shift 3
  local dirs=("$platform/public" "$platform/private" "$@") files=() name dir file
  # Every file of that name in every folder, in the folders' order; flagging/te_macros is read
  # with the platform's te_macros.
  add() {
    for dir in "${dirs[@]}"; do
      [[ -f $dir/$1 ]] && files+=("$dir/$1")
      if [[ $1 == te_macros && $dir == "$platform/public" && -f $platform/flagging/te_macros ]]; then
        files+=("$platform/flagging/te_macros")
      fi
    done
    return 0
  }
  for name in security_classes initial_sids access_vectors global_macros neverallow_macros \
      mls_macros mls_decl mls policy_capabilities te_macros ioctl_defines ioctl_macros attributes; do
    add "$name"
  done
  for dir in "${dirs[@]}"; do
    for file in "$dir"/*.te; do [[ -f $file ]] && files+=("$file"); done
  done
  for name in roles_decl roles users initial_sid_contexts fs_use genfs_contexts port_contexts; do
    add "$name"
  done
  local defines=(-D mls_num_sens=1 -D mls_num_cats=1024 -D target_arch=arm64
    -D target_with_asan=false -D target_with_dexpreopt=true -D target_with_native_coverage=false
    -D "target_build_variant=$variant" -D target_full_treble=true
    -D target_compatible_property=true -D target_treble_sysprop_neverallow=true
    -D target_enforce_sysprop_owner=true -D target_exclude_build_test=false
    -D target_requires_insecure_execmem_for_swiftshader=false
    -D target_enforce_debugfs_restriction=true -D target_recovery=false)
  # Android 15's macros compare the board's API level; with 202404 its base policy does not
  # compile.
  if grep -qs target_board_api_level "$platform/flagging/te_macros"; then
    defines+=(-D target_board_api_level=202504)
  fi
  m4 --fatal-warnings -s "${defines[@]}" "${files[@]}" >"$out"
}

# compile NAME PLATFORM VARIANT OUT PRODUCT_DIR...: one line saying whether it compiled; the
# compiler's own lines (each violated neverallow among them) follow a failure.
compile() {
  local name=$1 platform=$2 variant=$3 out=$4 log
  shift 4
  log=$(mktemp)
  if policy_conf "$platform" "$variant" "${out%.bin}.conf" "$@" 2>"$log" &&
      checkpolicy -M -c 30 -o "$out" "${out%.bin}.conf" >"$log" 2>&1; then
    echo "$name: compiled, every neverallow of the platform holds"
    rm -f "$log"
    return 0
  fi
  echo "$name: does not compile:"
  sed 's/^/    /' "$log"
  rm -f "$log"
  return 1
}

# none NAME SESEARCH_ARGUMENTS...: fails, printing the rules, when the policy allows any of it.
none() {
  local what=$1 rules
  shift
  # A question sesearch cannot answer (a type the policy lacks) fails too.
  if ! rules=$(sesearch -A "$@" 2>&1); then
    echo "$what: sesearch failed: $rules"
    return 1
  fi
  rules=$(grep -v '^allowxperm' <<<"$rules" || true)
  if [[ -n $rules ]]; then
    echo "$what:"
    sed 's/^/    /' <<<"$rules"
    return 1
  fi
}

# The product's domains and the two programs' (types declared with the domain attribute).
domains_of() { sed -n 's/^type \([a-z0-9_]*\),.*[ ,]domain[,;].*/\1/p' "$@" | sort -u; }
product_domains=$(domains_of "$product"/*.te "$sample"/*.te)
program_domains="business_inspect business_install"

# assertions NAME POLICY VARIANT: the questions of step 4.
assertions() {
  local name=$1 policy=$2 variant=$3 status=0 domain
  for domain in $product_domains; do
    none "$name: $domain holds dac_override or dac_read_search" -s "$domain" \
      -c capability,cap_userns -p dac_override,dac_read_search "$policy" || status=1
    none "$name: $domain changes /data itself" -s "$domain" -t system_data_root_file -c dir \
      -p write,add_name,remove_name,setattr,relabelfrom "$policy" || status=1
    none "$name: $domain changes files of /data's generic type" -s "$domain" \
      -t system_data_file -c file,dir,lnk_file \
      -p write,append,create,unlink,rename,add_name,remove_name,setattr,relabelfrom,relabelto \
      "$policy" || status=1
  done
  for domain in $program_domains; do
    none "$name: $domain holds a capability" -s "$domain" \
      -c capability,capability2,cap_userns,cap2_userns "$policy" || status=1
  done
  none "$name: business_inspect can change a data file" -s business_inspect -t data_file_type \
    -c file,dir,lnk_file,sock_file,fifo_file \
    -p write,append,create,unlink,rename,link,setattr,add_name,remove_name,rmdir,reparent,relabelfrom,relabelto \
    "$policy" || status=1
  if [[ $variant == user ]]; then
    none "$name: su reaches business_install on a user build" -s su -t business_install \
      -c process -p transition "$policy" || status=1
  fi
  [[ $status -eq 0 ]] && echo "$name: no dac_override or dac_read_search, no capability of the programs, no write by the inspector, /data and its generic files untouched"
  return $status
}

# build_wrapper PLATFORM DIR: the platform suite's wrapper over libsepol, DIR/libsepolwrap.so,
# built as the platform folder's README says; false when python3 or libsepol's static library
# (libsepol-dev) is missing.
build_wrapper() {
  local platform=$1 dir=$2
  command -v python3 >/dev/null || return 1
  mkdir -p "$dir/include/android-base"
  : >"$dir/include/android-base/strings.h"
  echo '#include <memory>' >"$dir/include/android-base/file.h"
  g++ -std=c++17 -shared -fPIC -I "$platform/tests/include" -I "$dir/include" \
    "$platform/tests/sepol_wrap.cpp" -o "$dir/libsepolwrap.so" \
    -Wl,--whole-archive -l:libsepol.a -Wl,--no-whole-archive 2>"$dir/wrapper.log"
}

# platform_tests NAME PLATFORM POLICY WRAPPER_DIR: the platform's own suite on the compiled
# policy.
platform_tests() {
  local name=$1 platform=$2 policy=$3 dir=$4 log
  if [[ ! -f $dir/libsepolwrap.so ]]; then
    echo "$name: the platform's policy tests not run: their wrapper did not build (python3 and libsepol-dev's libsepol.a are needed; $dir/wrapper.log)"
    return 0
  fi
  log=$(mktemp)
  if python3 -B - "$platform/tests" "$dir/libsepolwrap.so" -p "$policy" \
      -f "$platform/private/file_contexts" -f "$product/file_contexts" \
      -f "$sample/file_contexts" >"$log" 2>&1 <<'EOF'; then
import sys
sys.path.insert(0, sys.argv[1])
library = sys.argv[2]
sys.argv = [sys.argv[0]] + sys.argv[3:]
import sepolicy_tests
sepolicy_tests.do_main(library)
EOF
    echo "$name: the platform's policy tests (sepolicy_tests.py) pass"
    rm -f "$log"
    return 0
  fi
  echo "$name: the platform's policy tests (sepolicy_tests.py) fail:"
  sed 's/^/    /' "$log"
  rm -f "$log"
  return 1
}

# check_one PLATFORM VARIANT DIR: steps 1 to 5 for one platform folder and build variant.
check_one() {
  local platform=$1 variant=$2 dir=$3 name status=0
  name="$(basename "$platform") $variant"
  mkdir -p "$dir"
  compile "$name" "$platform" "$variant" "$dir/policy.bin" "$product" || status=1
  compile "$name, with the sample component" "$platform" "$variant" "$dir/sample.bin" \
    "$product" "$sample" || return 1
  if setfiles -c "$dir/sample.bin" "$product/file_contexts" >/dev/null &&
      setfiles -c "$dir/sample.bin" "$sample/file_contexts" >/dev/null; then
    echo "$name: file_contexts valid (setfiles -c)"
  else
    echo "$name: file_contexts names a context the policy lacks (setfiles -c above)"
    status=1
  fi
  assertions "$name" "$dir/sample.bin" "$variant" || status=1
  platform_tests "$name" "$platform" "$dir/sample.bin" "$(dirname "$dir")" || status=1
  return $status
}

# Every macro of te_macros is called by the sample component.
status=0
for macro in $(sed -n "s/^define(\`\([a-z0-9_]*\)'.*/\1/p" "$product/te_macros"); do
  if ! grep -qE "^[[:space:]]*$macro\(" "$sample"/*.te; then
    echo "check-sepolicy: the sample component ($sample) does not call $macro of $product/te_macros" >&2
    status=1
  fi
done

rm -rf "$work"
mkdir -p "$work"
jobs_run=()
index=0
for platform in "${platforms[@]}"; do
  index=$((index + 1))
  build_wrapper "$platform" "$work/$index-$(basename "$platform")" || true
  for variant in user userdebug; do
    dir="$work/$index-$(basename "$platform")/$variant"
    mkdir -p "$dir"
    check_one "$platform" "$variant" "$dir" >"$dir/log" 2>&1 &
    jobs_run+=("$!:$dir:$platform:$variant")
  done
done
policies=()
for job in "${jobs_run[@]}"; do
  IFS=: read -r pid dir platform variant <<<"$job"
  wait "$pid" || status=1
  cat "$dir/log"
  [[ -f $dir/sample.bin ]] && policies+=("$variant=$dir/sample.bin=$platform")
done

if [[ -z $build_dir ]]; then
  echo "check-sepolicy: the programs' accesses not asked: no BUILD_DIR given"
elif [[ ${#policies[@]} -gt 0 ]]; then
  command -v strace >/dev/null || { echo "check-sepolicy: strace is missing (make ci-packages installs it)" >&2; exit 1; }
  # The mapping from calls to accesses, on its own cases first.
  if ! python3 -B tools/sepolicy/trace_model_test.py >"$work/trace_model_test.log" 2>&1; then
    echo "check-sepolicy: tools/sepolicy/trace_model_test.py fails:"
    sed 's/^/    /' "$work/trace_model_test.log"
    exit 1
  fi
  python3 -B tools/sepolicy/accesses.py --build "$build_dir" --work "$work/trace" \
    --file-contexts "$product/file_contexts" --file-contexts "$sample/file_contexts" \
    "${policies[@]}" || status=1
fi
[[ $status -eq 0 ]] && echo "check-sepolicy: passed"
exit $status
