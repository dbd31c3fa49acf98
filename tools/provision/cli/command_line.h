#pragma once

// The command line of business-provision: the arguments parsed into a command of the table and
// its input, and the command run; or the usage error, help or version they ask for. CLI11 is
// used here alone.

#include <functional>
#include <string>
#include <vector>

#include "tools/provision/commands/command.h"

namespace business {

// runCommandLine runs the command line |arguments| (without the program's name); |notice|
// takes the lines a command must show while it runs.
CommandResult runCommandLine(std::vector<std::string> arguments,
                             const std::function<void(const std::string& line)>& notice);

}  // namespace business
