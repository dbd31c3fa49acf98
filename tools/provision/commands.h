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

// The options beyond -h and --help that a command may take, as bits of Command::options.
enum CommandOption : unsigned {
  kForceOption = 1,
  kDryRunOption = 2,
  kStrictGenerationsOption = 4,
};

struct CommandOptionName {
  CommandOption option;
  const char* flag;
};

// In the order in which usage lines name them.
inline constexpr CommandOptionName kCommandOptions[] = {
    {kForceOption, "--force"},
    {kDryRunOption, "--dry-run"},
    {kStrictGenerationsOption, "--strict-generations"},
};

struct CommandInput {
  std::vector<std::string> operands;  // as many as the command takes (operandNames)
  bool force = false;                 // --force, for the commands that take it
  bool dryRun = false;                // --dry-run
  bool strictGenerations = false;     // --strict-generations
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
  // As the usage line names them: "KEYFILE MANIFEST RECORDS". A leading operand in brackets,
  // "[KEYFILE] MANIFEST", may be left out.
  const char* operands;
  unsigned options;     // the CommandOption bits of the options it takes
  const char* summary;  // one line of the tool's --help
  CommandResult (*run)(const CommandInput& input);
};

std::span<const Command> commandTable();
const Command* findCommand(std::string_view name);
// operandNames are the names of the operands of |command|, without brackets; given |count|
// operands, the names of those |count|, the leading optional ones left out first.
std::vector<std::string> operandNames(const Command& command);
std::vector<std::string> operandNames(const Command& command, std::size_t count);

// requiredOperandCount is how many operands |command| takes at least.
std::size_t requiredOperandCount(const Command& command);

// operandProblem is what makes |operands| unusable before anything runs: an empty operand, or
// "-" for any operand but MANIFEST.
std::optional<std::string> operandProblem(const Command& command,
                                          const std::vector<std::string>& operands);

}  // namespace business
