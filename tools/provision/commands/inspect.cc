// inspect: the device's inspection on any two paths.

#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/store/pair_inspection.h"

namespace business {
namespace {

// Reads two operands unchecked, so the caller must have made sure that both were given.
CommandResult inspect(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& records = input.operands[1];
  const PairInspection inspection = inspectPair(keyPath, records);
  CommandResult result;
  // Copied before the branch, so a refusal ends with the inspection's own status; of what
  // inspectionError returns, only the message is used. Either the error or the report is filled
  // in, not both.
  result.status = inspection.result.status;
  if (inspection.failed()) {
    result.error = inspectionError(keyPath, records, inspection).message;
  } else {
    result.output = inspection.result.report;
  }
  return result;
}

// The function above passes on the inspection's status and sets no other, so 64 and 74 have to
// come from the code that runs the command.
constexpr ExitStatusRow kStatuses[] = {
    {0, "both files were accepted; the lines were printed"},
    {2, "the business key is unavailable (missing, invalid or unreadable key file)"},
    {3, "the record file was rejected"},
    {64, kUsageErrorMeaning},
    {74, "standard output could not be written"},
};

}  // namespace

// Designated initializers must follow the order in which Command declares its members.
const Command kInspectCommand = {
    .name = "inspect",
    .operands = "KEYFILE RECORDS",
    .options = {},
    .summary = "inspect a key file and a store as a device does",
    .description =
        "Runs the inspection of business-inspect on KEYFILE and RECORDS, on any paths,\n"
        "and prints the same lines. When it refuses, prints nothing on standard output\n"
        "and one line on standard error naming the file, the slot and the reason.\n",
    .statusHeading = "exit status (those of business-inspect, and 74):",
    .statuses = kStatuses,
    .run = inspect,
};

}  // namespace business
