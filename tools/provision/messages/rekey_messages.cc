#include "tools/provision/messages/rekey_messages.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <optional>

#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "words/interrupt_messages.h"
#include "words/shown_path.h"

namespace business {
namespace {

// What the file found at a new path is, for the line that refuses it.
std::string whatIsThere(const OutputPathFacts& facts, FileKind kind) {
  if (facts.type != S_IFREG) return " (" + fileTypeName(facts.type) + ")";
  const std::string content = fileKindWords(kind);
  return content.empty() ? std::string() : " (" + content + ")";
}

// A new file whose directory could not be synced once it was in place: the run does not keep
// it, so the line says what happened to it in |removal| rather than that it is in place.
std::optional<OperatorError> directorySyncError(const std::string& path,
                                                const ReplaceFacts& replace,
                                                const std::string& removal) {
  if (replace.step != ReplaceStep::OpenDirectory && replace.step != ReplaceStep::SyncDirectory) {
    return std::nullopt;
  }
  return OperatorError{EX_IOERR, shownPath(path) +
                                     ": syncing its directory failed once it was put in place: " +
                                     systemErrorText(replace.error) + removal};
}

// Why the pair was not written, then |removal|: what the run did about it.
OperatorError pairFailure(const RekeyOperands& operands, const PairFacts& facts,
                          const std::string& removal) {
  switch (facts.step) {
    case PairStep::CreateKey:
      if (facts.key.step == KeyCreationStep::Write) {
        if (auto synced = directorySyncError(operands.newKey, facts.key.write.replace, removal)) {
          return *synced;
        }
      }
      return keyCreationError(operands.newKey, facts.key, removal);
    case PairStep::Seal:
      if (facts.seal.step == SealStep::Nonce) {
        return {EX_OSERR, shownPath(operands.newRecords) +
                              ": the random source failed to give a slot nonce" + removal};
      }
      return {EX_SOFTWARE, shownPath(operands.newRecords) + ": slot " +
                               std::to_string(facts.seal.slot) +
                               " could not be sealed under the new key" + removal};
    case PairStep::Write:
      if (facts.write.step == FileWriteStep::Name) {
        return {EX_OSERR, shownPath(operands.newRecords) +
                              ": the random source failed to give a temporary file name" + removal};
      }
      if (auto synced = directorySyncError(operands.newRecords, facts.write.replace, removal)) {
        return *synced;
      }
      return storeWriteError(operands.newRecords, facts.write.replace, false, removal);
    case PairStep::ReadBack:
      // What was just written does not read back: the file system failed it.
      return {EX_IOERR, inspectionError(operands.newKey, operands.newRecords, facts.readBack,
                                        " (reading the new pair back)" + removal)
                            .message};
    case PairStep::Interrupted:
    case PairStep::Differs:
    case PairStep::None:
      break;
  }
  return readBackDiffersError(
      shownPath(operands.newRecords) + ": under " + shownPath(operands.newKey) + " it",
      operands.records, operands.oldKey, removal);
}

std::string removalWords(const PairRemoval& removal) {
  std::string removed;
  for (const std::string& path : removal.removed) {
    removed += (removed.empty() ? "" : " and ") + shownPath(path);
  }
  if (!removal.left.empty()) {
    std::string left;
    for (std::size_t i = 0; i < removal.left.size(); ++i) {
      const LeftPath& file = removal.left[i];
      left += (i == 0                         ? ""
               : i + 1 == removal.left.size() ? " and "
                                              : ", ") +
              shownPath(file.path) + " (" + systemErrorText(file.error) + ")";
    }
    return "; rekey " + (removed.empty() ? "" : "removed " + removed + " but ") +
           "could not remove " + left + ": remove " + (removal.left.size() == 1 ? "it" : "them") +
           " by hand";
  }
  if (removed.empty()) return "; rekey left nothing behind";
  return "; rekey removed " + removed + ", so nothing is left behind";
}

}  // namespace

OperatorError sharedNewPathError(const RekeyOperands& operands) {
  return {EX_CANTCREAT,
          shownPath(operands.newRecords) + ": is NEWKEY too (" + shownPath(operands.newKey) +
              "); rekey writes two files: give NEWKEY and NEWRECORDS different paths"};
}

std::optional<OperatorError> newPathError(const RekeyOperands& operands, const char* operand,
                                          const std::string& path, const OutputPathFacts& facts,
                                          FileKind kind) {
  if (facts.namesDirectory) return directoryNameError(path, operand);
  if (!facts.examined()) {
    return OperatorError{EX_CANTCREAT,
                         shownPath(path) + ": cannot be examined: " + systemErrorText(facts.error)};
  }
  if (!facts.exists) return std::nullopt;
  const std::string newPath = std::string("give ") + operand + " a new path";
  if (facts.input) {
    const std::string input = *facts.input == 0
                                  ? "the business key file " + shownPath(operands.oldKey)
                                  : "the record store " + shownPath(operands.records);
    return OperatorError{EX_CANTCREAT, shownPath(path) + ": is " + input +
                                           "; rekey never writes over an input: " + newPath};
  }
  return OperatorError{EX_CANTCREAT, shownPath(path) + ": already exists" +
                                         whatIsThere(facts, kind) + "; rekey writes " + operand +
                                         " as a new file and replaces nothing: move it away or " +
                                         newPath};
}

OperatorError pairError(const RekeyOperands& operands, const PairFacts& facts,
                        const PairRemoval& removal) {
  return pairFailure(operands, facts, removalWords(removal));
}

OperatorError interruptedPairError(const RekeyOperands& operands, const PairFacts& facts,
                                   int signal, const PairRemoval& removal) {
  const bool ofKey = facts.key.cancelled();
  return cancelledWriteError(ofKey ? operands.newKey : operands.newRecords,
                             ofKey ? "key file" : "store", signal, removalWords(removal));
}

std::string finishedPairLine(const std::string& newKey, const std::string& newRecords, int signal) {
  return "interrupted by " + signalName(signal) + " after " + shownPath(newKey) + " and " +
         shownPath(newRecords) +
         " were put in place, so the run finished and checked them; both stay";
}

std::string rekeyedLine(const RekeyOperands& operands, std::size_t activeRecords) {
  return "rekeyed " + shownPath(operands.records) + " under " + shownPath(operands.oldKey) +
         " into " + shownPath(operands.newRecords) + " under " + shownPath(operands.newKey) +
         "; the report is the same: " + std::to_string(activeRecords) +
         (activeRecords == 1 ? " active record\n" : " active records\n");
}

}  // namespace business
