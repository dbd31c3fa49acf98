/*
 * Implements the key, seal, check, show and inspect commands and the table through which commands
 * are found. A handler reads its operands by position and returns a CommandResult with status,
 * output, warnings and notice instead of printing, so the number of operands must have been
 * checked before it is called. Commands here that write a file take the lock of its directory
 * first, finish their refusals, remove leftover temporary files and then write with signals
 * deferred. Business keys stay in a KeyHolder for as long as a handler needs them.
 */
#include "tools/provision/commands.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/crypto.h"
#include "inspect/inspection.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tools/provision/container_key_id.h"
#include "tools/provision/deferred_signals.h"
#include "tools/provision/file_messages.h"
#include "tools/provision/identity_commands.h"
#include "tools/provision/manifest.h"
#include "tools/provision/manifest_input.h"
#include "tools/provision/rekey_command.h"
#include "tools/provision/seal_pipeline.h"
#include "tools/provision/store_diff.h"

namespace business {
namespace {

// Holds a business key and wipes it on every path out of a command.
struct KeyHolder {
  // Passed on by reference, never copied, because a copy outside a holder would not be wiped.
  BusinessKey key{};
  ~KeyHolder() { wipeBusinessKey(&key); }
};

// Warnings gathered before the failure can be handed in, so that they still reach the operator
// beside the error.
CommandResult failure(OperatorError error, std::vector<std::string> warnings = {}) {
  CommandResult result;
  result.status = error.status;
  result.error = std::move(error.message);
  result.warnings = std::move(warnings);
  return result;
}

// Loads straight into the holder, so a failed load is cleaned up by the same destructor. The error
// is written only on failure, and the false argument sets this apart from create-key, which passes
// true when it makes the file.
bool loadKey(const std::string& path, KeyHolder& holder, OperatorError* error) {
  BusinessKeyFacts facts;
  if (loadBusinessKey(path, false, &holder.key, nullptr, &facts)) return true;
  *error = keyFileError(path, facts);
  return false;
}

// The line seal, check and show end with on standard error: which key they used.
std::string keyNotice(const std::string& path, const BusinessKey& key) {
  return "business key " + shownPath(path) + ": business key ID " + businessKeyId(key);
}

// What create-key adds to its line: the IDs to note beside the key file.
std::string keyIdLines(const BusinessKey& key) {
  return "business key ID " + businessKeyId(key) + "\ncontainer key ID " + containerKeyId() + "\n";
}

// Counts slots in use, since the slot list can also hold inactive records.
std::size_t activeCount(const std::vector<BusinessRecord>& slots) {
  return static_cast<std::size_t>(
      std::count_if(slots.begin(), slots.end(), [](const BusinessRecord& r) { return r.active; }));
}

// The lines of a seal that succeeded, or of a dry run that would: the warnings about
// generations, each slot that changes and the summary.
void reportSeal(const std::string& records, const std::optional<StoreDiff>& diff,
                const Manifest& manifest, SealRun run, CommandResult* result) {
  // The diff is empty when there was no earlier store. A first seal therefore lists no slot
  // changes and does not say "no slot changed" either; that text needs an earlier store with equal
  // slots.
  const std::size_t active = activeCount(manifest.slots);
  std::string summary =
      std::string(run == SealRun::DryRun ? "would seal " : "sealed ") + std::to_string(active) +
      (active == 1 ? " active record into " : " active records into ") + shownPath(records);
  if (diff) {
    for (const SlotChange& change : diff->changes) result->output += slotChangeLine(change) + "\n";
    for (const GenerationIssue& issue : diff->generationIssues) {
      // Appended, because the result may already carry warnings from loading the existing store.
      result->warnings.push_back("warning: " + generationIssueLine(issue));
    }
    if (diff->changes.empty()) summary += "; no slot changed";
  }
  result->output += summary + "\n";
  // Left unset by a dry run, which must not claim that the store was sealed.
  if (run == SealRun::Write) result->done = shownPath(records) + " was sealed";
}

CommandResult createKey(const CommandInput& input) {
  const std::string& path = input.operands[0];
  OperatorError error;
  UniqueFd lock;
  // Taken before the path is examined, so that the look at the path, the cleanup and the creation
  // happen under one hold of the lock.
  if (!lockTargetDirectory(path, &lock, &error)) return failure(error);
  CommandResult result;
  KeyHolder holder;
  BusinessKeyFacts facts;
  struct stat status {};
  // lstat does not follow a symbolic link, so a link is refused as not being a regular file, even
  // if it points to a valid key or to nothing.
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      return failure({EX_CANTCREAT, shownPath(path) + ": is " +
                                        fileTypeName(status.st_mode & S_IFMT) +
                                        ", not a regular file; create-key replaces nothing"});
    }
    // An existing file is kept only if it loads as a key. Running the command twice therefore
    // succeeds and prints the same IDs, while a damaged file is refused and left in place.
    if (!loadBusinessKey(path, false, &holder.key, nullptr, &facts)) {
      error = keyFileError(path, facts);
      error.message += "; create-key never replaces it: move it away or give another path";
      return failure(error);
    }
    // Reached only after the refusals above, so a refused run removes nothing.
    removeLeftoverTemporaryFiles(lock, path);
    result.output =
        "kept the existing business key " + shownPath(path) + "\n" + keyIdLines(holder.key);
    return result;
  }
  // errno still holds the result of lstat, as no call comes between. ENOENT alone means that the
  // path is free; after another error, such as a denied search permission, it is unknown what is
  // there.
  if (errno != ENOENT) {
    return failure(
        {EX_CANTCREAT, shownPath(path) + ": cannot be examined: " + systemErrorText(errno)});
  }
  removeLeftoverTemporaryFiles(lock, path);
  {
    // The inner block ends the deferral as soon as the key file is made or has failed, before the
    // result is put together.
    const DeferredSignals deferred;
    if (!loadBusinessKey(path, true, &holder.key, nullptr, &facts)) {
      return failure(keyCreationError(path, facts));
    }
  }
  result.output = "created business key " + shownPath(path) + "\n" + keyIdLines(holder.key);
  result.done = shownPath(path) + " was created";
  return result;
}

