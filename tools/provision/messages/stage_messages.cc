#include "tools/provision/messages/stage_messages.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "container/deployment_record.h"
#include "inspect/inspection.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "words/shown_path.h"

namespace business {
namespace {

std::string inputPath(const StageOperands& operands, const std::string& operand) {
  return operand == "KEYFILE" ? operands.keyPath : operands.recordsPath;
}

// |name| in the parent of DIR, as the operator reaches it.
std::string inParent(const std::string& directory, const std::string& name) {
  const std::string parent = containingDirectory(directory);
  if (parent == ".") return name;
  return parent == "/" ? "/" + name : parent + "/" + name;
}

// What a failed read-back found wrong with the copy, from the loaders' own facts.
std::string readBackFault(const PairInspection& readBack) {
  if (readBack.result.status == kBusinessKeyUnavailable) {
    const DeploymentFacts& read = readBack.key.load.deployment;
    const bool system = read.step == DeploymentStep::Open || read.step == DeploymentStep::Read;
    if (readBack.key.load.step == BusinessKeyStep::Missing) {
      return std::string(kBusinessKeyFileName) + ": " + systemErrorText(ENOENT);
    }
    if (read.step == DeploymentStep::AllocateContext) {
      return std::string(kBusinessKeyFileName) + ": no memory was left for a cipher context";
    }
    return std::string(kBusinessKeyFileName) + ": " +
           (system && read.file.error != 0 ? systemErrorText(read.file.error)
                                           : std::string("it does not load as the key file did"));
  }
  const RecordLoadFacts& records = readBack.result.recordFacts;
  const bool system = records.step == RecordLoadStep::Open || records.step == RecordLoadStep::Read;
  return std::string(kRecordFileName) + ": " +
         (system && records.file.error != 0 ? systemErrorText(records.file.error)
          : records.step == RecordLoadStep::Read
              ? std::string("it ended early")
              : std::string("it does not load as the store did"));
}

}  // namespace

std::string stageLeftWords(const StageOperands& operands, const StageFacts& facts) {
  if (facts.left.empty()) return "; nothing was staged";
  std::string left;
  for (std::size_t i = 0; i < facts.left.size(); ++i) {
    left += (i == 0                       ? ""
             : i + 1 == facts.left.size() ? " and "
                                          : ", ") +
            shownPath(inParent(operands.directory, facts.left[i].name)) + " (" +
            systemErrorText(facts.left[i].error) + ")";
  }
  return "; nothing was staged, but stage could not remove " + left +
         ", which may hold a copy of the pair: remove " +
         shownPath(inParent(operands.directory, facts.staging)) +
         " by hand (the next stage in that directory removes it too)";
}

std::optional<OperatorError> stageTargetError(const StageOperands& operands,
                                              const OutputPathFacts& facts, FileKind kind) {
  const std::string dir = shownPath(operands.directory);
  if (!facts.examined()) {
    return OperatorError{EX_CANTCREAT,
                         dir + ": cannot be examined: " + systemErrorText(facts.error)};
  }
  if (!facts.exists) return std::nullopt;
  if (facts.input) {
    const std::string input = *facts.input == 0
                                  ? "the business key file " + shownPath(operands.keyPath)
                                  : "the record store " + shownPath(operands.recordsPath);
    return OperatorError{EX_CANTCREAT, dir + ": is " + input +
                                           "; stage never writes over an input: give DIR a "
                                           "new path"};
  }
  const std::string content =
      facts.type == S_IFREG ? fileKindWords(kind) : fileTypeName(facts.type);
  return OperatorError{EX_CANTCREAT,
                       dir + ": already exists" + (content.empty() ? "" : " (" + content + ")") +
                           "; stage creates DIR as a new directory and replaces nothing: move it "
                           "away or give DIR a new path"};
}

OperatorError stageError(const StageOperands& operands, const StageFacts& facts) {
  const std::string dir = shownPath(operands.directory);
  const std::string reason = systemErrorText(facts.error);
  const std::string afterwards = stageLeftWords(operands, facts);
  switch (facts.step) {
    case StageStep::Cancelled:  // the command words the signal that called it off
      break;
    case StageStep::Name:
      return {EX_OSERR, dir + ": the random source failed to give a temporary name" + afterwards};
    case StageStep::Create:
      return {EX_CANTCREAT,
              dir + ": its temporary directory cannot be created: " + reason + afterwards};
    case StageStep::ReadInput:
      return {EX_IOERR,
              shownPath(inputPath(operands, facts.file)) + ": reading it again failed: " +
                  (facts.error == 0 ? std::string("it ended early; it is changing") : reason) +
                  afterwards};
    case StageStep::WriteFile:
    case StageStep::Sync:
      return {EX_IOERR, dir + ": writing the staged pair failed: " + reason + afterwards};
    case StageStep::ReadBack:
      // What was just written does not read back: the file system failed it.
      return {EX_IOERR, dir + ": reading the staged pair back from " +
                            shownPath(inParent(operands.directory, facts.staging) + "/") +
                            " failed: " + readBackFault(facts.readBack) + afterwards};
    case StageStep::Exists:
      return {EX_CANTCREAT, dir +
                                ": appeared while the pair was staged; stage replaces nothing: "
                                "move it away or give DIR a new path" +
                                afterwards};
    case StageStep::Rename:
      return {EX_CANTCREAT, dir + ": cannot be put in place: " + reason + afterwards};
    case StageStep::SyncParent:
      return {EX_IOERR, dir + ": the staged pair is in place, but syncing its directory failed: " +
                            reason + "; it may not survive a power cut"};
    case StageStep::Differs:
    case StageStep::None:
      break;
  }
  return readBackDiffersError(dir + ": the staged pair", operands.recordsPath, operands.keyPath,
                              afterwards);
}

std::string stagedLine(const StageOperands& operands, std::size_t activeRecords,
                       std::string_view businessKeyId) {
  return "staged " + shownPath(operands.keyPath) + " and " + shownPath(operands.recordsPath) +
         " into " + shownPath(operands.directory) + ": " + std::to_string(activeRecords) +
         (activeRecords == 1 ? " active record" : " active records") + ", business key ID " +
         std::string(businessKeyId) + "\n";
}

}  // namespace business
