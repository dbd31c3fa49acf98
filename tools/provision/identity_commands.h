#pragma once

// The commands that tell keys and builds apart by their IDs, never showing a key: key-id names
// the business key of a key file, build-id the build a program file comes from (its build note,
// common/build_note.h).

#include <string>

#include "tools/provision/commands.h"

namespace business {

// keyIdCommand prints "business key ID <16 hex digits>" for the key file KEYFILE, or refuses
// it as every command refuses a key file.
CommandResult keyIdCommand(const CommandInput& input);

// buildIdCommand prints the container key ID and the version in the build note of the program
// file FILE, and whether that ID is this build's: status 0 when it is, 65 when it is another or
// FILE carries no build note, 66 when FILE cannot be opened.
CommandResult buildIdCommand(const CommandInput& input);

// businessKeyIdOfFile is the business key ID of the key file |keyPath|; empty when it does not
// load.
std::string businessKeyIdOfFile(const std::string& keyPath);

}  // namespace business
