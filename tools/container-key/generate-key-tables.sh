#!/bin/sh
# generate-key-tables.sh KEYFILE: writes to standard output the C++ source of the two 32-byte
# container key tables whose byte-wise XOR is the key in KEYFILE (64 hexadecimal digits on one
# line, followed by a line feed or by nothing). The first table is a mask derived from the key
# with SHA-256, so the output is reproducible, as the platform build wants, while the key never
# appears whole.
# generate-key-tables.sh --build-note KEYFILE: writes instead the C++ source of the build note
# (common/build_note.h) that names the key by its container key ID, the first 8 bytes of the
# SHA-256 of "business container key id v1" and the 32 key bytes; the version comes from
# BUSINESS_PROJECT_VERSION where the source is compiled.
# Used by the platform build's genrules in Android.bp; the CMake build checks the
# file first with cmake/CheckContainerKeyFile.cmake, which refuses the same files with the same
# words (tests/container/container-key-file-test.sh runs both). No message shows a key digit.
# POSIX sh with head, tail, tr, wc, od and sha256sum, which toybox and coreutils both provide.
set -eu
export LC_ALL=C

fail() {
  echo "generate-key-tables.sh: $*" >&2
  exit 1
}

note=false
if [ $# -eq 2 ] && [ "$1" = --build-note ]; then
  note=true
  shift
fi
[ $# -eq 1 ] || fail "usage: generate-key-tables.sh [--build-note] KEYFILE"
file=$1
rule="a container key is 64 hexadecimal digits (32 bytes), on one line"
refuse() { fail "container key file $file: $*"; }

[ -e "$file" ] || refuse "does not exist"
[ ! -d "$file" ] || refuse "is a directory, not a file"
[ -r "$file" ] || refuse "cannot be read"
[ -s "$file" ] || refuse "is empty; $rule"
size=$(wc -c <"$file" | tr -d ' ')
[ "$size" -le 1024 ] || refuse "is $size bytes long; $rule"
ending=$(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n')
case $ending in
  *0d0a) refuse "ends its line with CR LF; save it with a line feed (LF) alone or none at all" ;;
esac
# Every line feed but a last one ends a line that another follows.
line_feeds=$(tr -d -c '\n' <"$file" | wc -c | tr -d ' ')
case $ending in *0a) line_feeds=$((line_feeds - 1)) ;; esac
[ "$line_feeds" -eq 0 ] || refuse "holds more than one line; $rule"
if [ "$(tr -d '0-9a-fA-F\n' <"$file" | wc -c | tr -d ' ')" -ne 0 ]; then
  # The length of the run of digits before the first other byte, and its line feed.
  position=$(tr -d '\n' <"$file" | tr -c '0-9a-fA-F' '\n' | head -n 1 | wc -c | tr -d ' ')
  refuse "holds a character that is not a hexadecimal digit at byte $position; $rule"
fi
digits=$(tr -d -c '0-9a-fA-F' <"$file" | wc -c | tr -d ' ')
[ "$digits" -eq 64 ] ||
  refuse "holds $digits hexadecimal digits; a container key is 64 (32 bytes), on one line"
key=$(tr -d '\n' <"$file")

# The key's bytes as octal escapes for printf, which writes them as raw bytes (NUL included), so
# that the ID is hashed over the bytes and not over their hex digits.
key_id() {
  escapes=""
  rest=$key
  while [ -n "$rest" ]; do
    escapes="$escapes\\$(printf '%03o' "$((0x${rest%"${rest#??}"}))")"
    rest=${rest#??}
  done
  # shellcheck disable=SC2059 # the format holds nothing but the escapes
  { printf 'business container key id v1'; printf "$escapes"; } | sha256sum | head -c 16
}

if $note; then
  cat <<SOURCE
// Generated from the container key setting by generate-key-tables.sh. Do not edit or commit.
#include "common/build_note.h"

namespace business {

// The build note (common/build_note.h); build-id reads it, and the linker keeps it.
[[gnu::section(".note.business.build"), gnu::used, gnu::retain]] BUSINESS_BUILD_NOTE_UNINSTRUMENTED
alignas(4) constexpr auto kBuildNote = makeBuildNote("$(key_id)", BUSINESS_PROJECT_VERSION);

}  // namespace business
SOURCE
  exit 0
fi

mask=$( (printf 'business container key mask\n'; printf '%s' "$key") | sha256sum | head -c 64)

table_a=""
table_b=""
rest_key=$key
rest_mask=$mask
i=0
while [ $i -lt 32 ]; do
  key_byte=${rest_key%"${rest_key#??}"}
  mask_byte=${rest_mask%"${rest_mask#??}"}
  rest_key=${rest_key#??}
  rest_mask=${rest_mask#??}
  separator=", "
  [ $i -eq 0 ] && separator=""
  [ $((i % 8)) -eq 0 ] && [ $i -ne 0 ] && separator=",
    "
  table_a="$table_a$separator$(printf '0x%02x' "$((0x$mask_byte))")"
  table_b="$table_b$separator$(printf '0x%02x' "$((0x$key_byte ^ 0x$mask_byte))")"
  i=$((i + 1))
done

cat <<SOURCE
// Generated from the container key setting by generate-key-tables.sh. Do not edit or commit.
#include "container/container_key_tables.h"

namespace business {

const std::array<std::uint8_t, kContainerKeySize> kContainerKeyTableA = {
    $table_a};
const std::array<std::uint8_t, kContainerKeySize> kContainerKeyTableB = {
    $table_b};

}  // namespace business
SOURCE
