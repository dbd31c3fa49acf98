#pragma once

// The commands of business-provision as a table: each command is a function from its operands
// to a result that says what to write and how to exit. The command line (provision.cc) only
// parses the arguments, dispatches on this table and writes the result. Exit statuses follow
// sysexits.h (help_texts.h lists them).

#include <cstddef>
#include <optional>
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
  std::string notice;                 // a line for standard error once the output is written
                                      // whole, on success only
  std::string error;                  // the line for standard error when the status is not 0
  std::string done;                   // what is already on disk, for a failure to write output
};

struct Command {
  const char* name;
  const char* operands;  // as the usage line names them: "KEYFILE MANIFEST RECORDS"
  bool takesForce;
  const char* summary;  // one line of the tool's --help
  CommandResult (*run)(const CommandInput& input);
};

std::span<const Command> commandTable();
const Command* findCommand(std::string_view name);
std::vector<std::string> operandNames(const Command& command);

// operandProblem is what makes |operands| unusable before anything runs: an empty operand, or
// "-" for any operand but MANIFEST.
std::optional<std::string> operandProblem(const Command& command,
                                          const std::vector<std::string>& operands);

}  // namespace business
