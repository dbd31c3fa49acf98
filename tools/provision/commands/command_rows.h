#pragma once

// The row of each command, defined in the command's own file beside its function; the table
// (command_table.cc) lists them in the order the tool's --help does.

#include <optional>

#include "common/file_io.h"
#include "tools/provision/commands/command.h"

namespace business {

extern const Command kCreateKeyCommand;
extern const Command kSealCommand;
extern const Command kCheckCommand;
extern const Command kShowCommand;
extern const Command kInspectCommand;
extern const Command kRekeyCommand;
extern const Command kStageCommand;
extern const Command kKeyIdCommand;
extern const Command kBuildIdCommand;
extern const Command kFleetCommand;

// The exit statuses several commands share in their words.
inline constexpr char kUsageErrorMeaning[] = "usage error";
inline constexpr char kInternalFailureMeaning[] = "internal failure";
inline constexpr char kSystemFailedMeaning[] = "the random source or the system failed";
inline constexpr char kOutputErrorMeaning[] = "input or output error, standard output included";
inline constexpr char kStatusHeading[] = "exit status:";

// waitingNotice tells the operator, through the input's notice, that the run waits for the lock
// of a directory.
LockWaitNotice waitingNotice(const CommandInput& input);

// withoutRandomSource is the refusal of a command that needs random bytes when the system's
// random source fails; nothing when it gives them.
std::optional<CommandResult> withoutRandomSource();

// failed is the result of a command that stops with |error|, after |warnings|.
struct OperatorError;
CommandResult failed(const OperatorError& error, std::vector<std::string> warnings = {});

}  // namespace business