// seal, and seal --dry-run: the same steps and refusals, but a dry run holds the directory's
// lock shared, leaves the files there as they are and writes nothing.
CommandResult seal(const CommandInput& input) {
  // The positions follow the operand text of the table row, KEYFILE MANIFEST RECORDS, and must
  // change with it.
  const std::string& keyPath = input.operands[0];
  const std::string& manifestOperand = input.operands[1];
  const std::string& records = input.operands[2];
  const SealRun run = input.dryRun ? SealRun::DryRun : SealRun::Write;
  CommandResult result;
  OperatorError error;
  KeyHolder holder;
  PreparedStore store;
  bool exists = false;
  // Every input is read and checked before the lock, so that a manifest slow to arrive on
  // standard input holds up no other run.
  if (!checkTarget(records, keyPath, manifestOperand, &exists, &error) ||
      !loadKey(keyPath, holder, &error) ||
      !prepareStore(holder.key, manifestOperand, &store, &error)) {
    return failure(error);
  }
  UniqueFd lock;
  // Stays empty if no store exists yet, which later leaves the diff empty as well.
  std::optional<std::vector<BusinessRecord>> before;
  // The target is checked a second time because it may have appeared, vanished or changed while
  // the inputs were read without the lock. Only this second value of exists may guide the loading
  // and the writing below.
  if (!lockTargetDirectory(records, &lock, &error,
                           input.dryRun ? DirectoryLock::Shared : DirectoryLock::Exclusive) ||
      !checkTarget(records, keyPath, manifestOperand, &exists, &error) ||
      (exists && !loadExistingStore(records, keyPath, holder.key, input.force, run, &before,
                                    &result.warnings, &error))) {
    return failure(error, std::move(result.warnings));
  }
  std::optional<StoreDiff> diff;
  if (before) diff = diffStores(*before, store.manifest);
  // Strict mode turns what would be warnings into a refusal, before leftovers are removed or the
  // store is written. Without an earlier store there is nothing to compare, so the option has no
  // effect then.
  if (input.strictGenerations && diff && !diff->generationIssues.empty()) {
    return failure(
        {EX_DATAERR, generationRefusal(manifestName(manifestOperand), diff->generationIssues)},
        std::move(result.warnings));
  }
  if (input.dryRun) {
    // Stands in for the write, so that a dry run also reports a directory in which a real seal
    // could not write.
    if (!checkStoreDirectoryWritable(lock, records, exists, &error)) {
      return failure(error, std::move(result.warnings));
    }
  } else {
    removeLeftoverTemporaryFiles(lock, records);
    // Lives until the end of this block and so covers the whole write, including the return after
    // a failure.
    const DeferredSignals deferred;
    if (!writeStore(records, store.image, exists, &error)) {
      return failure(error, std::move(result.warnings));
    }
  }
  // Comes after the write or the writability check, so the summary is not produced for a seal that
  // failed.
  reportSeal(records, diff, store.manifest, run, &result);
  result.notice = keyNotice(keyPath, holder.key);
  return result;
}

