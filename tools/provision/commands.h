#pragma once

// The commands of business-provision as a table: each command is a function from its operands
// to a result that says what to write and how to exit. The command line (provision.cc) only
// parses the arguments, dispatches on this table and writes the result.
//
// Exit statuses follow sysexits.h: 0 success, 64 usage, 65 invalid manifest or invalid key or
// store content, 66 an input cannot be opened, 70 internal failure, 71 the random source or
// the system failed, 73 an output cannot be created, 74 an I/O error. inspect exits as the
// inspector does: 0, 2 (business key unavailable) or 3 (record file rejected).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace business {

struct CommandInput {
  std::vector<std::string> operands;  // as many as the command takes
  bool force = false;                 // --force, for the commands that take it
};

struct CommandResult {
  int status = 0;
  std::string output;                 // for standard output
  std::vector<std::string> warnings;  // lines for standard error, whatever the status
  std::string error;                  // the line for standard error when the status is not 0
  std::string done;                   // what is already on disk, for a failure to write output
};

struct Command {
  const char* name;
  const char* operands;  // as the usage line names them: "KEYFILE MANIFEST RECORDS"
  bool takesForce;
  const char* summary;      // one line of the tool's --help
  const char* description;  // the body of the command's --help
  CommandResult (*run)(const CommandInput& input);
};

std::span<const Command> commandTable();
const Command* findCommand(std::string_view name);
std::vector<std::string> operandNames(const Command& command);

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
