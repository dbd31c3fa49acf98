// rekey: the records of a store sealed again under a new business key, into a new key file and
// a new store, checked to give the same report before the run says it succeeded.

#include <sys/stat.h>

#include <array>
#include <memory>
#include <optional>

#include "common/deferred_signals.h"
#include "model/business_record.h"
#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/rekey_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/store/new_pair.h"
#include "tools/provision/store/pair_inspection.h"
#include "tools/provision/system/input_guard.h"
#include "words/shown_path.h"

namespace business {
namespace {

// A new path must name no file yet: neither an input, under any name, nor anything else.
std::optional<OperatorError> newPathsError(const RekeyOperands& operands) {
  if (samePlace(operands.newKey, operands.newRecords)) return sharedNewPathError(operands);
  const std::array<std::string, 2> inputs = {operands.oldKey, operands.records};
  for (const auto& [operand, path] :
       {std::pair{"NEWKEY", &operands.newKey}, std::pair{"NEWRECORDS", &operands.newRecords}}) {
    const OutputPathFacts facts = examineOutputPath(*path, inputs);
    const bool regular = facts.exists && !facts.input && facts.type == S_IFREG;
    const FileKind kind = regular ? kindOfFile(*path) : FileKind::Other;
    if (auto refused = newPathError(operands, operand, *path, facts, kind)) return refused;
  }
  return std::nullopt;
}

CommandResult rekey(const CommandInput& input) {
  if (auto refused = withoutRandomSource()) return std::move(*refused);
  const RekeyOperands operands{input.operands[0], input.operands[1], input.operands[2],
                               input.operands[3]};
  if (const auto refused = newPathsError(operands)) return failed(*refused);
  const PairInspection old = inspectPair(operands.oldKey, operands.records);
  if (old.failed()) return failed(inspectionError(operands.oldKey, operands.records, old));
  // The new paths are looked at again under the locks: another run may have written there.
  const PairPaths paths{operands.newKey, operands.newRecords};
  PairLocks locks;
  if (const PairLockFacts locked = lockPairDirectories(paths, locks, waitingNotice(input));
      locked.failed()) {
    return failed(lockError(locked.path, locked.lock));
  }
  if (const auto refused = newPathsError(operands)) return failed(*refused);
  // SIGINT, SIGTERM and SIGHUP wait from before the first file is touched until the report is
  // written: one that comes before the rename of NEWRECORDS cancels the run, which removes what
  // it made; one after it ends the run once the pair is checked and the report written.
  const auto held = std::make_shared<DeferredSignals>();
  removeLeftoverTemporaryFiles(locks.keyDirectory, paths.newKey);
  removeLeftoverTemporaryFiles(locks.ofRecords(), paths.newRecords);
  const PairFacts pair = writeNewPair(paths, old.result.records, old.result.report,
                                      [&held] { return held->pending() == 0; });
  if (pair.failed()) {
    const PairRemoval removal = removeNewPair(paths, locks);
    if (pair.step == PairStep::Interrupted) {
      const int signal = held->take();
      CommandResult result = failed(interruptedPairError(operands, pair, signal, removal));
      result.endingSignal = signal;
      result.heldSignals = held;
      return result;
    }
    CommandResult result = failed(pairError(operands, pair, removal));
    result.heldSignals = held;
    return result;
  }
  CommandResult result;
  result.output =
      rekeyedLine(operands, countActiveRecords(old.result.records)) + keyIdLines(pair.newKeyId);
  result.done =
      shownPath(operands.newKey) + " and " + shownPath(operands.newRecords) + " were written";
  result.heldSignals = held;
  result.interruptedLine = [newKey = paths.newKey, newRecords = paths.newRecords](int signal) {
    return finishedPairLine(newKey, newRecords, signal);
  };
  return result;
}

constexpr ExitStatusRow kStatuses[] = {
    {0, "NEWKEY and NEWRECORDS were written and report what the old pair does"},
    {64, kUsageErrorMeaning},
    {65, "invalid key file or store, or RECORDS does not open under OLDKEY"},
    {66, "OLDKEY or RECORDS cannot be opened"},
    {70, "internal failure, or the new pair does not report what the old one does"},
    {71, kSystemFailedMeaning},
    {73, "NEWKEY or NEWRECORDS exists, is an input, or cannot be created"},
    {74,
     "input or output error, reading the new pair back and standard output\n"
     "      included"},
};

}  // namespace

const Command kRekeyCommand = {
    .name = "rekey",
    .operands = "OLDKEY NEWKEY RECORDS NEWRECORDS",
    .options = {},
    .summary = "seal a store again under a new business key, into a new pair of files",
    .description =
        "Loads RECORDS under the business key of OLDKEY, exactly as business-inspect\n"
        "does, creates NEWKEY holding a new random business key, and seals the same 128\n"
        "records under it into NEWRECORDS. It then inspects NEWRECORDS under NEWKEY and\n"
        "succeeds only when the report is byte for byte that of RECORDS under OLDKEY.\n"
        "\n"
        "NEWKEY and NEWRECORDS must be new paths: an existing file of any kind, an input\n"
        "under any name, or one path given for both is refused. Both files are written\n"
        "atomically under the locks of their directories; a run that fails after it\n"
        "created a file removes what it created, and says what it could not remove.\n"
        "OLDKEY and RECORDS are only read. It prints the business key ID of NEWKEY and\n"
        "the container key ID of this build, as create-key does.\n"
        "\n"
        "SIGINT, SIGTERM or SIGHUP before the rename that puts NEWRECORDS in place\n"
        "cancels the run, which removes what it made; after it, rekey checks the pair\n"
        "and keeps it. Either way the run then ends by the signal.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = rekey,
};

}  // namespace business
