#pragma once

// The texts of --help, --version and COMMAND --help, made from the command table's rows.

#include <string>

#include "tools/provision/commands/command.h"

namespace business {

// toolHelp is the text of --help; commandHelp that of COMMAND --help and help COMMAND.
std::string toolHelp();
std::string commandHelp(const Command& command);

// versionText is the text of --version: the program's version and this build's container key
// ID, on two lines.
std::string versionText();

}  // namespace business
