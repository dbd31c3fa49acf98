// build-id: the container key ID and version in the build note of a program file, and whether
// that ID is this build's.

#include <sysexits.h>

#include "tools/provision/commands/command_rows.h"
#include "tools/provision/elf/elf_build_note.h"
#include "tools/provision/messages/program_messages.h"
#include "tools/provision/system/program_file.h"
#include "words/key_ids.h"
#include "words/operator_error.h"

namespace business {
namespace {

CommandResult buildId(const CommandInput& input) {
  // The row names one operand, FILE, and the command line passes as many operands as the row
  // takes, so index 0 exists.
  const std::string& path = input.operands[0];
  Bytes contents;
  if (const ProgramFileFacts file = readProgramFile(path, contents); file.failed()) {
    return failed(programFileError(path, file));
  }
  BuildNote note;
  if (const BuildNoteProblem problem = readBuildNote(contents, note);
      problem != BuildNoteProblem::None) {
    return failed(buildNoteError(path, problem));
  }
  CommandResult result;
  const std::string ours = containerKeyId();
  // The ID alone decides: a program of another version with the same container key ID still exits
  // 0.
  if (note.containerKeyId == ours) {
    result.output = buildNoteLines(note) + thisBuildLine();
    return result;
  }
  // failed() gives a fresh result with empty output, so the note's lines are set after it. They
  // still reach standard output, because writeLines writes the output before it looks at the
  // status; the operator sees what the file carries, then the error.
  result = failed(otherBuildError(path, note, ours));
  result.output = buildNoteLines(note);
  return result;
}

constexpr ExitStatusRow kStatuses[] = {
    {0, "FILE carries this build's container key ID"},
    {64, kUsageErrorMeaning},
    {65,
     "FILE carries another container key ID, no build note, or is no program\n"
     "      file"},
    {66, "FILE cannot be opened"},
    {74, kOutputErrorMeaning},
};

}  // namespace

// With no option rows, commandHelp lists just -h and --version for this command.
const Command kBuildIdCommand = {
    .name = "build-id",
    .operands = "FILE",
    .options = {},
    .summary = "print the container key ID and version a program was built with",
    .description =
        "Reads the build note of the program file FILE (business-inspect,\n"
        "business-install or business-provision, ELF of 32 or 64 bits, either byte\n"
        "order) and prints the container key ID and the version it was built with, and\n"
        "whether that ID is this build's: a key file opens only with programs built\n"
        "with the same container key.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = buildId,
};

}  // namespace business
