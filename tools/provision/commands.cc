#include "tools/provision/commands.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "inspect/inspection.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tools/provision/deferred_signals.h"
#include "tools/provision/file_messages.h"
#include "tools/provision/manifest.h"
#include "tools/provision/rekey_command.h"
#include "tools/provision/seal_pipeline.h"
#include "tools/provision/store_diff.h"

namespace business {
namespace {

// Holds a business key and wipes it on every path out of a command.
struct KeyHolder {
  BusinessKey key{};
  ~KeyHolder() { wipeBusinessKey(&key); }
};

CommandResult failure(OperatorError error, std::vector<std::string> warnings = {}) {
  CommandResult result;
  result.status = error.status;
  result.error = std::move(error.message);
  result.warnings = std::move(warnings);
  return result;
}

bool loadKey(const std::string& path, KeyHolder& holder, OperatorError* error) {
  BusinessKeyFacts facts;
  if (loadBusinessKey(path, false, &holder.key, nullptr, &facts)) return true;
  *error = keyFileError(path, facts);
  return false;
}

std::size_t activeCount(const std::vector<BusinessRecord>& slots) {
  return static_cast<std::size_t>(
      std::count_if(slots.begin(), slots.end(), [](const BusinessRecord& r) { return r.active; }));
}

void reportSeal(const std::string& records,
                const std::optional<std::vector<BusinessRecord>>& before, const Manifest& manifest,
                CommandResult* result) {
  const std::size_t active = activeCount(manifest.slots);
  std::string summary = "sealed " + std::to_string(active) +
                        (active == 1 ? " active record into " : " active records into ") +
                        shownPath(records);
  if (before) {
    const StoreDiff diff = diffStores(*before, manifest);
    for (const SlotChange& change : diff.changes) result->output += slotChangeLine(change) + "\n";
    for (const GenerationDrop& drop : diff.generationDrops) {
      result->warnings.push_back("warning: " + generationDropLine(drop));
    }
    if (diff.changes.empty()) summary += "; no slot changed";
  }
  result->output += summary + "\n";
  result->done = shownPath(records) + " was sealed";
}

CommandResult createKey(const CommandInput& input) {
  const std::string& path = input.operands[0];
  OperatorError error;
  UniqueFd lock;
  if (!lockTargetDirectory(path, &lock, &error)) return failure(error);
  CommandResult result;
  KeyHolder holder;
  BusinessKeyFacts facts;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      return failure({EX_CANTCREAT, shownPath(path) + ": is " +
                                        fileTypeName(status.st_mode & S_IFMT) +
                                        ", not a regular file; create-key replaces nothing"});
    }
    if (!loadBusinessKey(path, false, &holder.key, nullptr, &facts)) {
      error = keyFileError(path, facts);
      error.message += "; create-key never replaces it: move it away or give another path";
      return failure(error);
    }
    removeLeftoverTemporaryFiles(lock, path);
    result.output = "kept the existing business key " + shownPath(path) + "\n";
    return result;
  }
  if (errno != ENOENT) {
    return failure(
        {EX_CANTCREAT, shownPath(path) + ": cannot be examined: " + systemErrorText(errno)});
  }
  removeLeftoverTemporaryFiles(lock, path);
  {
    const DeferredSignals deferred;
    if (!loadBusinessKey(path, true, &holder.key, nullptr, &facts)) {
      return failure(keyCreationError(path, facts));
    }
  }
  result.output = "created business key " + shownPath(path) + "\n";
  result.done = shownPath(path) + " was created";
  return result;
}

CommandResult seal(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& manifestOperand = input.operands[1];
  const std::string& records = input.operands[2];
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
  std::optional<std::vector<BusinessRecord>> before;
  if (!lockTargetDirectory(records, &lock, &error) ||
      !checkTarget(records, keyPath, manifestOperand, &exists, &error) ||
      (exists && !loadExistingStore(records, keyPath, holder.key, input.force, &before,
                                    &result.warnings, &error))) {
    return failure(error, std::move(result.warnings));
  }
  removeLeftoverTemporaryFiles(lock, records);
  {
    const DeferredSignals deferred;
    if (!writeStore(records, store.image, exists, &error)) {
      return failure(error, std::move(result.warnings));
    }
  }
  reportSeal(records, before, store.manifest, &result);
  return result;
}

CommandResult check(const CommandInput& input) {
  OperatorError error;
  KeyHolder holder;
  PreparedStore store;
  if (!loadKey(input.operands[0], holder, &error) ||
      !prepareStore(holder.key, input.operands[1], &store, &error)) {
    return failure(error);
  }
  CommandResult result;
  result.output = inspectionReport(store.loaded);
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
  if (!loadBusinessRecords(records, holder.key, &loaded, nullptr, &facts)) {
    return failure(recordFileError(records, keyPath, facts, loaded));
  }
  CommandResult result;
  std::vector<std::string> unrepresentable;
  result.output = renderManifest(loaded, &unrepresentable);
  if (!unrepresentable.empty()) {
    result.status = EX_DATAERR;
    result.error = shownPath(records) + ": " + unrepresentable.front();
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
  result.status = inspection.status;
  if (inspection.status == kInspectionSucceeded) {
    result.output = inspection.report;
  } else if (inspection.status == kBusinessKeyUnavailable) {
    result.error = keyFileError(keyPath, inspection.keyFacts).message;
  } else {
    result.error =
        recordFileError(records, keyPath, inspection.recordFacts, inspection.records).message;
  }
  return result;
}

constexpr Command kCommands[] = {
    {"create-key", "KEYFILE", false,
     "create a business key file, or keep the valid one already there", createKey},
    {"seal", "KEYFILE MANIFEST RECORDS", true, "seal the records of a manifest into a record store",
     seal},
    {"check", "KEYFILE MANIFEST", false,
     "check a manifest as seal does and print what a device would print", check},
    {"show", "KEYFILE RECORDS", false, "print a record store as a manifest", show},
    {"inspect", "KEYFILE RECORDS", false, "inspect a key file and a store as a device does",
     inspect},
    {"rekey", "OLDKEY NEWKEY RECORDS NEWRECORDS", false,
     "seal a store again under a new business key, into a new pair of files", rekey},
};

}  // namespace

std::span<const Command> commandTable() { return kCommands; }

const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::vector<std::string> operandNames(const Command& command) {
  std::vector<std::string> names;
  const std::string_view operands = command.operands;
  std::size_t start = 0;
  while (start < operands.size()) {
    const std::size_t end = std::min(operands.find(' ', start), operands.size());
    names.emplace_back(operands.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::optional<std::string> operandProblem(const Command& command,
                                          const std::vector<std::string>& operands) {
  const std::vector<std::string> names = operandNames(command);
  for (std::size_t i = 0; i < names.size() && i < operands.size(); ++i) {
    if (operands[i].empty()) return names[i] + " cannot be empty; name a file";
    if (operands[i] == "-" && names[i] != "MANIFEST") {
      return names[i] + " cannot be \"-\"; name a file (./- for a file called -)";
    }
  }
  return std::nullopt;
}

}  // namespace business
