/*
 * Holds the list of command rows and the helpers that commands share. The help texts walk the
 * list; a command passes on waitingNotice while it waits for a lock and returns through failed
 * when it stops. Once a result's lines are written, interruptionOf is asked whether a signal ends
 * the run.
 */
#include <sysexits.h>

#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/system/random_source.h"
#include "words/operator_error.h"

namespace business {
namespace {

constexpr const Command* kCommands[] = {
    &kCreateKeyCommand, &kSealCommand,  &kCheckCommand, &kShowCommand,    &kInspectCommand,
    &kRekeyCommand,     &kStageCommand, &kKeyIdCommand, &kBuildIdCommand, &kFleetCommand,
};

}  // namespace

std::span<const Command* const> commandTable() { return kCommands; }

const Command* findCommand(std::string_view name) {
  for (const Command* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

LockWaitNotice waitingNotice(const CommandInput& input) {
  // The input is captured by reference, so the notice must not outlive the command's call.
  return [&input](const std::string& directory) {
    if (input.notice) input.notice(lockWaitingLine(directory));
  };
}

Interruption interruptionOf(const CommandResult& result) {
  // The line is empty because the result's error has already told of the cancelled write.
  if (result.endingSignal != 0) return {result.endingSignal, ""};
  const int signal = result.heldSignals ? result.heldSignals->take() : 0;
  if (signal == 0) return {};
  return {signal, result.interruptedLine ? result.interruptedLine(signal) : ""};
}

std::optional<CommandResult> withoutRandomSource() {
  if (const int error = checkRandomSource(); error != 0) return failed(randomSourceError(error));
  return std::nullopt;
}

CommandResult failed(const OperatorError& error, std::vector<std::string> warnings) {
  CommandResult result;
  result.status = error.status;
  result.error = error.message;
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace business
