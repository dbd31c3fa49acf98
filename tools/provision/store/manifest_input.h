#pragma once

// Reading the MANIFEST operand: a manifest holds no secret, so it is read like any input, from
// a regular file, a symbolic link to one, a FIFO, a process substitution, /dev/stdin or "-"
// (standard input), up to kMaxManifestSize bytes.

#include <string>

#include "tools/provision/file_messages.h"
#include "tools/provision/manifest.h"

namespace business {

// manifestName is how messages name the manifest operand: "standard input" for "-".
std::string manifestName(const std::string& operand);

// readManifest reads and parses the manifest |operand|. On failure |error| holds the status and
// the line: 66 when it cannot be opened, 74 when reading fails, 65 when it is too large or is no
// manifest (with a hint when it is a sealed store or a business key file, as when the operands
// are swapped).
bool readManifest(const std::string& operand, Manifest* manifest, OperatorError* error);

}  // namespace business
