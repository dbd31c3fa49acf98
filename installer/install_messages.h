#pragma once

// The installer's words: every failure as one line without the program's name, naming the file,
// what is wrong with the failing call's own error, and what to do, with a status of sysexits.h;
// the words of a pair that does not inspect are the operator tool's, so that both name the step
// and the slot alike.

#include <string>

#include "installer/install.h"
#include "words/operator_error.h"

namespace business {

// What a line says besides the facts: the staged directory as given (empty for rollback and
// status), and the command that runs this one as the install directory's owner.
enum class InstallerCommand : unsigned char { Install, Rollback, Status };
struct CommandWords {
  InstallerCommand command = InstallerCommand::Install;
  std::string staged;
  std::string asOwner;  // for example "su system /system_ext/bin/business-install rollback"
};

// installError says why a command stopped, from |facts|. A call that was cancelled by a signal
// is said by interruptedError.
OperatorError installError(const CommandWords& command, const InstallSettings& settings,
                           const InstallFacts& facts);

// interruptedError says that |signal| called the command off before the switch; its status is
// that of a process the signal ended.
OperatorError interruptedError(const CommandWords& command, const InstallSettings& settings,
                               int signal);

// finishedLine says that |signal| arrived once the switch was made (or the staged pair was found
// live already), so the run finished.
std::string finishedLine(const InstallSettings& settings, const InstallFacts& facts, int signal);

// doneLine says what installPair or rollBack did.
std::string doneLine(const CommandWords& command, const InstallSettings& settings,
                     const InstallFacts& facts);

// statusLines are the lines of status: what is live and what is kept, one line each.
std::string statusLines(const InstallSettings& settings, const InstallFacts& facts);

}  // namespace business
