#pragma once

// A command of business-provision as one row: its usage, its options with their help, its help
// text, its exit statuses and the function that runs it. A command's function turns its
// operands into a result that says what to write and how to exit; it writes nothing itself.
// Exit statuses follow sysexits.h.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/deferred_signals.h"
#include "tools/provision/fleet/spool_file.h"

namespace business {

// The options beyond -h and --help that a command may take.
enum class CommandOption : unsigned char { Force, DryRun, StrictGenerations, Json };

struct CommandOptionRow {
  CommandOption option;
  const char* flag;
  const char* help;  // lines without their indentation, joined by line feeds
};

// One exit status of a command and what it means for it.
struct ExitStatusRow {
  int status;
  const char* meaning;
};

struct CommandInput {
  std::vector<std::string> operands;  // as many as the command takes (operandNames)
  bool force = false;                 // --force, for the commands that take it
  bool dryRun = false;                // --dry-run
  bool strictGenerations = false;     // --strict-generations
  bool json = false;                  // --json
  // Where a line goes that must reach the operator while the command runs (that it waits for
  // a lock); standard error, from the command line.
  std::function<void(const std::string& line)> notice = {};
};

struct CommandResult {
  int status = 0;
  std::string output;                 // for standard output
  std::vector<std::string> warnings;  // lines for standard error, whatever the status
  std::string notice;                 // a line for standard error once the output is written
                                      // whole, on success only
  std::string error;                  // the line for standard error when the status is not 0
  std::string done;                   // what is already on disk, for a failure to write output
  // Output too large to hold in memory: a file whose bytes follow |output| on standard output.
  std::shared_ptr<SpoolFile> outputFile = {};
  // While a command writes files it holds SIGINT, SIGTERM and SIGHUP back; the hold goes with
  // its result until the result's lines are written, and a signal that arrived meanwhile then
  // ends the process, instead of the exit with |status| (interruptionOf says how).
  std::shared_ptr<DeferredSignals> heldSignals = {};
  int endingSignal = 0;  // a signal the run took already: one that cancelled its write
  // The line that goes last when a held-back signal arrived once the new files were in place.
  std::function<std::string(int signal)> interruptedLine = {};
};

// What ends a run whose signals were held back: the signal it took, or one that has arrived
// since (taken now), and the line that goes last for it; no signal when none arrived.
struct Interruption {
  int signal = 0;
  std::string line;
};
Interruption interruptionOf(const CommandResult& result);

struct Command {
  const char* name;
  // As the usage line names them: "KEYFILE MANIFEST RECORDS". A leading operand in brackets,
  // "[KEYFILE] MANIFEST", may be left out; one followed by "...", "MANIFEST... REPORTS", may be
  // given once or more.
  const char* operands;
  std::span<const CommandOptionRow> options;
  const char* summary;      // one line of the tool's --help
  const char* description;  // what the command's --help says before its options
  const char* statusHeading;
  std::span<const ExitStatusRow> statuses;  // in the order of the statuses
  CommandResult (*run)(const CommandInput& input);
};

// commandTable is every command, in the order the tool's --help lists them.
std::span<const Command* const> commandTable();
const Command* findCommand(std::string_view name);

// operandNames are the names of the operands of |command|, without brackets; given |count|
// operands, the names of those |count|, the leading optional ones left out first.
std::vector<std::string> operandNames(const Command& command);
std::vector<std::string> operandNames(const Command& command, std::size_t count);

// requiredOperandCount is how many operands |command| takes at least; mostOperandCount how many
// at most (SIZE_MAX for a command with an operand that may be repeated).
std::size_t requiredOperandCount(const Command& command);
std::size_t mostOperandCount(const Command& command);

}  // namespace business
