#pragma once

// Whether the system's random source gives bytes, asked before a command that needs random
// bytes draws any: libcrypto seeds itself from the same source, and BoringSSL ends the process
// when it fails, so a command finds out first and refuses with one line, having written nothing.

namespace business {

// checkRandomSource draws a few bytes from the system's random source, as libcrypto seeds
// itself (getrandom, or /dev/urandom on a kernel without it) and discards them. 0 when the
// source gave them, otherwise the errno of the call that failed.
int checkRandomSource();

}  // namespace business
