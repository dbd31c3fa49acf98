#!/bin/sh
# generate-key-tables.sh KEYFILE: writes to standard output the C++ source of the two 32-byte
# container key tables whose byte-wise XOR is the key in KEYFILE (64 hexadecimal digits, one
# trailing newline allowed). The first table is a mask derived from the key with SHA-256, so the
# output is reproducible, as the platform build wants, while the key never appears whole.
# Used by the CMake build at configure time and by the genrule in Android.bp. POSIX sh with
# head, tail, wc, od and sha256sum, which toybox and coreutils both provide.
set -eu

fail() {
  echo "generate-key-tables.sh: $*" >&2
  exit 1
}

[ $# -eq 1 ] || fail "usage: generate-key-tables.sh KEYFILE"
file=$1
[ -f "$file" ] && [ -r "$file" ] || fail "container key file '$file' is missing or unreadable"

size=$(wc -c <"$file" | tr -d ' ')
if [ "$size" = 65 ]; then
  [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' \n')" = 0a ] ||
    fail "container key file '$file' must hold exactly 64 hexadecimal digits"
elif [ "$size" != 64 ]; then
  fail "container key file '$file' must hold exactly 64 hexadecimal digits (a trailing newline allowed)"
fi
key=$(head -c 64 "$file")
case $key in
  *[!0-9a-fA-F]*) fail "container key file '$file' must hold exactly 64 hexadecimal digits" ;;
esac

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