// check KEYFILE MANIFEST seals under the key of KEYFILE; check MANIFEST under a throwaway key,
// as the lines a device prints do not depend on the key.
CommandResult check(const CommandInput& input) {
  OperatorError error;
  KeyHolder holder;
  PreparedStore store;
  if (input.operands.size() == 2) {
    if (!loadKey(input.operands[0], holder, &error)) return failure(error);
  } else if (!randomBytes(holder.key)) {
    return failure({EX_OSERR, "the random source failed to give a throwaway key"});
  }
  // The manifest is the last operand in both forms, so back() finds it with or without a key file.
  if (!prepareStore(holder.key, input.operands.back(), &store, &error)) return failure(error);
  CommandResult result;
  result.output = inspectionReport(store.loaded);
  // A throwaway key has no file and its ID would mean nothing to the operator, so no notice is
  // given for it.
  if (input.operands.size() == 2) result.notice = keyNotice(input.operands[0], holder.key);
  return result;
}

CommandResult show(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& records = input.operands[1];
  OperatorError error;
  KeyHolder holder;
  if (!loadKey(keyPath, holder, &error)) return failure(error);
  std::vector<BusinessRecord> loaded;
  RecordLoadFacts facts;
  // The partly filled facts and records go into the error message, which also names the key ID in
  // use.
  if (!loadBusinessRecords(records, holder.key, &loaded, nullptr, &facts)) {
    return failure(recordFileError(records, keyPath, businessKeyId(holder.key), facts, loaded));
  }
  CommandResult result;
  std::vector<std::string> unrepresentable;
  result.output = renderManifest(loaded, &unrepresentable);
  result.notice = keyNotice(keyPath, holder.key);
  // The manifest stays in the output although the command fails, so the operator can read it,
  // while the status tells a script that it does not match the store exactly.
  if (!unrepresentable.empty()) {
    result.status = EX_DATAERR;
    result.error = shownPath(records) + ": " + unrepresentable.front();
    // The first problem is quoted and the others are counted: three problems end in "(and 2
    // more)".
    if (unrepresentable.size() > 1) {
      result.error += " (and " + std::to_string(unrepresentable.size() - 1) + " more)";
    }
    result.error += "; shown with U+FFFD in place of the bytes that are not UTF-8";
  }
  return result;
}

CommandResult inspect(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& records = input.operands[1];
  const InspectionResult inspection = inspectStore(keyPath, records);
  CommandResult result;
  // The status of the inspection is passed on unchanged, and the branches below only choose the
  // text for it. A status that is neither success nor an unavailable key is reported as a problem
  // with the record store.
  result.status = inspection.status;
  if (inspection.status == kInspectionSucceeded) {
    result.output = inspection.report;
  } else if (inspection.status == kBusinessKeyUnavailable) {
    result.error = keyFileError(keyPath, inspection.keyFacts).message;
  } else {
    result.error = recordFileError(records, keyPath, businessKeyIdOfFile(keyPath),
                                   inspection.recordFacts, inspection.records)
                       .message;
  }
  return result;
}

// The operand text is also parsed: words are split at single spaces, and brackets mark an optional
// one. "[KEYFILE] MANIFEST" thus needs one operand and takes two, whereas a doubled space would
// count as an extra required operand. The name MANIFEST has meaning as well, as it is the only
// operand that may be "-".
constexpr Command kCommands[] = {
    {"create-key", "KEYFILE", false,
     "create a business key file, or keep the valid one already there", createKey},
    {"seal", "KEYFILE MANIFEST RECORDS", kForceOption | kDryRunOption | kStrictGenerationsOption,
     "seal the records of a manifest into a record store", seal},
    {"check", "[KEYFILE] MANIFEST", false,
     "check a manifest as seal does and print what a device would print", check},
    {"show", "KEYFILE RECORDS", false, "print a record store as a manifest", show},
    {"inspect", "KEYFILE RECORDS", false, "inspect a key file and a store as a device does",
     inspect},
    {"rekey", "OLDKEY NEWKEY RECORDS NEWRECORDS", false,
     "seal a store again under a new business key, into a new pair of files", rekey},
    {"key-id", "KEYFILE", false, "print the business key ID of a key file", keyIdCommand},
    {"build-id", "FILE", false, "print the container key ID and version a program was built with",
     buildIdCommand},
};

}  // namespace

// The span refers to a constant array that lasts as long as the program, so callers may keep it.
std::span<const Command> commandTable() { return kCommands; }

// Names must match in full, with no abbreviations. An unknown name gives nullptr, which the caller
// has to check before using the result.
const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace business
