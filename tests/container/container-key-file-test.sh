#!/usr/bin/env bash
# container-key-file-test.sh SOURCE_DIR [CMAKE]: every malformed container key file is refused
# with its own message, the same words from the CMake check (cmake/CheckContainerKeyFile.cmake)
# and from the platform build's script (tools/container-key/generate-key-tables.sh), and no
# message shows the file's digits; the well-formed files are accepted by both. Once, a whole
# configure of the project is run on a malformed file.
set -uo pipefail
root=$(realpath "${1:?usage: container-key-file-test.sh SOURCE_DIR [CMAKE]}")
cmake=${2:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
# The checks run from copies in $work: the unreadable case runs them as another user, who may
# not be able to read the checkout.
cp "$root/cmake/CheckContainerKeyFile.cmake" "$root/tools/container-key/generate-key-tables.sh" "$work/"
chmod 0644 "$work/CheckContainerKeyFile.cmake" "$work/generate-key-tables.sh"
check="$work/CheckContainerKeyFile.cmake"
script="$work/generate-key-tables.sh"

# Not a production key: 64 digits that exist only in this test.
test_key=0123456789abcdef0f1e2d3c4b5a69788796a5b4c3d2e1f0fedcba9876543210
rule="a container key is 64 hexadecimal digits (32 bytes), on one line"

checks=0
failures=0
failure() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The CMake check's message on one line: CMake wraps it under a "CMake Error at" line.
cmake_message() {
  "$@" 2>&1 >/dev/null | grep -v '^CMake Error at' | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

# A run of the test key's digits in |output|, once the file's own path is taken out.
shows_digits() {
  local output=${1//"$2"/}
  [[ $output == *"${test_key:0:8}"* || $output == *"${test_key:40:8}"* ]]
}

# expect_refused NAME PROBLEM [RUNNER...]: both checks refuse $work/NAME with PROBLEM.
expect_refused() {
  local name=$1 problem=$2
  shift 2
  local file="$work/$name" got status
  checks=$((checks + 1))
  got=$(cmake_message "$@" "$cmake" -DBUSINESS_CONTAINER_KEY_FILE="$file" -P "$check")
  [[ $got == "BUSINESS_CONTAINER_KEY_FILE $file: $problem" ]] ||
    failure "$name: the CMake check says '$got', expected '$problem'"
  shows_digits "$got" "$file" && failure "$name: the CMake check shows key digits"
  got=$("$@" sh "$script" "$file" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 1 && $got == "generate-key-tables.sh: container key file $file: $problem" ]] ||
    failure "$name: the script exits $status saying '$got', expected '$problem'"
  shows_digits "$got" "$file" && failure "$name: the script shows key digits"
}

# The key that the two tables of a generated source make together, in lowercase hex.
tables_key() {
  local bytes i key=""
  mapfile -t bytes < <(grep -o '0x[0-9a-f][0-9a-f]' "$1")
  [[ ${#bytes[@]} -eq 64 ]] || return
  for ((i = 0; i < 32; i++)); do key+=$(printf '%02x' $((bytes[i] ^ bytes[i + 32]))); done
  echo "$key"
}

# expect_accepted NAME: both checks accept $work/NAME, and the script's tables make the key.
expect_accepted() {
  local file="$work/$1" got
  checks=$((checks + 1))
  got=$("$cmake" -DBUSINESS_CONTAINER_KEY_FILE="$file" -P "$check" 2>&1) ||
    failure "$1: the CMake check refuses it: $got"
  sh "$script" "$file" >"$file.cc" 2>"$file.err" ||
    failure "$1: the script refuses it: $(cat "$file.err")"
  [[ $(tables_key "$file.cc") == "$test_key" ]] || failure "$1: the tables do not make the key"
}

printf '%s' "$test_key" >"$work/bare"
printf '%s\n' "$test_key" >"$work/line"
printf '%s\n' "$test_key" | tr 'a-f' 'A-F' >"$work/uppercase"
for name in bare line uppercase; do expect_accepted "$name"; done
cmp -s "$work/bare.cc" "$work/line.cc" || failure "a line feed at the end changes the tables"

# The build note names the key by the SHA-256 of the label and the key's bytes, NUL, line feed,
# '%' and '\' among them, computed here with xxd; uppercase digits name the same bytes.
note_key=000a255c5cff7f80000000000000000000000000000000000000000000000000
printf '%s\n' "$note_key" >"$work/note-key"
printf '%s\n' "$note_key" | tr 'a-f' 'A-F' >"$work/note-key-uppercase"
if command -v xxd >/dev/null; then
  expected=$({ printf 'business container key id v1'; printf '%s' "$note_key" | xxd -r -p; } |
    sha256sum | head -c 16)
  for name in note-key note-key-uppercase; do
    checks=$((checks + 1))
    got=$(sh "$script" --build-note "$work/$name" | grep -o 'makeBuildNote("[0-9a-f]*"')
    [[ $got == "makeBuildNote(\"$expected\"" ]] ||
      failure "$name: the build note says '$got', expected the ID $expected"
  done
else
  echo "not checked: the build note's key ID (no xxd to compute it with)"
fi

mkdir "$work/directory"
: >"$work/empty"
printf '%s\n' "${test_key:0:63}" >"$work/63-digits"
printf '%s\n' "${test_key:0:63}" | tr -d '\n' >"$work/63-digits-bare"
printf '%s\n' "${test_key}f" >"$work/65-digits"
printf '\n' >"$work/line-feed-only"
printf '%s\r\n' "$test_key" >"$work/crlf"
printf '%s\r' "$test_key" >"$work/carriage-return"
printf '%s\n\n' "$test_key" >"$work/blank-line"
printf '%s\n%s\n' "${test_key:0:32}" "${test_key:32}" >"$work/two-lines"
printf '%s %s\n' "${test_key:0:12}" "${test_key:12:52}" >"$work/space"
printf 'g%s\n' "${test_key:1}" >"$work/letter-g"
printf '%s\0%s\n' "${test_key:0:20}" "${test_key:21}" >"$work/nul-byte"
head -c 2000 /dev/zero | tr '\0' 'a' >"$work/long"

expect_refused missing "does not exist"
expect_refused directory "is a directory, not a file"
expect_refused empty "is empty; $rule"
expect_refused 63-digits "holds 63 hexadecimal digits; a container key is 64 (32 bytes), on one line"
expect_refused 63-digits-bare "holds 63 hexadecimal digits; a container key is 64 (32 bytes), on one line"
expect_refused 65-digits "holds 65 hexadecimal digits; a container key is 64 (32 bytes), on one line"
expect_refused line-feed-only "holds 0 hexadecimal digits; a container key is 64 (32 bytes), on one line"
expect_refused crlf "ends its line with CR LF; save it with a line feed (LF) alone or none at all"
expect_refused carriage-return "holds a character that is not a hexadecimal digit at byte 65; $rule"
expect_refused blank-line "holds more than one line; $rule"
expect_refused two-lines "holds more than one line; $rule"
expect_refused space "holds a character that is not a hexadecimal digit at byte 13; $rule"
expect_refused letter-g "holds a character that is not a hexadecimal digit at byte 1; $rule"
expect_refused nul-byte "holds a character that is not a hexadecimal digit at byte 21; $rule"
expect_refused long "is 2000 bytes long; $rule"

# --build-note refuses the same files.
checks=$((checks + 1))
got=$(sh "$script" --build-note "$work/63-digits" 2>&1 >/dev/null)
[[ $got == "generate-key-tables.sh: container key file $work/63-digits: holds 63 hexadecimal"* ]] ||
  failure "--build-note on 63 digits says '$got'"

# A file its reader may not open: as another user when this runs as root, who reads anything.
cp "$work/line" "$work/unreadable"
chmod 0000 "$work/unreadable"
if [[ $(id -u) -ne 0 ]]; then
  expect_refused unreadable "cannot be read"
elif command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true; then
  expect_refused unreadable "cannot be read" setpriv --reuid=65534 --regid=65534 --clear-groups
else
  echo "not checked: an unreadable file (root, and no setpriv to drop root with)"
fi

# The configure itself stops at the check, with the check's words, before running the script.
checks=$((checks + 1))
got=$(cmake_message "$cmake" -S "$root" -B "$work/build" -DBUILD_TESTING=OFF \
  -DBUSINESS_CONTAINER_KEY_FILE="$work/63-digits")
expected="BUSINESS_CONTAINER_KEY_FILE $work/63-digits: holds 63 hexadecimal digits; a container key is 64 (32 bytes), on one line"
[[ $got == *"$expected"* && $got != *generate-key-tables* ]] ||
  failure "configure on 63 digits says '$got'"

echo "$checks checks, $failures failures"
[[ $failures -eq 0 ]]
