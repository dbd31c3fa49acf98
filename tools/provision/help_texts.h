#pragma once

// The texts of --help, --version and usage errors. The exit statuses are one table, from which
// every command's help takes the rows that apply to it.

#include <string>
#include <string_view>

#include "tools/provision/commands.h"

namespace business {

// toolHelp is the text of --help; commandHelp that of COMMAND --help and help COMMAND.
std::string toolHelp();
std::string commandHelp(const Command& command);

// versionText is the text of --version: the program's version and this build's container key
// ID, on two lines.
std::string versionText();

// usageErrorMessage is the line for a usage error of |command| (null: of the tool as a whole),
// ending with where to read the usage.
std::string usageErrorMessage(const Command* command, std::string_view problem);

}  // namespace business
