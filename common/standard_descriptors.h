#pragma once

// The first step of each of the three programs: descriptors 0, 1 and 2 opened if they are closed.

namespace business {

// ensureStandardDescriptors opens /dev/null, read-only, onto each of descriptors 0, 1 and 2 that
// is closed, so that no file the program opens later can take one of those numbers and receive
// what is written to standard output or standard error. Writes to a stream replaced this way
// still fail with EBADF, as they did while it was closed. Returns false when one could not be
// opened; the caller then ends without opening anything else.
bool ensureStandardDescriptors();

}  // namespace business
