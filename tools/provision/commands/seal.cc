// seal, and seal --dry-run: the same steps and refusals, but a dry run holds the directory's
// lock shared, leaves the files there as they are and writes nothing.

#include <sysexits.h>

#include <array>
#include <memory>
#include <optional>

#include "common/deferred_signals.h"
#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/diff_messages.h"
#include "tools/provision/messages/existing_store_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/store/existing_store.h"
#include "tools/provision/store/key_file.h"
#include "tools/provision/store/prepared_store.h"
#include "tools/provision/store/store_diff.h"
#include "tools/provision/system/file_write.h"
#include "tools/provision/system/input_guard.h"
#include "words/interrupt_messages.h"
#include "words/key_ids.h"
#include "words/shown_path.h"

namespace business {
namespace {

// What is at RECORDS, refused when it may not be written: looked at before the lock, and again
// under it, since another run may have written there.
std::optional<OperatorError> targetError(const std::string& records, const std::string& keyPath,
                                         const std::string& manifestOperand, bool* exists) {
  const std::array<std::string, 2> inputs = {keyPath, manifestOperand};
  const OutputPathFacts facts = examineOutputPath(records, inputs);
  *exists = facts.exists;
  return sealTargetError(records, facts, keyPath, manifestOperand);
}

CommandResult seal(const CommandInput& input) {
  if (auto refused = withoutRandomSource()) return std::move(*refused);
  const std::string& keyPath = input.operands[0];
  const std::string& manifestOperand = input.operands[1];
  const std::string& records = input.operands[2];
  bool exists = false;
  // Every input is read and checked before the lock, so that a manifest slow to arrive on
  // standard input holds up no other run.
  if (const auto refused = targetError(records, keyPath, manifestOperand, &exists)) {
    return failed(*refused);
  }
  KeyHolder holder;
  if (const KeyFileFacts key = loadKeyFile(keyPath, holder); key.failed()) {
    return failed(keyFileError(keyPath, key));
  }
  PreparedStore store;
  if (const PrepareFacts prepared = prepareStore(holder.key, manifestOperand, store);
      prepared.failed()) {
    return failed(prepareError(manifestOperand, store.manifest, prepared));
  }
  UniqueFd lock;
  const DirectoryLockFacts locked = lockTargetDirectory(
      records, lock, input.dryRun ? DirectoryLock::Shared : DirectoryLock::Exclusive,
      waitingNotice(input));
  if (locked.failed()) return failed(lockError(records, locked));
  if (const auto refused = targetError(records, keyPath, manifestOperand, &exists)) {
    return failed(*refused);
  }
  std::vector<std::string> warnings;
  std::optional<StoreDiff> diff;
  // SIGINT, SIGTERM and SIGHUP wait from before the first file is touched until the report is
  // written: one that comes before the rename cancels the write, one after it ends the run once
  // the report is written.
  std::shared_ptr<DeferredSignals> held;
  if (exists) {
    const ExistingStoreFacts existing = loadExistingStore(records, holder.key);
    const std::string keyId = businessKeyIdOf(holder.key);
    switch (existing.verdict) {
      case ExistingStore::Loaded:
        diff = diffStores(existing.records, store.manifest);
        break;
      case ExistingStore::Gone:
        break;
      case ExistingStore::NotOpening:
        if (input.force) {
          warnings.push_back(existingStoreError(records, keyPath, keyId, existing,
                                                input.dryRun ? StoreRefusalUse::ForcedWouldBe
                                                             : StoreRefusalUse::ForcedReplaced)
                                 .message);
          break;
        }
        return failed(
            existingStoreError(records, keyPath, keyId, existing, StoreRefusalUse::SealRefused));
      case ExistingStore::Unreadable:
      case ExistingStore::NoStore:
      case ExistingStore::BrokenHeaders:
        return failed(
            existingStoreError(records, keyPath, keyId, existing, StoreRefusalUse::Refused));
    }
  }
  if (input.strictGenerations && diff &&
      (!diff->generationIssues.empty() || !diff->removedRecords.empty())) {
    return failed({EX_DATAERR, generationRefusal(manifestName(manifestOperand),
                                                 diff->generationIssues, diff->removedRecords)},
                  std::move(warnings));
  }
  if (input.dryRun) {
    if (const WritableFacts writable = checkStoreDirectoryWritable(lock); writable.failed()) {
      return failed(dryRunUnwritableError(records, writable.error), std::move(warnings));
    }
  } else {
    held = std::make_shared<DeferredSignals>();
    removeLeftoverTemporaryFiles(lock, records);
    const FileWriteFacts written =
        writeStore(records, store.image, [&held] { return held->pending() == 0; });
    if (written.step == FileWriteStep::Cancelled) {
      const int signal = held->take();
      CommandResult result = failed(sealInterruptedError(records, written, exists, signal));
      result.endingSignal = signal;
      result.heldSignals = held;
      return result;
    }
    if (written.failed()) {
      CommandResult result =
          failed(storeWriteFailure(records, written, exists), std::move(warnings));
      result.heldSignals = held;
      return result;
    }
  }
  SealReport report = sealReport(records, diff, store.manifest, input.dryRun);
  CommandResult result;
  result.output = std::move(report.output);
  result.warnings = std::move(warnings);
  result.warnings.insert(result.warnings.end(), report.warnings.begin(), report.warnings.end());
  if (!input.dryRun) result.done = shownPath(records) + " was sealed";
  result.notice = keyNotice(keyPath, businessKeyIdOf(holder.key));
  result.heldSignals = held;
  result.interruptedLine = [records](int signal) {
    return finishedWriteLine(records, "store", signal);
  };
  return result;
}

constexpr CommandOptionRow kOptions[] = {
    {CommandOption::Force, "--force",
     "replace an existing RECORDS that is a store (65536 bytes, 128\nintact slot headers) but "
     "does not open under KEYFILE"},
    {CommandOption::DryRun, "--dry-run", "print what seal would do and write nothing"},
    {CommandOption::StrictGenerations, "--strict-generations",
     "refuse, and write nothing, when a generation goes down, a\nchanged record keeps its "
     "generation or an active record is\nremoved"},
};

constexpr ExitStatusRow kStatuses[] = {
    {0, "RECORDS was sealed, or with --dry-run would be"},
    {64, kUsageErrorMeaning},
    {65,
     "invalid manifest or key file, an existing RECORDS that does not open\n"
     "      (without --force), or a generation that does not rise or an active\n"
     "      record removed (with --strict-generations)"},
    {66, "KEYFILE, MANIFEST or an existing RECORDS cannot be opened"},
    {70, kInternalFailureMeaning},
    {71, kSystemFailedMeaning},
    {73,
     "RECORDS is refused (an input, not a regular file, not a store) or cannot be\n"
     "      created"},
    {74, kOutputErrorMeaning},
};

}  // namespace

const Command kSealCommand = {
    .name = "seal",
    .operands = "KEYFILE MANIFEST RECORDS",
    .options = kOptions,
    .summary = "seal the records of a manifest into a record store",
    .description =
        "Seals the records that MANIFEST describes under the business key of KEYFILE into\n"
        "RECORDS, the 65536-byte store that business-inspect reads, and replaces RECORDS\n"
        "atomically. MANIFEST \"-\" is standard input; it may also be a symbolic link, a\n"
        "FIFO or a process substitution. Every record is checked first, with the rules of\n"
        "the inspector; on any error nothing is written. Every input is read before the\n"
        "lock on RECORDS' directory is taken; a run that finds it held says so and waits.\n"
        "\n"
        "RECORDS may be neither KEYFILE nor MANIFEST, under any name, and when it exists\n"
        "it must be a regular file holding a store that opens under KEYFILE. seal then\n"
        "prints one line per slot that was added, changed (with the fields and the\n"
        "generation that changed), moved, deactivated or removed. It warns when a\n"
        "generation goes down, and when a record changes but its generation stays.\n"
        "A RECORDS that does not open under KEYFILE is refused, saying whether it is a\n"
        "store of another business key or a damaged one; --force replaces it when its\n"
        "128 slot headers are intact, and nothing else, a key file or a manifest least\n"
        "of all.\n"
        "\n"
        "SIGINT, SIGTERM or SIGHUP before the rename that puts the new store in place\n"
        "cancels the write and RECORDS stays as it was; after it, seal finishes and\n"
        "says the new store stays. Either way the run then ends by the signal.\n"
        "\n"
        "--dry-run takes every step and gives every refusal and status of seal, under a\n"
        "shared lock, but writes nothing and removes nothing: it prints the lines seal\n"
        "would print, ending with \"would seal\" in place of \"sealed\".\n"
        "\n"
        "A manifest is at most 1048576 bytes and nests at most 8 levels deep.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = seal,
};

}  // namespace business
